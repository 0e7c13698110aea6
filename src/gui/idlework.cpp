#include "gui/idlework.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <utility>

namespace gui {

IdleWork::IdleWork(std::function<bool()> busy,
                   std::function<void(const std::function<void()>&)> run)
    : m_busy(std::move(busy)), m_run(std::move(run))
{
}

void IdleWork::add(std::function<void()> work)
{
    m_work.push_back(std::move(work));
    m_settled = false;
    if (m_watch)
        return;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) {
        runWaiting(); // no event loop to wait for
        return;
    }
    // The dispatcher says it is about to block before each wait for events,
    // even with events still to deliver (a window just shown, its first
    // paint). So the work runs at the second such moment with nothing under
    // way in between: the events that were pending at the first have been
    // delivered by then, the windows drawn. It runs as an event of its own,
    // not inside the dispatcher's signal: a wait in it delivers events, and
    // a loop's quit among them must reach that loop before it blocks again.
    m_watch = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, qApp, [this] {
        if (m_posted)
            return;
        if (m_busy()) {
            m_settled = false;
            return;
        }
        if (!std::exchange(m_settled, true)) {
            QTimer::singleShot(0, qApp, [] {}); // another turn of the loop, whatever comes
            return;
        }
        m_posted = true;
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                m_posted = false;
                m_settled = false;
                runWaiting();
            },
            Qt::QueuedConnection);
    });
}

void IdleWork::runWaiting()
{
    // Other work under way (a wait delivering events blocks too): once it is
    // over, the loop blocks again.
    while (!m_work.empty()) {
        if (m_busy())
            return;
        std::function<void()> next = std::move(m_work.front());
        m_work.erase(m_work.begin());
        m_run(next);
    }
    QObject::disconnect(m_watch);
}

} // namespace gui
