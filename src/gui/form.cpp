#include "gui/form.h"

#include "gui/guard.h"
#include "gui/operation.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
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

namespace {
class EnterMovesOn : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier))
            return false;
        // A combo box's edit hands the move to its box.
        auto* target = static_cast<QWidget*>(watched);
        if (auto* combo = qobject_cast<QComboBox*>(target->parentWidget())) {
            if (combo->view()->isVisible())
                return false; // its open list takes the highlighted item
            target = combo;
        }
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &tab);
        return true;
    }
};
} // namespace

void Form::letEnterMoveOn()
{
    auto* filter = new EnterMovesOn(this);
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->installEventFilter(filter);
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
