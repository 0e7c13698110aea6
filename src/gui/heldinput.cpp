#include "gui/heldinput.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace gui {

namespace {

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::ToolTip:
    case QEvent::WhatsThis:
    case QEvent::StatusTip:
        return true;
    default:
        return false;
    }
}

bool hasWidget(const QObject* o)
{
    for (; o; o = o->parent())
        if (o->isWidgetType())
            return true;
    return false;
}

bool inside(const QObject* o, const QWidget* widget)
{
    if (!widget)
        return false;
    if (o->isWindowType())
        return widget->isWindow() && widget->windowHandle() == o;
    for (; o; o = o->parent())
        if (o == widget)
            return true;
    return false;
}

} // namespace

// Installed on the application while events are delivered in a wait.
class HeldInput::Filter : public QObject
{
public:
    QPointer<QWidget> answering; // the box the user answers
    QPointer<QWidget> typing;    // the search box that takes keys

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Timer)
            // A timer whose event is not delivered fires again later.
            return hasWidget(receiver) && !inside(receiver, answering);
        if (type == QEvent::Close) {
            if (inside(receiver, answering))
                return false;
            event->ignore();
            return true;
        }
        if (!isInput(type) || inside(receiver, answering))
            return false;
        // The search box's keys come through its window, which hands them on.
        if (typing && receiver->isWindowType() && typing->window()->windowHandle() == receiver)
            return false;
        return !inside(receiver, typing);
    }
};

HeldInput::HeldInput() : m_filter(std::make_unique<Filter>())
{
}

HeldInput::~HeldInput() = default;

void HeldInput::deliver(QWidget* answering, QWidget* typing, int waitMs)
{
    Filter& f = *m_filter;
    struct Restore
    {
        HeldInput& held;
        QPointer<QWidget> answering, typing;
        ~Restore()
        {
            held.m_filter->answering = answering;
            held.m_filter->typing = typing;
            if (--held.m_depth == 0)
                qApp->removeEventFilter(held.m_filter.get());
        }
    } restore{*this, std::exchange(f.answering, answering), std::exchange(f.typing, typing)};
    if (m_depth++ == 0)
        qApp->installEventFilter(&f);
    // The user's input reaches only a box the user answers, or the search
    // box typed on; without either it stays queued, as typed ahead.
    QEventLoop::ProcessEventsFlags flags =
        answering || typing ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    if (waitMs > 0) {
        // The timer bounds the wait; it belongs to no window, so it is not held.
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(waitMs);
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents(flags);
}

} // namespace gui
