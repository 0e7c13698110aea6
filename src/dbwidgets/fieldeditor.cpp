#include "dbwidgets/fieldeditor.h"

#include "dataset/field.h"
#include "dbwidgets/datalink.h"
#include "gui/guard.h"

namespace dbwidgets {

FieldEditor::FieldEditor(DataLink* link, Control hooks)
    : QObject(link), m_link(link), m_control(std::move(hooks))
{
    connect(m_link, &DataLink::recordChanged, this, &FieldEditor::showField);
    connect(m_link, &DataLink::fieldChanged, this, [this](int index) {
        const dataset::Field* f = m_link->field();
        if (f && f->index() == index)
            showField();
    });
    m_link->setRecordWriter([this] { writeField(); });
}

void FieldEditor::showField()
{
    if (m_starting)
        return;
    m_control.show(m_link->field());
    m_modified = false;
}

bool FieldEditor::startEditing()
{
    if (m_starting)
        return false;
    if (m_link->isEditing())
        return true;
    const Restore putBack = m_control.keep();
    m_starting = true;
    const bool ok = gui::guard([this] { m_link->edit(); });
    m_starting = false;
    if (!ok || !m_link->isEditing()) {
        showField();
        return false;
    }
    putBack();
    return true;
}

bool FieldEditor::userChanged()
{
    if (!startEditing())
        return false;
    m_modified = true;
    return true;
}

void FieldEditor::writeField(const Write& write)
{
    dataset::Field* f = m_link->field();
    if (!m_modified || !f || !m_link->isEditing())
        return;
    // Dropped first: a write that lets events run is not made twice.
    m_modified = false;
    try {
        write(*f); // the field keeps its value when this throws
    } catch (...) {
        m_modified = true;
        throw;
    }
}

void FieldEditor::focusLost(Qt::FocusReason reason)
{
    // Another application's window, or the control's own pop-up, taking the
    // focus is not leaving the control: the user comes back to it. A window
    // that closes is deactivated as well, and hidden() writes the field then.
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    gui::guard([this] { writeField(); });
}

void FieldEditor::hidden()
{
    gui::guard([this] { writeField(); });
}

} // namespace dbwidgets
