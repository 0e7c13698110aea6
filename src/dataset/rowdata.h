#pragma once

// One cached row in a single compact block: per field a tag, then a 32-bit
// integer or the text's UTF-16 code units. Copies share the block.

#include "odbc/value.h"

#include <QByteArray>
#include <QList>

namespace dataset {

class RowData
{
public:
    RowData() = default;
    explicit RowData(const QList<odbc::Value>& values);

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
