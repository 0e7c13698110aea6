#pragma once

// A field of a query dataset: a 32-bit integer or a Unicode text column, with
// the settings the windows show and the rules the dataset checks. Its value
// is always that of the dataset's current row (the edit buffer while editing).

#include "odbc/value.h"

#include <QString>
#include <memory>
#include <vector>

namespace odbc {
struct ColumnInfo;
}

namespace dataset {

class QueryDataset;

class Field
{
public:
    Field(QString name, odbc::ValueType type, int size = 0);

    const QString& name() const { return m_name; }
    odbc::ValueType type() const { return m_type; }
    bool isInteger() const { return m_type == odbc::ValueType::Integer; }
    int size() const { return m_size; } // text fields: twice the column's length

    QString displayLabel() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    void setDisplayLabel(const QString& label) { m_displayLabel = label; }
    int displayWidth() const { return m_displayWidth; }
    void setDisplayWidth(int width) { m_displayWidth = width; }
    bool isRequired() const { return m_required; }
    void setRequired(bool on) { m_required = on; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool on) { m_readOnly = on; }
    bool isKey() const { return m_key; }
    void setKey(bool on) { m_key = on; }

    QueryDataset* dataset() const { return m_dataset; }
    int index() const { return m_index; }
    // Done by the dataset that takes the field as its `index`th.
    void setDataset(QueryDataset* dataset, int index)
    {
        m_dataset = dataset;
        m_index = index;
    }

    odbc::Value value() const;
    bool isNull() const { return odbc::isNull(value()); }
    // Needs the dataset in edit or insert state.
    void setValue(const odbc::Value& value);
    // The value as the user sees and types it; an empty integer is null.
    QString text() const;
    // Throws ""<text>" is not a valid integer" for an integer field given
    // anything but a whole number in the 32-bit range; the value then stays.
    void setText(const QString& text);

    // "<text>" as an integer, or the not-a-valid-integer error.
    static odbc::Value parseInteger(const QString& text);

private:
    QString m_name;
    QString m_displayLabel;
    odbc::ValueType m_type;
    int m_size = 0;
    int m_displayWidth = 10;
    bool m_required = false;
    bool m_readOnly = false;
    bool m_key = false;
    QueryDataset* m_dataset = nullptr;
    int m_index = -1;
};

// The result column (1-based) of each field, found by name; an integer field
// needs an integer column. Throws when one has none.
std::vector<int> columnsOfFields(const std::vector<std::unique_ptr<Field>>& fields,
                                 const std::vector<odbc::ColumnInfo>& columns);
// What a varchar(length) column stores of `text`: the server drops blanks past
// the length without a word (and refuses anything else past it, so such a
// text is given back whole, for the server to refuse). The length counts
// characters, or bytes of UTF-8 in a database that knows no encoding
// (SQL_ASCII).
QString varcharAsStored(const QString& text, int length, bool countsBytes = false);

// A field as a result's column describes it.
std::unique_ptr<Field> fieldOfColumn(const odbc::ColumnInfo& column, bool key);

} // namespace dataset
