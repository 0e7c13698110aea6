/*
 * Delivers pending events through a filter on the whole application that decides, by event type
 * and receiver, what gets through. One Holder and a depth counter are shared by nested calls: each
 * call puts its own box in force and restores the previous one on leaving, and the outermost
 * installs and removes the filter.
 */
#include "gui/heldevents.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <utility>

namespace gui {

namespace {

// Types not listed, such as paint and resize, are delivered, so a new kind of input has to be
// added here to be held.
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

class Holder : public QObject
{
public:
    QPointer<QWidget> box;

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Timer)
            // A timer whose event is not delivered fires again later.
            return hasWidget(receiver) && !inBox(receiver);
        if (type == QEvent::Close) {
            if (inBox(receiver))
                return false;
            // Events start out accepted, so swallowing this one without ignore() would tell the
            // sender that the close was granted.
            event->ignore();
            return true;
        }
        return isInput(type) && !inBox(receiver);
    }

private:
    static bool hasWidget(const QObject* o)
    {
        // The search starts at the object itself and climbs, so a QTimer owned by a widget counts
        // as the widget's.
        for (; o; o = o->parent())
            if (o->isWidgetType())
                return true;
        return false;
    }
    bool inBox(const QObject* o) const
    {
        if (!box)
            return false;
        // Native input reaches the QWindow before any widget, and a window's parents do not lead
        // to the box, so it is compared with the box's own handle.
        if (o->isWindowType())
            return box->windowHandle() == o;
        for (; o; o = o->parent())
            if (o == box)
                return true;
        return false;
    }
};

int depth = 0;

Holder& holder()
{
    static Holder* h = new Holder; // never destroyed: outlives the application
    return *h;
}

} // namespace

void processHeldEvents(QWidget* box, int waitMs)
{
    Holder& h = holder();
    // A nested call without a box holds input for the outer box too, until it returns. The
    // QPointer turns null if that box is destroyed meanwhile.
    const QPointer<QWidget> outer = std::exchange(h.box, box);
    if (depth++ == 0)
        qApp->installEventFilter(&h);
    // Done in a destructor so that the filter and box are also put back when an exception leaves
    // the function.
    struct Restore
    {
        Holder& h;
        QPointer<QWidget> box;
        ~Restore()
        {
            h.box = box;
            if (--depth == 0)
                qApp->removeEventFilter(&h);
        }
    } restore{h, outer};
    // With a box, input for other windows is fetched too, and the filter drops it instead of
    // leaving it queued.
    QEventLoop::ProcessEventsFlags flags =
        box ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    if (waitMs > 0) {
        // The timer bounds the wait; it belongs to no window, so it is not held.
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(waitMs);
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    }
    // Runs without waiting: it is the only pass when waitMs is 0, and otherwise picks up what is
    // still pending after the wait.
    QCoreApplication::processEvents(flags);
}

bool holdingEvents()
{
    return depth > 0;
}

} // namespace gui
