#include "gui/operation.h"

#include "gui/application.h"
#include "gui/waitbox.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QProgressDialog>
#include <QTimer>
#include <QWindow>
#include <utility>
#include <vector>

namespace gui {

namespace {

using Clock = std::chrono::steady_clock;

Operation::Timings timings;

std::unique_ptr<Operation>& slot()
{
    static auto* s = new std::unique_ptr<Operation>; // outlives the application
    return *s;
}
std::function<void()>& onEnd()
{
    static auto* f = new std::function<void()>;
    return *f;
}
unsigned lastId = 0;
int countingBoxes = 0;
int waitBoxes = 0;

// --- The events held back while a handler waits ---------------------------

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

// Installed on the application while events are delivered in a wait.
class Holder : public QObject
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

Holder& holder()
{
    static Holder* h = new Holder; // never destroyed: outlives the application
    return *h;
}
int depth = 0;

// --- The work that waits for the program to be idle -----------------------

std::vector<std::function<void()>>& idleWork()
{
    static auto* w = new std::vector<std::function<void()>>;
    return *w;
}
QMetaObject::Connection idleWatch;

void runIdleWork()
{
    // Another operation under way (a wait delivering events blocks too), or
    // a handler on its way: once it is over, the loop blocks again.
    if (Operation::current() || depth > 0)
        return;
    std::vector<std::function<void()>>& work = idleWork();
    while (!work.empty()) {
        std::function<void()> next = std::move(work.front());
        work.erase(work.begin());
        next();
        // The work's calls opened an operation: the rest waits for its end.
        if (Operation::current())
            return;
    }
    QObject::disconnect(idleWatch);
}

QString countingText(int rows)
{
    return QStringLiteral("Lendo registros: %L1").arg(rows);
}

} // namespace

void Operation::setTimings(Timings t)
{
    timings = t;
}

Operation::Operation() : m_started(Clock::now()), m_id(++lastId)
{
}

Operation::~Operation()
{
    // A wait that ended without telling (its work failed on the way) takes
    // its box with it.
    closeWaitBox();
}

void Operation::closeWaitBox()
{
    if (m_waitBox) {
        delete m_waitBox.data();
        QApplication::restoreOverrideCursor();
    }
}

Operation* Operation::current()
{
    return slot().get();
}

Operation& Operation::ensure()
{
    if (!slot()) {
        slot().reset(new Operation);
        slot()->endOnceIdle();
    }
    return *slot();
}

void Operation::endOnceIdle()
{
    // Runs once the event loop runs again: the program waits for the user.
    QTimer::singleShot(0, qApp, [id = m_id] {
        Operation* o = current();
        if (!o || o->m_id != id)
            return; // ended already
        if (holdingEvents()) {
            // Reached while a wait delivers events: the handler that waits
            // is not over, so neither is the operation.
            o->m_endPutOff = true;
            return;
        }
        end();
    });
}

void Operation::afterHeldEvents()
{
    if (std::exchange(m_endPutOff, false))
        endOnceIdle();
}

void Operation::showWaitCursor()
{
    if (!std::exchange(m_cursor, true))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void Operation::waitForCall(const WaitingCall& call)
{
    using Stopping = WaitingCall::Stopping;
    if (m_superseded && call.stopping == Stopping::Cancel)
        call.stop();
    if (m_reading) {
        // A block of a long read: its "Cancelar" is the counting box's,
        // which stops the read once the block in flight is in.
        deliverEvents(m_countingBox.get(), timings.turnMs);
        return;
    }
    if (!m_waitBox && call.elapsed >= std::chrono::milliseconds(timings.waitBoxAfterMs)) {
        m_waitBox =
            new WaitBox(QApplication::activeWindow(),
                        call.stopping == Stopping::Cancel || call.stopping == Stopping::Abandon);
        m_waitBox->cancelled = call.stop;
        // The pointer over the box says it can be used.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_waitBox->show();
        ++waitBoxes;
    }
    // Never a wait without a way out: the connection can be given up.
    if (m_waitBox && call.stopping == Stopping::Disconnect &&
        call.elapsed >= std::chrono::milliseconds(timings.disconnectAfterMs))
        m_waitBox->offerDisconnect(call.stop);
    deliverEvents(m_waitBox, timings.turnMs);
    if (m_superseded && call.stopping == Stopping::Cancel)
        call.stop();
}

void Operation::callEnded()
{
    closeWaitBox();
    afterHeldEvents();
}

bool Operation::readProgress(int rows, bool finished)
{
    if (finished) {
        m_reading = false;
        m_countingBox.reset();
        afterHeldEvents();
        return true;
    }
    if (!m_reading) {
        m_reading = true;
        m_readStarted = Clock::now();
        m_lastCount = 0;
        m_lastEvents = -1'000;
        return true;
    }
    const qint64 elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_readStarted).count();
    // Timed from the read's start, which may come late in its operation.
    if (elapsed >= timings.cursorAfterMs)
        showWaitCursor();
    QProgressDialog* box = m_countingBox.get();
    if (!box && elapsed >= timings.countingBoxAfterMs) {
        m_countingBox = std::make_unique<QProgressDialog>(QApplication::activeWindow());
        box = m_countingBox.get();
        box->setWindowTitle(Application::title());
        box->setWindowModality(Qt::ApplicationModal);
        box->setCancelButtonText(QString::fromUtf8("Cancelar"));
        box->setRange(0, 0);
        box->setMinimumDuration(0);
        // Sized for the longest count it may show.
        box->setLabelText(countingText(9'999'999));
        // Cancelled, it stays up, saying so, until the block in flight is in.
        QObject::connect(box, &QProgressDialog::canceled, box, [box] {
            box->setLabelText(QString::fromUtf8("Cancelando..."));
            box->show();
        });
        box->show();
        ++countingBoxes;
    }
    if (box && !box->wasCanceled() && elapsed - m_lastCount >= 100) {
        m_lastCount = elapsed;
        box->setLabelText(countingText(rows));
        // The box counts ten times a second; four times a second the events
        // are delivered too: the box takes "Cancelar", the windows repaint
        // what needs it (the views' delayed layouts of the growing list are
        // held, as the rest of the program). Painting every window each time
        // would cost the read more than it shows.
        if (elapsed - m_lastEvents >= 250) {
            m_lastEvents = elapsed;
            deliverEvents(box);
        } else {
            box->repaint();
        }
    }
    return !box || !box->wasCanceled();
}

void Operation::letTypeInto(QWidget* edit)
{
    m_typing = edit;
}

void Operation::supersede()
{
    m_superseded = true;
}

void Operation::deliverEvents(QWidget* answering, int waitMs)
{
    Holder& h = holder();
    struct Restore
    {
        Holder& h;
        QPointer<QWidget> answering, typing;
        ~Restore()
        {
            h.answering = answering;
            h.typing = typing;
            if (--depth == 0)
                qApp->removeEventFilter(&h);
        }
    } restore{h, std::exchange(h.answering, answering), std::exchange(h.typing, m_typing)};
    if (depth++ == 0)
        qApp->installEventFilter(&h);
    // The user's input reaches only a box the user answers, or the search
    // box typed on; without either it stays queued, as typed ahead.
    QEventLoop::ProcessEventsFlags flags =
        answering || m_typing ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    if (waitMs > 0) {
        // The timer bounds the wait; it belongs to no window, so it is not held.
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(waitMs);
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents(flags);
}

bool Operation::holdingEvents()
{
    return depth > 0;
}

void Operation::setOnEnd(std::function<void()> f)
{
    onEnd() = std::move(f);
}

void Operation::end()
{
    std::unique_ptr<Operation> ending = std::move(slot());
    if (!ending)
        return;
    if (ending->m_cursor)
        QApplication::restoreOverrideCursor();
    if (onEnd())
        onEnd()();
}

void Operation::whenIdle(std::function<void()> work)
{
    idleWork().push_back(std::move(work));
    if (idleWatch)
        return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) {
        runIdleWork(); // no event loop to wait for
        return;
    }
    idleWatch =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, qApp, runIdleWork);
}

bool Operation::idle()
{
    return !current() && idleWork().empty();
}

int Operation::countingBoxesShown()
{
    return countingBoxes;
}

int Operation::waitBoxesShown()
{
    return waitBoxes;
}

OperationScope::OperationScope()
{
    if (!Operation::current())
        m_opened = Operation::ensure().m_id;
}

OperationScope::~OperationScope()
{
    Operation* o = Operation::current();
    if (m_opened && o && o->m_id == m_opened)
        Operation::end();
}

} // namespace gui
