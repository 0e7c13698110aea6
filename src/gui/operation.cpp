#include "gui/operation.h"

#include "gui/application.h"
#include "gui/waitbox.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QProgressDialog>
#include <stdexcept>
#include <utility>

namespace gui {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

QString countingText(int rows)
{
    return QStringLiteral("Lendo registros: %L1").arg(rows);
}

qint64 msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

} // namespace

// --- One operation --------------------------------------------------------

Operation::Operation(Operations& host) : m_host(host), m_started(Clock::now())
{
}

Operation::~Operation()
{
    // A wait that ended without telling (its work failed on the way) takes
    // its box with it.
    closeWaitBox();
    m_countingBox.reset();
    if (m_cursor)
        QApplication::restoreOverrideCursor();
}

void Operation::closeWaitBox()
{
    if (m_waitBox) {
        delete m_waitBox.data();
        QApplication::restoreOverrideCursor();
    }
}

void Operation::showWaitCursor()
{
    if (!std::exchange(m_cursor, true))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void Operation::callWaits(core::WaitingCall& call)
{
    using core::Stopping;
    const Timings& t = m_host.timings();
    showWaitCursor();
    if (m_superseded && call.stopping() == Stopping::Cancel)
        call.stop();
    if (m_reading) {
        // A block of a long read: its "Cancelar" is the counting box's,
        // which stops the read once the block in flight is in.
        deliverEvents(m_countingBox.get(), t.turnMs);
        return;
    }
    if (!m_waitBox && call.elapsed() >= milliseconds(t.waitBoxAfterMs)) {
        m_waitBox = new WaitBox(QApplication::activeWindow(), call);
        // The pointer over the box says it can be used.
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_waitBox->show();
        ++m_host.m_waitBoxes;
    }
    // Never a wait without a way out: the connection can be given up.
    if (m_waitBox &&
        (call.stopping() == Stopping::Disconnect || call.stopping() == Stopping::GiveUp) &&
        call.elapsed() >= milliseconds(t.disconnectAfterMs))
        m_waitBox->offerDisconnect();
    deliverEvents(m_waitBox, t.turnMs);
    if (m_superseded && call.stopping() == Stopping::Cancel)
        call.stop();
}

void Operation::callEnded()
{
    closeWaitBox();
}

bool Operation::readProgress(int rows, bool finished)
{
    const Timings& t = m_host.timings();
    if (finished) {
        m_reading = false;
        m_countingBox.reset();
        return true;
    }
    if (!m_reading) {
        m_reading = true;
        m_readStarted = Clock::now();
        m_lastCountMs = 0;
        m_lastEventsMs = -1'000;
        return true;
    }
    const qint64 elapsed = msSince(m_readStarted);
    // Timed from the read's start, which may come late in its operation.
    if (elapsed >= t.cursorAfterMs)
        showWaitCursor();
    QProgressDialog* box = m_countingBox.get();
    if (!box && elapsed >= t.countingBoxAfterMs) {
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
        ++m_host.m_countingBoxes;
    }
    if (box && !box->wasCanceled() && elapsed - m_lastCountMs >= 100) {
        m_lastCountMs = elapsed;
        box->setLabelText(countingText(rows));
        // The box counts ten times a second; four times a second the events
        // are delivered too: the box takes "Cancelar", the windows repaint
        // what needs it (the views' delayed layouts of the growing list are
        // held, as the rest of the program). Painting every window each time
        // would cost the read more than it shows.
        if (elapsed - m_lastEventsMs >= 250) {
            m_lastEventsMs = elapsed;
            deliverEvents(box);
        } else {
            box->repaint();
        }
    }
    return !box || !box->wasCanceled();
}

void Operation::deliverEvents(QWidget* answering, int waitMs)
{
    m_delivered = true;
    m_host.heldInput().deliver(answering, m_typing, waitMs);
}

// --- The host -------------------------------------------------------------

Operations::Operations()
    : m_idle([this] { return m_current || m_held.holding(); },
             [](const std::function<void()>& work) {
                 OperationScope scope;
                 work();
             })
{
}

Operations& operations()
{
    static auto* host = new Operations; // outlives the application
    return *host;
}

void Operations::open()
{
    if (!m_current)
        m_current = std::make_unique<Operation>(*this);
    ++m_depth;
}

void Operations::close()
{
    if (m_depth == 0 || --m_depth > 0)
        return;
    m_readOpened = false;
    const bool delivered = m_current->deliveredEvents();
    m_current.reset();
    m_idle.unsettle();
    // A loop told to quit by an event its waits delivered (a dialog's loop,
    // a test's) had its wake-up taken by them; on some platforms it would
    // then sleep until the next event. It is woken once more.
    if (delivered)
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance())
            d->interrupt();
}

Clock::duration Operations::callBegins()
{
    // Told from a wait: the call would run beside the one that waits.
    if (m_callWaiting)
        throw std::logic_error("A database call was made while another one is still running.");
    open();
    Operation& o = *m_current;
    // A stale search's calls are stopped as soon as they wait at all.
    if (o.superseded())
        return Clock::duration::zero();
    const Clock::duration untilCursor =
        o.started() + milliseconds(m_timings.cursorAfterMs) - Clock::now();
    if (untilCursor > Clock::duration::zero() && !o.showsWaitCursor())
        return untilCursor;
    // Once the program shows it is busy, a call is watched from its start,
    // and a quick one ends before the events are delivered.
    o.showWaitCursor();
    return milliseconds(m_timings.turnMs);
}

void Operations::callWaits(core::WaitingCall& call)
{
    struct Waiting
    {
        bool& flag;
        explicit Waiting(bool& f) : flag(f) { flag = true; }
        ~Waiting() { flag = false; }
    } waiting(m_callWaiting);
    m_current->callWaits(call);
}

void Operations::callEnded()
{
    if (m_current)
        m_current->callEnded();
    close();
}

void Operations::wake()
{
    // Called from the helper thread: the dispatcher's wake-up is thread-safe.
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(qApp->thread()))
        d->wakeUp();
}

bool Operations::readProgress(int rows, bool finished)
{
    // A read outside any handler (a test, work at start-up) is an operation
    // of its own until it is over.
    if (!finished && !m_current) {
        open();
        m_readOpened = true;
    }
    if (!m_current)
        return true;
    const bool goOn = m_current->readProgress(rows, finished);
    if (finished && std::exchange(m_readOpened, false))
        close();
    return goOn;
}

void Operations::whenIdle(std::function<void()> work)
{
    m_idle.add(std::move(work));
}

// --- Around a modal loop --------------------------------------------------

ModalSuspension::ModalSuspension()
{
    Operations& h = operations();
    m_depth = std::exchange(h.m_depth, 0);
    m_readOpened = std::exchange(h.m_readOpened, false);
    h.m_current.reset();
}

ModalSuspension::~ModalSuspension()
{
    if (m_depth == 0)
        return;
    Operations& h = operations();
    h.open();
    h.m_depth += m_depth - 1;
    h.m_readOpened = m_readOpened;
}

} // namespace gui
