#pragma once

// One cached row in a single compact block: per field a tag, then a 32-bit
// integer or the text's UTF-16 code units. Copies share the block.

#include "odbc/value.h"

#include <QByteArray>
#include <QList>
#include <vector>

namespace dataset {

class RowData
{
public:
    // A value as it lies in a driver's buffer, to build a row without copies.
    struct Cell
    {
        enum Kind { Null, Integer, Text } kind = Null;
        qint32 integer = 0;
        const char16_t* text = nullptr;
        qsizetype length = 0; // UTF-16 units
    };

    RowData() = default;
    explicit RowData(const QList<odbc::Value>& values);
    explicit RowData(const std::vector<Cell>& cells);

    int fieldCount() const;
    odbc::Value value(int field) const;
    QList<odbc::Value> values() const;
    // Bytes held, for memory accounting.
    qsizetype byteSize() const { return m_block.size(); }

private:
    // Layout: quint32 count, quint32 end offset of each field, then the fields.
    QByteArray m_block;
};

} // namespace dataset
