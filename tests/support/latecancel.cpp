#include "support/latecancel.h"

#include "odbc/driver.h"

#include <atomic>

namespace testsupport {

namespace {
std::shared_ptr<const odbc::Driver>& realDriver()
{
    static std::shared_ptr<const odbc::Driver> driver = odbc::Driver::shared();
    return driver;
}
std::atomic<int> armed = 0;

SQLRETURN SQL_API executeThenCancel(SQLHSTMT statement)
{
    const SQLRETURN rc = realDriver()->Execute(statement);
    if (SQL_SUCCEEDED(rc) && armed > 0) {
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
        driver->Execute = executeThenCancel;
        return std::make_shared<odbc::Environment>(driver);
    }();
    return environment;
}

void armLateCancel(int executes)
{
    armed = executes;
}

} // namespace testsupport
