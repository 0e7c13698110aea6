#include "odbc/statement.h"

#include "odbc/error.h"
#include "odbc/trace.h"

namespace odbc {

namespace {
const QString kExecuteFailed = QStringLiteral("Could not execute statement.");

QString fromWide(const SQLWCHAR* s, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), length);
}
} // namespace

ValueType ColumnInfo::valueType() const
{
    switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
        return ValueType::Integer;
    default:
        return ValueType::Text;
    }
}

Statement::Statement(Connection& connection) : m_connection(connection)
{
    SQLRETURN rc = driver().AllocHandle(SQL_HANDLE_STMT, connection.handle(), &m_handle);
    odbc::check(driver(), rc, SQL_HANDLE_DBC, connection.handle(),
                QStringLiteral("Could not allocate an ODBC statement."));
}

Statement::~Statement() { driver().FreeHandle(SQL_HANDLE_STMT, m_handle); }

void Statement::check(SQLRETURN rc, const QString& message)
{
    if (SQL_SUCCEEDED(rc))
        return;
    Diagnostics d = Diagnostics::read(driver(), SQL_HANDLE_STMT, m_handle, rc);
    m_connection.noteFailure(d);
    throw Error(message + d.text(), d);
}

void Statement::prepare(const QString& sql)
{
    m_sql = sql;
    std::u16string text = sql.toStdU16String();
    check(driver().PrepareW(m_handle, reinterpret_cast<SQLWCHAR*>(text.data()),
                            SQLINTEGER(text.size())),
          kExecuteFailed);
}

void Statement::bind(const QList<Parameter>& parameters)
{
    driver().FreeStmt(m_handle, SQL_RESET_PARAMS);
    const auto n = size_t(parameters.size());
    m_texts.assign(n, {});
    m_integers.assign(n, 0);
    m_indicators.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Parameter& p = parameters[qsizetype(i)];
        const auto number = SQLUSMALLINT(i + 1);
        SQLRETURN rc;
        if (const auto* s = std::get_if<QString>(&p.value)) {
            m_texts[i] = s->toStdU16String();
            m_indicators[i] = SQLLEN(m_texts[i].size() * sizeof(char16_t));
            rc = driver().BindParameter(m_handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                        SQL_WVARCHAR, qMax<SQLULEN>(1, m_texts[i].size()), 0,
                                        m_texts[i].data(), m_indicators[i], &m_indicators[i]);
        } else if (const auto* v = std::get_if<qint32>(&p.value)) {
            m_integers[i] = *v;
            rc = driver().BindParameter(m_handle, number, SQL_PARAM_INPUT, SQL_C_SLONG,
                                        SQL_INTEGER, 0, 0, &m_integers[i], 0, &m_indicators[i]);
        } else {
            m_indicators[i] = SQL_NULL_DATA;
            const bool integer = p.type == ValueType::Integer;
            rc = driver().BindParameter(m_handle, number, SQL_PARAM_INPUT,
                                        integer ? SQL_C_SLONG : SQL_C_WCHAR,
                                        integer ? SQL_INTEGER : SQL_WVARCHAR, 1, 0,
                                        integer ? static_cast<SQLPOINTER>(&m_integers[i])
                                                : static_cast<SQLPOINTER>(m_texts[i].data()),
                                        0, &m_indicators[i]);
        }
        check(rc, kExecuteFailed);
    }
}

void Statement::execute(const QList<Parameter>& parameters)
{
    QList<Value> values;
    values.reserve(parameters.size());
    for (const Parameter& p : parameters)
        values.append(p.value);
    trace({TraceEvent::Execute, m_sql, values});
    bind(parameters);
    SQLRETURN rc = driver().Execute(m_handle);
    if (rc != SQL_NO_DATA)
        check(rc, kExecuteFailed);
}

void Statement::execute(const QString& sql, const QList<Parameter>& parameters)
{
    prepare(sql);
    execute(parameters);
}

qint64 Statement::rowCount()
{
    SQLLEN n = -1;
    check(driver().RowCount(m_handle, &n), kExecuteFailed);
    return n;
}

int Statement::columnCount()
{
    SQLSMALLINT n = 0;
    check(driver().NumResultCols(m_handle, &n), kExecuteFailed);
    return n;
}

ColumnInfo Statement::column(int index)
{
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    check(driver().DescribeColW(m_handle, SQLUSMALLINT(index), name, SQLSMALLINT(std::size(name)),
                                &nameLength, &type, &size, &digits, &nullable),
          kExecuteFailed);
    SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
    check(driver().ColAttributeW(m_handle, SQLUSMALLINT(index), SQL_DESC_UPDATABLE, nullptr, 0,
                                 nullptr, &updatable),
          kExecuteFailed);
    ColumnInfo c;
    c.name = fromWide(name, qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
    c.sqlType = type;
    c.size = size;
    c.nullable = nullable != SQL_NO_NULLS;
    c.updatable = updatable != SQL_ATTR_READONLY;
    return c;
}

bool Statement::fetch()
{
    SQLRETURN rc = driver().Fetch(m_handle);
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, kExecuteFailed);
    return true;
}

Value Statement::integer(int index)
{
    SQLINTEGER v = 0;
    SQLLEN indicator = 0;
    check(driver().GetData(m_handle, SQLUSMALLINT(index), SQL_C_SLONG, &v, sizeof v, &indicator),
          kExecuteFailed);
    if (indicator == SQL_NULL_DATA)
        return {};
    return qint32(v);
}

Value Statement::text(int index)
{
    // Read in pieces: the driver reports SQL_SUCCESS_WITH_INFO while more is left.
    QString result;
    SQLWCHAR buffer[1024];
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = driver().GetData(m_handle, SQLUSMALLINT(index), SQL_C_WCHAR, buffer,
                                        sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        check(rc, kExecuteFailed);
        if (indicator == SQL_NULL_DATA)
            return {};
        const qsizetype capacity = qsizetype(std::size(buffer)) - 1;
        const qsizetype got = (indicator == SQL_NO_TOTAL || indicator / 2 > capacity)
                                  ? capacity
                                  : qsizetype(indicator / 2);
        result += fromWide(buffer, got);
        if (rc == SQL_SUCCESS)
            break;
    }
    return result;
}

void Statement::closeCursor() { driver().FreeStmt(m_handle, SQL_CLOSE); }

void Statement::primaryKeys(const QString& table)
{
    m_sql.clear();
    std::u16string name = table.toStdU16String();
    check(driver().PrimaryKeysW(m_handle, nullptr, 0, nullptr, 0,
                                reinterpret_cast<SQLWCHAR*>(name.data()), SQLSMALLINT(name.size())),
          kExecuteFailed);
}

void Statement::uniqueIndexes(const QString& table)
{
    m_sql.clear();
    std::u16string name = table.toStdU16String();
    check(driver().StatisticsW(m_handle, nullptr, 0, nullptr, 0,
                               reinterpret_cast<SQLWCHAR*>(name.data()), SQLSMALLINT(name.size()),
                               SQL_INDEX_UNIQUE, SQL_QUICK),
          kExecuteFailed);
}

} // namespace odbc
