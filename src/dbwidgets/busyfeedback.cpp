#include "dbwidgets/busyfeedback.h"

#include "dataset/querydataset.h"
#include "odbc/waiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>
#include <QWindow>
#include <memory>
#include <utility>

namespace dbwidgets {

namespace {
int shown = 0;

bool waitCursorShown = false;

// The first database call since the program last waited for the user.
void operationStarted()
{
    // Runs once the event loop runs again: the end of what the user asked for.
    QTimer::singleShot(0, qApp, [] {
        odbc::endOperation();
        if (std::exchange(waitCursorShown, false))
            QApplication::restoreOverrideCursor();
    });
}

// That operation has been waiting on the database for a while.
void showWaitCursor()
{
    if (!std::exchange(waitCursorShown, true))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

QString label(int rows)
{
    return QStringLiteral("Lendo registros: %L1").arg(rows);
}

struct Feedback
{
    int cursorAfter = 200, progressAfter = 1000;
    QElapsedTimer clock;
    qint64 lastPaint = 0;
    bool cursor = false;
    std::unique_ptr<QProgressDialog> box;

    void update(int rows, bool finished)
    {
        if (finished) {
            box.reset();
            if (cursor)
                QApplication::restoreOverrideCursor();
            cursor = false;
            clock.invalidate();
            return;
        }
        if (!clock.isValid()) {
            clock.start();
            return;
        }
        const qint64 elapsed = clock.elapsed();
        // The read holds a wait cursor of its own: the events run below to put
        // the box on screen also end the operation the slow-call watcher
        // shows, and its cursor would go while the read goes on.
        if (!cursor && elapsed >= cursorAfter) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            cursor = true;
        }
        if (!box && elapsed >= progressAfter) {
            box = std::make_unique<QProgressDialog>(QApplication::activeWindow());
            box->setWindowModality(Qt::ApplicationModal);
            box->setCancelButton(nullptr);
            box->setRange(0, 0);
            box->setMinimumDuration(0);
            // Sized for the longest count it may show.
            box->setLabelText(label(9'999'999));
            box->show();
            ++shown;
        }
        if (box && elapsed - lastPaint >= 100) {
            lastPaint = elapsed;
            box->setLabelText(label(rows));
            // Events run only until the box is on screen; the user's input
            // waits for the end of the read. After that the box is painted
            // alone: letting every window lay out and paint its growing list
            // ten times a second costs seconds on a million rows.
            if (!box->windowHandle() || !box->windowHandle()->isExposed())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            else
                box->repaint();
        }
    }
};
} // namespace

void installBusyFeedback(int waitCursorAfterMs, int progressAfterMs)
{
    odbc::setSlowCallWatcher({waitCursorAfterMs, operationStarted, showWaitCursor});
    auto feedback = std::make_shared<Feedback>();
    feedback->cursorAfter = waitCursorAfterMs;
    feedback->progressAfter = progressAfterMs;
    dataset::QueryDataset::setReadProgress(
        [feedback](const dataset::QueryDataset&, int rows, bool finished) {
            feedback->update(rows, finished);
            return true;
        });
}

void removeBusyFeedback()
{
    odbc::setSlowCallWatcher({});
    dataset::QueryDataset::setReadProgress(nullptr);
}

int readProgressShown()
{
    return shown;
}

} // namespace dbwidgets
