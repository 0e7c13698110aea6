#pragma once

// Lets GoogleTest print Qt strings and the dataset values in failure messages.

#include "odbc/value.h"

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *os << '}';
}

namespace odbc {
inline void PrintTo(const Value& v, std::ostream* os)
{
    *os << describe(v).toStdString();
}
} // namespace odbc
