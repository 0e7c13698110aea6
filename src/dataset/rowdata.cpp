#include "dataset/rowdata.h"

#include <cstring>

namespace dataset {

namespace {
enum Tag : char { Null = 0, Integer = 1, Text = 2 };

quint32 readU32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
} // namespace

RowData::RowData(const QList<odbc::Value>& values)
{
    std::vector<Cell> cells(size_t(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i) {
        Cell& c = cells[size_t(i)];
        if (const auto* number = std::get_if<qint32>(&values[i])) {
            c.kind = Cell::Integer;
            c.integer = *number;
        } else if (const auto* s = std::get_if<QString>(&values[i])) {
            c.kind = Cell::Text;
            c.text = reinterpret_cast<const char16_t*>(s->utf16());
            c.length = s->size();
        }
    }
    *this = RowData(cells);
}

RowData::RowData(const std::vector<Cell>& cells)
{
    const auto n = quint32(cells.size());
    qsizetype total = qsizetype(sizeof(quint32)) * (1 + n);
    for (const Cell& c : cells)
        total += 1 + (c.kind == Cell::Integer ? qsizetype(sizeof(qint32))
                      : c.kind == Cell::Text  ? c.length * qsizetype(sizeof(char16_t))
                                              : 0);
    m_block.resize(total);
    char* base = m_block.data();
    std::memcpy(base, &n, sizeof n);
    char* p = base + sizeof(quint32) * (1 + n);
    for (quint32 i = 0; i < n; ++i) {
        const Cell& c = cells[i];
        if (c.kind == Cell::Integer) {
            *p++ = Integer;
            std::memcpy(p, &c.integer, sizeof c.integer);
            p += sizeof c.integer;
        } else if (c.kind == Cell::Text) {
            *p++ = Text;
            const auto bytes = size_t(c.length) * sizeof(char16_t);
            if (bytes)
                std::memcpy(p, c.text, bytes);
            p += bytes;
        } else {
            *p++ = Null;
        }
        const auto end = quint32(p - base);
        std::memcpy(base + sizeof(quint32) * (1 + i), &end, sizeof end);
    }
}

int RowData::fieldCount() const
{
    return m_block.isEmpty() ? 0 : int(readU32(m_block.constData()));
}

odbc::Value RowData::value(int field) const
{
    if (field < 0 || field >= fieldCount())
        return {};
    const char* base = m_block.constData();
    const quint32 n = readU32(base);
    const quint32 begin = field == 0 ? quint32(sizeof(quint32) * (1 + n))
                                     : readU32(base + sizeof(quint32) * field);
    const quint32 end = readU32(base + sizeof(quint32) * (1 + field));
    const char* p = base + begin;
    switch (*p) {
    case Integer: {
        qint32 v;
        std::memcpy(&v, p + 1, sizeof v);
        return v;
    }
    case Text: {
        const qsizetype units = qsizetype(end - begin - 1) / qsizetype(sizeof(char16_t));
        QString s(units, Qt::Uninitialized);
        if (units)
            std::memcpy(s.data(), p + 1, size_t(units) * sizeof(char16_t));
        return s;
    }
    default:
        return {};
    }
}

QList<odbc::Value> RowData::values() const
{
    QList<odbc::Value> result;
    const int n = fieldCount();
    result.reserve(n);
    for (int i = 0; i < n; ++i)
        result.append(value(i));
    return result;
}

} // namespace dataset
