#include "dbwidgets/dbedit.h"

#include "dataset/field.h"
#include "dbwidgets/datalink.h"
#include "dbwidgets/fieldeditor.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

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
        return [this, typed = text(), cursor = cursorPosition(), start = selectionStart(),
                length = int(selectedText().size())] {
            if (text() != typed)
                setText(typed);
            // The selection too: a Delete or a paste still to come acts on it.
            if (length == 0)
                setCursorPosition(cursor);
            else if (cursor == start)
                setSelection(start + length, -length);
            else
                setSelection(start, length);
        };
    };
    m_editor = new FieldEditor(m_link, std::move(control));
    // Any real change (a key, Backspace, Delete, cut, paste, clear) starts
    // editing the row; the change itself stays in the box. Those commands
    // start it too when they change nothing (keyPressEvent, contextMenuEvent).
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
    if (!isReadOnly() && isEditingCommand(event) && !m_editor->startEditing()) {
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

bool DBEdit::isEditingCommand(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return true;
    for (QKeySequence::StandardKey command :
         {QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Delete, QKeySequence::Backspace,
          QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
          QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine})
        if (event->matches(command))
            return true;
    return false;
}

void DBEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu's cut, paste and delete start editing first, like their keys.
    // Qt 6.4 gives the actions no object names: they are known by their texts.
    static const struct
    {
        const char* label;
        void (QLineEdit::*run)();
    } commands[] = {
        {"Cu&t", &QLineEdit::cut}, {"&Paste", &QLineEdit::paste}, {"Delete", &QLineEdit::del}};
    for (QAction* action : menu->actions()) {
        const QString label = action->text().section(u'\t', 0, 0);
        for (const auto& command : commands)
            if (label == QLineEdit::tr(command.label)) {
                disconnect(action, &QAction::triggered, nullptr, nullptr);
                connect(action, &QAction::triggered, this, [this, run = command.run] {
                    if (m_editor->startEditing())
                        (this->*run)();
                });
            }
    }
    menu->popup(event->globalPos());
    event->accept();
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
