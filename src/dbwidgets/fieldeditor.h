#pragma once

// How a bound control edits its field, in one place for every such control:
// the first change the user makes puts the row into edit state, and what was
// typed survives the switch; the change is marked and written into the field
// when the control is left or hidden and when the row is posted; showing the
// field again drops it. The control says how it shows the field, writes its
// own value and keeps what was typed.

#include <QObject>
#include <functional>

namespace dataset {
class Field;
}

namespace dbwidgets {

class DataLink;

class FieldEditor : public QObject
{
    Q_OBJECT
public:
    using Write = std::function<void(dataset::Field&)>;
    using Restore = std::function<void()>;

    struct Control
    {
        // Shows the field's value; null when there is no open field.
        std::function<void(const dataset::Field*)> show;
        // Writes the control's value into the field; throws as the field does.
        Write write;
        // Takes what the user typed; the call it gives puts it back.
        std::function<Restore()> keep;
    };

    // Works through the control's link, and lives as long as it.
    FieldEditor(DataLink* link, Control hooks);

    DataLink* link() const { return m_link; }

    // Shows the field and drops the change; not while the row is being put
    // into edit state, whose signals would overwrite what was typed.
    void showField();
    // The user started changing the value: the row is put into edit state if
    // need be (an error reported), what the control holds kept. False when the
    // row cannot be edited, the field then shown again.
    bool startEditing();
    // The user changed the value: editing starts as above and the change is
    // marked.
    bool userChanged();
    // Writes the change, if any, while the row is being edited; throws as the
    // field does, the change then kept.
    void writeField() { writeField(m_control.write); }
    void writeField(const Write& write);
    // The focus moved to another control of the program, or the control was
    // hidden: the change is written, an error reported. The focus going to
    // another application or to a pop-up writes nothing.
    void focusLost(Qt::FocusReason reason);
    void hidden();

private:
    DataLink* m_link;
    Control m_control;
    bool m_modified = false; // changed since the field was last written or shown
    bool m_starting = false; // putting the row into edit state
};

} // namespace dbwidgets
