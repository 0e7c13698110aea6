/*
 * Wraps two of the ODBC driver's functions so that a test can have a statement cancelled right
 * after it has run. The environment handed out uses a copy of the driver whose prepare notes the
 * statement's SQL and whose execute sends the cancel. Arming sets the count of cancels and the SQL
 * they aim at; the execute hook checks both and counts down.
 */
#include "support/latecancel.h"

#include "odbc/driver.h"

#include <atomic>
#include <map>
#include <mutex>

namespace testsupport {

namespace {
std::shared_ptr<const odbc::Driver>& realDriver()
{
    static std::shared_ptr<const odbc::Driver> driver = odbc::Driver::shared();
    return driver;
}
std::atomic<int> armed = 0;

// The statements' prepared SQL, for the cancels aimed at some of them. The
// executes run on the helper thread.
std::mutex mutex;
QString aimedAt;
std::map<SQLHSTMT, QString> prepared;

SQLRETURN SQL_API prepareAndNote(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length)
{
    const SQLRETURN rc = realDriver()->PrepareW(statement, text, length);
    const QString sql = length == SQL_NTS
                            ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text))
                            : QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
    std::lock_guard lock(mutex);
    prepared[statement] = sql.trimmed();
    return rc;
}

bool aimed(SQLHSTMT statement)
{
    std::lock_guard lock(mutex);
    if (aimedAt.isEmpty())
        return true;
    auto found = prepared.find(statement);
    return found != prepared.end() && found->second.startsWith(aimedAt, Qt::CaseInsensitive);
}

SQLRETURN SQL_API executeThenCancel(SQLHSTMT statement)
{
    const SQLRETURN rc = realDriver()->Execute(statement);
    // A failed or unaimed execute uses nothing up: armed once for "update", a select leaves the
    // count at 1.
    if (SQL_SUCCEEDED(rc) && armed > 0 && aimed(statement)) {
        --armed;
        realDriver()->Cancel(statement);
    }
    return rc;
}
} // namespace

std::shared_ptr<odbc::Environment> lateCancelEnvironment()
{
    static std::shared_ptr<odbc::Environment> environment = [] {
        auto driver = std::make_shared<odbc::Driver>(*realDriver());
        driver->PrepareW = prepareAndNote;
        driver->Execute = executeThenCancel;
        return std::make_shared<odbc::Environment>(driver);
    }();
    return environment;
}

void armLateCancel(int executes, const QString& startingWith)
{
    {
        std::lock_guard lock(mutex);
        aimedAt = startingWith;
    }
    // Set after the aim, so that an execute that sees the new count also finds the new aim.
    armed = executes;
}

int lateCancelsLeft()
{
    return armed;
}

} // namespace testsupport
