#include "dbwidgets/busyfeedback.h"

#include "dataset/querydataset.h"
#include "dbwidgets/waitbox.h"
#include "gui/application.h"
#include "gui/heldevents.h"
#include "gui/operation.h"
#include "odbc/waiting.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <memory>
#include <utility>

namespace dbwidgets {

namespace {
int shown = 0;
int waitBoxes = 0;

// A read of every remaining row is under way, with its counting box once it
// is up: the one box while it lasts.
bool reading = false;
QPointer<QProgressDialog> countingBox;

// The calls of an operation are the gui operation's: the first opens it
// unless a handler has, and once they have lasted a moment it shows the
// one wait cursor.
void operationStarted()
{
    gui::Operation::ensure();
}

void showWaitCursor()
{
    gui::Operation::ensure().showWaitCursor();
}

void afterHeldEvents()
{
    gui::Operation::afterHeldEvents();
}

// While one call waits on the server: the windows go on painting (the GUI
// thread waits in its event loop, delivering the held events of
// gui/heldevents.h as they come, until the helper wakes it at the call's
// end), and past a while the box with "Cancelar" comes up.
struct CallWait
{
    int boxAfterMs = 1000;
    int disconnectAfterMs = 10'000;
    int everyMs = 50;
    QPointer<WaitBox> box;

    void waiting(odbc::CallInProgress& call)
    {
        using Stopping = odbc::CallInProgress::Stopping;
        if (reading) {
            // A block of a long read: its "Cancelar" is the counting box's,
            // which stops the read once the block in flight is in.
            gui::processHeldEvents(countingBox, everyMs);
            return;
        }
        if (!box && call.elapsed() >= std::chrono::milliseconds(boxAfterMs)) {
            box =
                new WaitBox(QApplication::activeWindow(), call.stopping() == Stopping::Cancel ||
                                                              call.stopping() == Stopping::Abandon);
            box->cancelled = [&call] { call.stop(); };
            // The pointer over the box says it can be used.
            QApplication::setOverrideCursor(Qt::BusyCursor);
            box->show();
            ++waitBoxes;
        }
        // Never a wait without a way out: the connection can be given up.
        if (box && call.stopping() == Stopping::Disconnect &&
            call.elapsed() >= std::chrono::milliseconds(disconnectAfterMs))
            box->offerDisconnect([&call] { call.stop(); });
        gui::processHeldEvents(box, everyMs);
    }
    void waited()
    {
        if (box) {
            delete box.data();
            QApplication::restoreOverrideCursor();
        }
        afterHeldEvents();
    }
};

QString label(int rows)
{
    return QStringLiteral("Lendo registros: %L1").arg(rows);
}

struct Feedback
{
    int cursorAfter = 200, progressAfter = 1000;
    QElapsedTimer clock;
    qint64 lastCount = 0, lastEvents = -1'000;
    std::unique_ptr<QProgressDialog> box;

    // False once the user cancelled the read.
    bool update(int rows, bool finished)
    {
        if (finished) {
            reading = false;
            box.reset();
            clock.invalidate();
            afterHeldEvents();
            return true;
        }
        if (!clock.isValid()) {
            reading = true;
            clock.start();
            lastCount = 0;
            lastEvents = -1'000;
            return true;
        }
        const qint64 elapsed = clock.elapsed();
        // Timed from the read's start, which may come late in its operation.
        if (elapsed >= cursorAfter)
            gui::Operation::ensure().showWaitCursor();
        if (!box && elapsed >= progressAfter) {
            box = std::make_unique<QProgressDialog>(QApplication::activeWindow());
            box->setWindowTitle(gui::Application::title());
            box->setWindowModality(Qt::ApplicationModal);
            box->setCancelButtonText(QString::fromUtf8("Cancelar"));
            box->setRange(0, 0);
            box->setMinimumDuration(0);
            // Sized for the longest count it may show.
            box->setLabelText(label(9'999'999));
            // Cancelled, it stays up, saying so, until the block in flight is in.
            QObject::connect(box.get(), &QProgressDialog::canceled, box.get(), [b = box.get()] {
                b->setLabelText(QString::fromUtf8("Cancelando..."));
                b->show();
            });
            box->show();
            countingBox = box.get();
            ++shown;
        }
        if (box && !box->wasCanceled() && elapsed - lastCount >= 100) {
            lastCount = elapsed;
            box->setLabelText(label(rows));
            // The box counts ten times a second; four times a second the
            // events are delivered too: the box takes "Cancelar", the windows
            // repaint what needs it (the views' delayed layouts of the growing
            // list are held, as the rest of the program). Painting every
            // window each time would cost the read more than it shows.
            if (elapsed - lastEvents >= 250) {
                lastEvents = elapsed;
                gui::processHeldEvents(box.get());
            } else {
                box->repaint();
            }
        }
        return !box || !box->wasCanceled();
    }
};

CallWait& callWait()
{
    static CallWait wait;
    return wait;
}
} // namespace

void installBusyFeedback(int waitCursorAfterMs, int progressAfterMs, int waitBoxAfterMs,
                         int disconnectAfterMs)
{
    callWait().boxAfterMs = waitBoxAfterMs;
    callWait().disconnectAfterMs = disconnectAfterMs;
    odbc::SlowCallWatcher watcher;
    watcher.afterMs = waitCursorAfterMs;
    watcher.operationStarted = operationStarted;
    watcher.slow = showWaitCursor;
    watcher.waiting = [](odbc::CallInProgress& call) { callWait().waiting(call); };
    watcher.waited = [] { callWait().waited(); };
    // The waits block in the event loop, woken when the call ends.
    watcher.wake = [dispatcher = QAbstractEventDispatcher::instance()] { dispatcher->wakeUp(); };
    callWait().everyMs = watcher.waitingEveryMs;
    odbc::setSlowCallWatcher(std::move(watcher));
    gui::Operation::setOnEnd(odbc::endOperation);
    auto feedback = std::make_shared<Feedback>();
    feedback->cursorAfter = waitCursorAfterMs;
    feedback->progressAfter = progressAfterMs;
    dataset::QueryDataset::setReadProgress(
        [feedback](const dataset::QueryDataset&, int rows, bool finished) {
            return feedback->update(rows, finished);
        });
}

void removeBusyFeedback()
{
    gui::Operation::setOnEnd({});
    odbc::setSlowCallWatcher({});
    dataset::QueryDataset::setReadProgress(nullptr);
}

int readProgressShown()
{
    return shown;
}

int waitBoxShown()
{
    return waitBoxes;
}

} // namespace dbwidgets
