/*
 * Loads the driver manager at run time and fills a table of function pointers by their exported
 * names. It is all or nothing: a library that cannot be opened, or lacks one of the names, gives
 * an Error and no Driver, so what load() returns has no null entry. shared() keeps the first one
 * that loads.
 */
#include "odbc/driver.h"

#include "odbc/error.h"

#include <QLibrary>

namespace odbc {

QString Driver::defaultFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("odbc32.dll");
#else
    return QStringLiteral("libodbc.so.2");
#endif
}

std::shared_ptr<const Driver> Driver::load(const QString& fileName)
{
    const QString failure =
        QStringLiteral("Can not load ODBC client. Is it installed? (%1)").arg(fileName);
    // The library stays loaded for the life of the process: handles may outlive
    // any object that could own it.
    auto* library = new QLibrary(fileName);
    if (!library->load()) {
        delete library;
        throw Error(failure);
    }
    auto driver = std::make_shared<Driver>();
    driver->fileName = fileName;
    bool complete = true;
    // Each pointer is cast to the type of the field it fills, so the field's declaration must
    // match the exported function; nothing checks that here. One missing name leaves `complete`
    // false, whatever resolves after it.
    auto resolve = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(library->resolve(name));
        complete = complete && entry;
    };
    resolve(driver->AllocHandle, "SQLAllocHandle");
    resolve(driver->FreeHandle, "SQLFreeHandle");
    resolve(driver->SetEnvAttr, "SQLSetEnvAttr");
    resolve(driver->SetConnectAttrW, "SQLSetConnectAttrW");
    resolve(driver->GetConnectAttrW, "SQLGetConnectAttrW");
    resolve(driver->DriverConnectW, "SQLDriverConnectW");
    resolve(driver->Disconnect, "SQLDisconnect");
    resolve(driver->EndTran, "SQLEndTran");
    resolve(driver->GetDiagRecW, "SQLGetDiagRecW");
    resolve(driver->ExecDirectW, "SQLExecDirectW");
    resolve(driver->PrepareW, "SQLPrepareW");
    resolve(driver->Execute, "SQLExecute");
    resolve(driver->Cancel, "SQLCancel");
    resolve(driver->BindParameter, "SQLBindParameter");
    resolve(driver->NumResultCols, "SQLNumResultCols");
    resolve(driver->DescribeColW, "SQLDescribeColW");
    resolve(driver->ColAttributeW, "SQLColAttributeW");
    resolve(driver->Fetch, "SQLFetch");
    resolve(driver->GetData, "SQLGetData");
    resolve(driver->RowCount, "SQLRowCount");
    resolve(driver->FreeStmt, "SQLFreeStmt");
    resolve(driver->SetStmtAttrW, "SQLSetStmtAttrW");
    resolve(driver->BindCol, "SQLBindCol");
    if (!complete) {
        // No Driver has left this function yet, so no handle can depend on the library and it may
        // be unloaded.
        library->unload();
        delete library;
        throw Error(failure);
    }
    return driver;
}

std::shared_ptr<const Driver> Driver::shared()
{
    // Not cached on failure: a later attempt may find the library installed.
    static std::shared_ptr<const Driver> driver;
    if (!driver)
        driver = load(defaultFileName());
    return driver;
}

} // namespace odbc
