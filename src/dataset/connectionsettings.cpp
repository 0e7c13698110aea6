#include "dataset/connectionsettings.h"

namespace dataset {

const QString ConnectionSettings::passwordMask = QStringLiteral("********");

QString quoteConnectionValue(const QString& value)
{
    static const QString special = QStringLiteral("[]{}(),;?*=!@");
    bool needsBraces = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    for (QChar c : value)
        needsBraces = needsBraces || special.contains(c);
    if (!needsBraces)
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

QString quotePassword(const QString& password)
{
    const QString quoted = quoteConnectionValue(password);
    if (quoted.startsWith(QLatin1Char('{')))
        return quoted;
    // Outside braces the PostgreSQL driver decodes the password as a URL
    // part: "%xx" is a byte and "+" a space.
    QString encoded = quoted;
    encoded.replace(QLatin1Char('%'), QLatin1String("%25"));
    encoded.replace(QLatin1Char('+'), QLatin1String("%2B"));
    return encoded;
}

namespace {
QString build(const ConnectionSettings& s, const QString& password, bool keepalives)
{
    QString result;
    if (!s.dataSourceName.isEmpty())
        result += QStringLiteral("DSN=") + quoteConnectionValue(s.dataSourceName) + ';';
    if (!s.userName.isEmpty()) {
        result += QStringLiteral("UID=") + quoteConnectionValue(s.userName) +
                  QStringLiteral(";PWD=") + password + ';';
        // Turned on by the data source, the driver's logs would write the
        // password in the clear to files in /tmp that anyone can read. An empty
        // one is left to libpq and never reaches them.
        if (!s.password.isEmpty())
            result += QStringLiteral("CommLog=0;Debug=0;");
    }
    // TCP keepalives (libpq's keepalives_idle and keepalives_interval): a
    // link that died while the program waits for an answer is found in
    // about half a minute instead of the system's two hours.
    if (keepalives && !result.isEmpty())
        result += QStringLiteral("KeepaliveTime=%1;KeepaliveInterval=%2;")
                      .arg(ConnectionSettings::keepaliveIdleSeconds)
                      .arg(ConnectionSettings::keepaliveIntervalSeconds);
    return result;
}
} // namespace

QString ConnectionSettings::connectionString() const
{
    return build(*this, quotePassword(password), true);
}

QString ConnectionSettings::shownConnectionString() const
{
    return build(*this, password.isEmpty() ? QString() : passwordMask, false);
}

} // namespace dataset
