#include "dbwidgets/dbedit.h"

#include "dataset/field.h"
#include "dataset/querydataset.h"
#include "dbwidgets/datalink.h"
#include "gui/guard.h"

#include <QKeyEvent>

namespace dbwidgets {

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent), m_link(new DataLink(this))
{
    connect(m_link, &DataLink::recordChanged, this, &DBEdit::showField);
    connect(m_link, &DataLink::fieldChanged, this, [this](int index) {
        const dataset::Field* f = m_link->field();
        if (f && f->index() == index)
            showField();
    });
    connect(this, &QLineEdit::textEdited, this, &DBEdit::userEdited);
    m_link->setRecordWriter([this] { writeField(); });
    showField();
}

QString DBEdit::dataSource() const { return m_link->dataSourceName(); }
void DBEdit::setDataSource(const QString& name) { m_link->setDataSourceName(name); }
QString DBEdit::dataField() const { return m_link->fieldName(); }
void DBEdit::setDataField(const QString& name) { m_link->setFieldName(name); }

void DBEdit::showField()
{
    if (m_starting)
        return;
    const dataset::Field* f = m_link->field();
    setReadOnly(!f || f->isReadOnly());
    setText(f ? f->text() : QString());
    m_modified = false;
}

void DBEdit::userEdited()
{
    // Any real change (a key, Backspace, Delete, cut, paste, clear) starts
    // editing the row; the change itself stays in the box.
    if (!m_link->isEditing()) {
        const QString typed = text();
        const int cursor = cursorPosition();
        m_starting = true;
        const bool ok = gui::guard([this] { m_link->edit(); });
        m_starting = false;
        if (!ok || !m_link->isEditing()) {
            showField();
            return;
        }
        setText(typed);
        setCursorPosition(cursor);
    }
    m_modified = true;
}

void DBEdit::writeField()
{
    dataset::Field* f = m_link->field();
    if (!m_modified || !f || !m_link->isEditing())
        return;
    f->setText(text()); // the field keeps its value when this throws
    m_modified = false;
}

void DBEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Gives back the field's value; the row's state does not change.
        showField();
        event->accept();
        return;
    }
    const dataset::Field* f = m_link->field();
    const QString typed = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (f && f->isInteger() && !command && !typed.isEmpty() && typed.front().isPrint()) {
        // An integer box takes only digits and signs from the keyboard.
        static const QString allowed = QStringLiteral("0123456789+-");
        for (QChar c : typed)
            if (!allowed.contains(c)) {
                event->accept();
                return;
            }
    }
    QLineEdit::keyPressEvent(event);
}

void DBEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    gui::guard([this] { writeField(); });
}

void DBEdit::hideEvent(QHideEvent* event)
{
    QLineEdit::hideEvent(event);
    gui::guard([this] { writeField(); });
}

} // namespace dbwidgets
