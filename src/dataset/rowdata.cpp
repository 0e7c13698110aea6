#include "dataset/rowdata.h"

#include <cstring>

namespace dataset {

namespace {
enum Tag : char { Null = 0, Integer = 1, Text = 2 };

qsizetype encodedSize(const odbc::Value& v)
{
    if (std::holds_alternative<qint32>(v))
        return 1 + qsizetype(sizeof(qint32));
    if (const auto* s = std::get_if<QString>(&v))
        return 1 + s->size() * qsizetype(sizeof(char16_t));
    return 1;
}

quint32 readU32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
} // namespace

RowData::RowData(const QList<odbc::Value>& values)
{
    const auto n = quint32(values.size());
    qsizetype total = qsizetype(sizeof(quint32)) * (1 + n);
    for (const odbc::Value& v : values)
        total += encodedSize(v);
    m_block.resize(total);
    char* base = m_block.data();
    std::memcpy(base, &n, sizeof n);
    char* p = base + sizeof(quint32) * (1 + n);
    for (quint32 i = 0; i < n; ++i) {
        const odbc::Value& v = values[i];
        if (const auto* number = std::get_if<qint32>(&v)) {
            *p++ = Integer;
            std::memcpy(p, number, sizeof *number);
            p += sizeof *number;
        } else if (const auto* s = std::get_if<QString>(&v)) {
            *p++ = Text;
            const auto bytes = size_t(s->size()) * sizeof(char16_t);
            if (bytes)
                std::memcpy(p, s->utf16(), bytes);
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
