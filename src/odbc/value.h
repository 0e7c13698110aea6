#pragma once

// A value as it travels between a field and the ODBC driver: null, a 32-bit
// integer or a text. An empty text is not null.

#include <QString>
#include <QtGlobal>
#include <variant>

namespace odbc {

using Value = std::variant<std::monostate, qint32, QString>;

enum class ValueType
{
    Integer,
    Text
};

inline bool isNull(const Value& v)
{
    return std::holds_alternative<std::monostate>(v);
}

// For traces and test output: null, the number, or the text in single quotes.
QString describe(const Value& v);

} // namespace odbc
