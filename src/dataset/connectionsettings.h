#pragma once

// What the program needs to reach its database, and the ODBC connection
// string made from it.

#include <QString>

namespace dataset {

struct ConnectionSettings
{
    QString dataSourceName = QStringLiteral("PostgreSQL35W");
    QString userName = QStringLiteral("postgres");
    QString password; // no built-in value: empty lets libpq use the password file

    // "DSN=...;UID=...;PWD=...;", each piece only when set; the password comes
    // only with a user name, and an empty one still gives "PWD=;". A password
    // that is not empty is followed by "CommLog=0;Debug=0;", keeping it out of
    // the driver's logs whatever the data source says. Any of them ends with
    // the TCP keepalives, "KeepaliveTime=10;KeepaliveInterval=3;".
    QString connectionString() const;
    // The same with the password replaced by a fixed mask and without the
    // keepalives, for messages.
    QString shownConnectionString() const;

    static const QString passwordMask;
    static constexpr int keepaliveIdleSeconds = 10;
    static constexpr int keepaliveIntervalSeconds = 3;
};

// A connection-string value, in braces (with "}" doubled) when it holds a
// character that would otherwise end or split it.
QString quoteConnectionValue(const QString& value);
// The password as the PostgreSQL driver reads it back unchanged: in braces as
// above, else with "%" and "+", which it would decode, written as "%25" and "%2B".
QString quotePassword(const QString& password);

} // namespace dataset
