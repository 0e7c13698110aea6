#pragma once

// Sends the entries of a change log, each with its statement prepared once
// and kept for as long as the session lasts.

#include "dataset/changelog.h"
#include "dataset/statementbuilder.h"

#include <map>
#include <memory>

namespace odbc {
class Connection;
class Statement;
} // namespace odbc

namespace dataset {

class ChangeSender
{
public:
    ChangeSender();
    ~ChangeSender();
    ChangeSender(const ChangeSender&) = delete;
    ChangeSender& operator=(const ChangeSender&) = delete;

    // Throws the driver's error, or the not-found error for an update that
    // matched no row. `executed` is set once a change statement has run on
    // the server, even if what follows it fails: the transaction then holds it.
    void send(odbc::Connection& connection, const StatementContext& context,
              const ChangeLog::Entry& entry, bool& executed);
    // The session ended, and its prepared statements with it.
    void forget();

private:
    bool storedAsSent(odbc::Connection& connection, const StatementContext& context,
                      const RowData& row);
    odbc::Statement& prepared(odbc::Connection& connection, const QString& sql);

    std::map<QString, std::unique_ptr<odbc::Statement>> m_prepared;
};

} // namespace dataset
