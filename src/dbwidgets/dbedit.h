#pragma once

// The bound edit box: shows a field of its data source's current row, starts
// editing the row on the first real change or on Backspace, Delete, cut or
// paste, takes only digits and signs when its field is an integer (typed
// as keys or composed), writes its text into the field when the focus moves to another
// control and when the row is posted or the box hidden, and gives the field's
// value back on Escape.

#include <QLineEdit>

namespace dbwidgets {

class DataLink;
class FieldEditor;

class DBEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString dataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
public:
    explicit DBEdit(QWidget* parent = nullptr);

    QString dataSource() const;
    void setDataSource(const QString& name);
    QString dataField() const;
    void setDataField(const QString& name);
    DataLink* link() const { return m_link; }

    // Writes the text into the field if the user changed it; throws as the
    // field does for text that is not a valid integer.
    void writeField();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // A window closed without a button keeps what was typed in the row.
    void hideEvent(QHideEvent* event) override;

private:
    // Bound to an integer field: only digits and signs may be typed.
    bool takesOnlyDigits() const;
    // Backspace, Delete, cut or paste: editing starts even if they change nothing.
    static bool isEditingCommand(const QKeyEvent* event);

    DataLink* m_link;
    FieldEditor* m_editor;
};

} // namespace dbwidgets
