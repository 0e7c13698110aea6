#include "gui/operation.h"

#include "gui/heldevents.h"

#include <QApplication>
#include <QTimer>
#include <memory>
#include <utility>

namespace gui {

namespace {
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
// The end of the operation came while a wait delivered events: the handler
// that waits is not over, so neither is the operation.
bool endPutOff = false;
} // namespace

Operation::Operation() : m_started(std::chrono::steady_clock::now()), m_id(++lastId)
{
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
            endPutOff = true;
            return;
        }
        end();
    });
}

void Operation::afterHeldEvents()
{
    if (std::exchange(endPutOff, false) && current())
        current()->endOnceIdle();
}

void Operation::showWaitCursor()
{
    if (!std::exchange(m_cursor, true))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void Operation::whenDone(std::function<void()> work)
{
    m_whenDone.push_back(std::move(work));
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
    endPutOff = false;
    if (ending->m_cursor)
        QApplication::restoreOverrideCursor();
    if (onEnd())
        onEnd()();
    for (auto& work : ending->m_whenDone)
        work();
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
