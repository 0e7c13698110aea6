/*
 * Gives a field access to its value, which it never holds itself: value() and setValue() pass the
 * field's index to its dataset, and text() and setText() work through those two. The free
 * functions tie fields to result columns, either building a field from a column or finding the
 * column for each existing field, and cut text the way a varchar column would.
 */
#include "dataset/field.h"

#include "dataset/error.h"
#include "dataset/querydataset.h"
#include "odbc/statement.h"

#include <algorithm>

namespace dataset {

Field::Field(QString name, odbc::ValueType type, int size)
    : m_name(std::move(name)), m_type(type), m_size(size),
      m_displayWidth(type == odbc::ValueType::Integer ? 10 : size)
{
}

odbc::Value Field::value() const
{
    // Reading without a dataset gives null, while setValue() throws, so a write is not lost
    // silently.
    if (!m_dataset)
        return {};
    return m_dataset->currentValue(m_index);
}

void Field::setValue(const odbc::Value& value)
{
    if (!m_dataset)
        throw Error(QStringLiteral("Field %1 has no dataset.").arg(m_name));
    m_dataset->setCurrentValue(m_index, value);
}

QString Field::text() const
{
    const odbc::Value v = value();
    if (const auto* i = std::get_if<qint32>(&v))
        return QString::number(*i);
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    return {};
}

odbc::Value Field::parseInteger(const QString& text)
{
    if (text.isEmpty())
        return {};
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    // toInt() forgives surrounding blanks; a pasted " 12" is not a number here.
    if (!ok || text.front().isSpace() || text.back().isSpace())
        throw Error(QStringLiteral("\"%1\" is not a valid integer").arg(text));
    return qint32(v);
}

void Field::setText(const QString& text)
{
    // Empty text becomes null for an integer field but is passed on as an empty string for a text
    // field. parseInteger() throws before setValue() is reached.
    if (isInteger())
        setValue(parseInteger(text));
    else
        setValue(text);
}

std::vector<int> columnsOfFields(const std::vector<std::unique_ptr<Field>>& fields,
                                 const std::vector<odbc::ColumnInfo>& columns)
{
    std::vector<int> result;
    for (const auto& f : fields) {
        // The first match wins. An integer field passes over a text column of the same name, while
        // a text field takes a column of either type.
        auto it = std::find_if(columns.begin(), columns.end(), [&](const odbc::ColumnInfo& c) {
            return c.name.compare(f->name(), Qt::CaseInsensitive) == 0 &&
                   (!f->isInteger() || c.valueType() == odbc::ValueType::Integer);
        });
        if (it == columns.end())
            throw Error(QStringLiteral("Missing (compatible) underlying dataset, can not open"));
        result.push_back(int(it - columns.begin()) + 1);
    }
    return result;
}

QString varcharAsStored(const QString& text, int length, bool countsBytes)
{
    if (countsBytes) {
        const QByteArray bytes = text.toUtf8();
        if (bytes.size() <= length)
            return text;
        // With length 3, "é  " is 4 bytes; the one past the limit is a blank, so "é " is returned.
        for (qsizetype i = length; i < bytes.size(); ++i)
            if (bytes[i] != ' ')
                return text;
        // Only blanks follow, so the cut falls between characters.
        return QString::fromUtf8(bytes.left(length));
    }
    // The length counts characters, not UTF-16 units.
    qsizetype end = 0;
    // A surrogate pair advances `end` by two units but counts once; a lone surrogate counts as one
    // character. Text shorter than the length stops at its own end and comes back whole.
    for (int characters = 0; end < text.size() && characters < length; ++characters)
        end +=
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()
                ? 2
                : 1;
    for (qsizetype i = end; i < text.size(); ++i)
        if (text[i] != u' ')
            return text;
    return text.left(end);
}

std::unique_ptr<Field> fieldOfColumn(const odbc::ColumnInfo& column, bool key)
{
    const bool integer = column.valueType() == odbc::ValueType::Integer;
    // A text column of size 30 gives a field of size 60.
    auto f = std::make_unique<Field>(column.name, column.valueType(),
                                     integer ? 0 : int(column.size) * 2);
    f->setRequired(!column.nullable);
    f->setReadOnly(!column.updatable);
    f->setKey(key);
    return f;
}

} // namespace dataset
