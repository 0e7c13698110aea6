#include "gui/form.h"

#include "gui/guard.h"
#include "gui/operation.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>

namespace gui {

namespace {
// A form made as a dialog window is announced as a dialog, as a QDialog is,
// while it keeps the form's own modal loop and close actions, and Enter and
// Escape press no button.
QAccessibleInterface* accessibleForm(const QString& className, QObject* object)
{
    if (className != QLatin1String(Form::staticMetaObject.className()))
        return nullptr;
    auto* form = static_cast<Form*>(object);
    if (form->windowType() != Qt::Dialog)
        return nullptr;
    return new QAccessibleWidget(form, QAccessible::Dialog);
}
} // namespace

Form::Form(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    static const bool factoryInstalled = (QAccessible::installFactory(accessibleForm), true);
    Q_UNUSED(factoryInstalled);
}

void Form::created()
{
    guard([this] { FormCreate(); });
}

void Form::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        guard([this] { FormShow(); });
}

void Form::closeEvent(QCloseEvent* event)
{
    CloseAction action = CloseAction::Hide;
    if (!guard([&] { FormClose(action); })) {
        event->ignore(); // OK in the report: the window stays as the handler left it
        return;
    }
    switch (action) {
    case CloseAction::None:
        event->ignore();
        return;
    case CloseAction::Hide:
        event->accept();
        return;
    case CloseAction::Free:
        event->accept();
        // Released once the modal loop, if any, has ended.
        deleteLater();
        return;
    }
}

void Form::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimized is not closed.
    if (m_modalLoop && !event->spontaneous())
        m_modalLoop->quit();
}

void Form::showModal()
{
    if (m_modalLoop)
        return;
    QPointer<Form> self(this);
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    m_modalLoop = &loop;
    if (isVisible()) {
        const ModalSuspension waitingForTheUser;
        loop.exec(QEventLoop::DialogExec);
    }
    if (self) {
        m_modalLoop = nullptr;
        setWindowModality(Qt::NonModal);
    }
}

} // namespace gui
