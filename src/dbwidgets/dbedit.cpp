#include "dbwidgets/dbedit.h"

#include "dataset/field.h"
#include "dbwidgets/datalink.h"
#include "dbwidgets/fieldeditor.h"

#include <QKeyEvent>

namespace dbwidgets {

DBEdit::DBEdit(QWidget* parent) : QLineEdit(parent), m_link(new DataLink(this))
{
    FieldEditor::Control control;
    control.show = [this](const dataset::Field* f) {
        setReadOnly(!f || f->isReadOnly());
        setText(f ? f->text() : QString());
    };
    control.write = [this](dataset::Field& f) { f.setText(text()); };
    control.keep = [this] {
        return [this, typed = text(), cursor = cursorPosition()] {
            setText(typed);
            setCursorPosition(cursor);
        };
    };
    m_editor = new FieldEditor(m_link, std::move(control));
    // Any real change (a key, Backspace, Delete, cut, paste, clear) starts
    // editing the row; the change itself stays in the box.
    connect(this, &QLineEdit::textEdited, m_editor, &FieldEditor::userChanged);
    m_editor->showField();
}

QString DBEdit::dataSource() const
{
    return m_link->dataSourceName();
}
void DBEdit::setDataSource(const QString& name)
{
    m_link->setDataSourceName(name);
}
QString DBEdit::dataField() const
{
    return m_link->fieldName();
}
void DBEdit::setDataField(const QString& name)
{
    m_link->setFieldName(name);
}

void DBEdit::writeField()
{
    m_editor->writeField();
}

void DBEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Gives back the field's value; the row's state does not change.
        m_editor->showField();
        event->accept();
        return;
    }
    const dataset::Field* f = m_link->field();
    const QString typed = event->text();
    const bool command =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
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
    m_editor->focusLost(event->reason());
}

void DBEdit::hideEvent(QHideEvent* event)
{
    QLineEdit::hideEvent(event);
    m_editor->hidden();
}

} // namespace dbwidgets
