/*
 * Turns a Value into readable text by testing its alternatives in turn.
 */
#include "odbc/value.h"

namespace odbc {

QString describe(const Value& v)
{
    if (const auto* i = std::get_if<qint32>(&v))
        return QString::number(*i);
    // An empty text gives '', distinct from null.
    if (const auto* s = std::get_if<QString>(&v))
        return QLatin1Char('\'') + *s + QLatin1Char('\'');
    return QStringLiteral("null");
}

} // namespace odbc
