#include "dbwidgets/dbedit.h"

#include "dataset/field.h"
#include "dbwidgets/datalink.h"
#include "dbwidgets/fieldeditor.h"

#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

namespace dbwidgets {

namespace {
// What an integer box takes, however it is typed.
const QString kDigitsAndSigns = QStringLiteral("0123456789+-");
} // namespace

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
    const QString typed = event->text();
    const bool command =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (takesOnlyDigits() && !command && !typed.isEmpty() && typed.front().isPrint()) {
        for (QChar c : typed)
            if (!kDigitsAndSigns.contains(c)) {
                event->accept();
                return;
            }
    }
    QLineEdit::keyPressEvent(event);
}

bool DBEdit::takesOnlyDigits() const
{
    const dataset::Field* f = m_link->field();
    return f && f->isInteger();
}

void DBEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Text composed by dead keys or an input method ("á", "ã") comes here,
    // not as a key: an integer box keeps only the digits and signs of it,
    // and shows nothing while a character is being composed.
    if (!takesOnlyDigits()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QString kept;
    for (QChar c : event->commitString())
        if (kDigitsAndSigns.contains(c))
            kept += c;
    if (kept == event->commitString() && event->preeditString().isEmpty()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    event->accept();
    if (kept.isEmpty() && event->replacementLength() == 0)
        return; // nothing of it may be typed: as a refused key, editing does not start
    QInputMethodEvent filtered;
    filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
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
