/*
 * Runs SQL on one ODBC statement handle and reads the result value by value or in blocks of bound
 * buffers. A run passes through startExecute, which binds the parameters, and mostly through
 * runExecute, which times the call and lets it be cancelled. Block reads need bindBlock first;
 * then fetchNextBlockWhile or nextBoundRow fill a set of buffers through fetchInto, and boundValue
 * reads the current row. Executes and fetches wait in the connection's waiter. A statement belongs
 * to the session it was made in and refuses to run once that has ended.
 */
#include "odbc/statement.h"

#include "odbc/blocksizing.h"
#include "odbc/error.h"
#include "odbc/trace.h"
#include "odbc/waiting.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace odbc {

namespace {
const QString kExecuteFailed = QStringLiteral("Could not execute statement.");

QString fromWide(const SQLWCHAR* s, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), length);
}

// Whether the driver reads the result of `sql` through a cursor it declares
// on the server (it does so for a SELECT or a WITH, as its first word).
bool declaresCursor(const QString& sql)
{
    // Spaces and opening brackets before the first word are skipped: in "  (SELECT 1" the word
    // starts at 3.
    qsizetype at = 0;
    while (at < sql.size() && (sql[at].isSpace() || sql[at] == u'('))
        ++at;
    // The word must end there: "select*" counts, "selection" and "with_x" do not.
    auto startsWith = [&](QLatin1StringView word) {
        const qsizetype end = at + word.size();
        return QStringView(sql).mid(at, word.size()).compare(word, Qt::CaseInsensitive) == 0 &&
               (end >= sql.size() || !(sql[end].isLetterOrNumber() || sql[end] == u'_'));
    };
    return startsWith(QLatin1StringView("select")) || startsWith(QLatin1StringView("with"));
}

// Leaves `value` as it was when the call fails; a NULL in the database becomes an empty Value.
SQLRETURN getInteger(const Driver& d, SQLHSTMT h, int index, Value& value)
{
    SQLINTEGER v = 0;
    SQLLEN indicator = 0;
    const SQLRETURN rc = d.GetData(h, SQLUSMALLINT(index), SQL_C_SLONG, &v, sizeof v, &indicator);
    if (SQL_SUCCEEDED(rc))
        value = indicator == SQL_NULL_DATA ? Value() : Value(qint32(v));
    return rc;
}

// Each GetData call on the same column goes on where the last one stopped. The pieces are joined
// in `result`, and `value` is set only at a NULL or once the whole text is in.
SQLRETURN getText(const Driver& d, SQLHSTMT h, int index, Value& value)
{
    // Read in pieces: the driver reports SQL_SUCCESS_WITH_INFO while more is left.
    QString result;
    SQLWCHAR buffer[1024];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            d.GetData(h, SQLUSMALLINT(index), SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            return rc;
        if (indicator == SQL_NULL_DATA) {
            value = Value();
            return rc;
        }
        // One unit of the buffer is the terminator, so a full piece holds 1023. The indicator
        // gives the bytes still left, before this piece: for 1500 characters it says 3000, so 1023
        // are taken, then 954, so the last 477.
        const qsizetype capacity = qsizetype(std::size(buffer)) - 1;
        const qsizetype got = (indicator == SQL_NO_TOTAL || indicator / 2 > capacity)
                                  ? capacity
                                  : qsizetype(indicator / 2);
        result += fromWide(buffer, got);
        if (rc == SQL_SUCCESS)
            break;
    }
    value = std::move(result);
    return SQL_SUCCESS;
}

// Fills `c` only after all three driver calls have succeeded, so a failure leaves it untouched and
// its diagnostics are still on the handle for the caller to read.
SQLRETURN describeColumn(const Driver& d, SQLHSTMT h, int index, ColumnInfo& c)
{
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    SQLRETURN rc = d.DescribeColW(h, SQLUSMALLINT(index), name, SQLSMALLINT(std::size(name)),
                                  &nameLength, &type, &size, &digits, &nullable);
    if (!SQL_SUCCEEDED(rc))
        return rc;
    SQLLEN updatable = SQL_ATTR_READWRITE_UNKNOWN;
    rc = d.ColAttributeW(h, SQLUSMALLINT(index), SQL_DESC_UPDATABLE, nullptr, 0, nullptr,
                         &updatable);
    if (!SQL_SUCCEEDED(rc))
        return rc;
    SQLWCHAR typeName[64];
    SQLSMALLINT typeNameBytes = 0;
    rc = d.ColAttributeW(h, SQLUSMALLINT(index), SQL_DESC_TYPE_NAME, typeName,
                         SQLSMALLINT(sizeof typeName), &typeNameBytes, nullptr);
    if (!SQL_SUCCEEDED(rc))
        return rc;
    // DescribeColW counts the name in characters, ColAttributeW the type name in bytes, hence the
    // division below. Both report the full length even when they cut the text, so it is limited to
    // what the buffer holds: 255 and 63 units.
    c.name = fromWide(name, qMin<qsizetype>(nameLength, qsizetype(std::size(name)) - 1));
    c.typeName = fromWide(typeName, qMin<qsizetype>(typeNameBytes / qsizetype(sizeof(SQLWCHAR)),
                                                    qsizetype(std::size(typeName)) - 1));
    c.sqlType = type;
    c.size = size;
    // Where the driver does not know, the column counts as nullable, and below as updatable.
    c.nullable = nullable != SQL_NO_NULLS;
    c.updatable = updatable != SQL_ATTR_READONLY;
    return SQL_SUCCESS;
}

const QString kClosed = QStringLiteral("Could not close the statement's cursor.");
} // namespace

// Only types that fit the 32 bits of an integer Value are read as one; the others, SQL_BIGINT and
// SQL_NUMERIC among them, are read as text and so lose no digits.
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

// Tells whether a buffer for the longest value can be sized in advance. A size of 0 or above 8000
// counts as unbounded: 8000 passes, 8001 does not.
bool ColumnInfo::isBoundedText() const
{
    const bool character = sqlType == SQL_VARCHAR || sqlType == SQL_WVARCHAR ||
                           sqlType == SQL_CHAR || sqlType == SQL_WCHAR;
    return character && size > 0 && size <= 8000;
}

// Remembers the session it was made in; every later use compares it with the connection's, as the
// handle dies with its session.
Statement::Statement(Connection& connection)
    : m_connection(connection), m_session(connection.session())
{
    SQLRETURN rc = driver().AllocHandle(SQL_HANDLE_STMT, connection.handle(), &m_handle);
    odbc::check(driver(), rc, SQL_HANDLE_DBC, connection.handle(),
                QStringLiteral("Could not allocate an ODBC statement."));
}

Statement::~Statement()
{
    // A session given up frees its statements as it ends, on the helper.
    if (m_connection.session() != m_session)
        return;
    // Freed, the driver closes its cursor and its prepared statement on the
    // server, and waits for each answer.
    if ((!m_mayHoldCursor && !m_mayHoldPlan) || m_connection.isBroken()) {
        // Nothing is held on the server, or the session is broken: there is no answer worth
        // waiting for, so the handle is freed on this thread.
        driver().FreeHandle(SQL_HANDLE_STMT, m_handle);
        return;
    }
    const Driver& d = driver();
    const SQLHSTMT h = m_handle;
    try {
        m_connection.runUnlessGivenUp([&d, h] { return d.FreeHandle(SQL_HANDLE_STMT, h); }, kClosed,
                                      core::Stopping::GiveUp);
    } catch (...) {
        // Given up: the session is lost, and what comes next finds it so.
    }
}

// Called before the handle is used: after a reconnect or a connection given up, the handle may be
// freed already. The failure is built here, without asking the driver, and carries a state of
// class 08, so callers see a lost connection.
void Statement::requireSession() const
{
    if (m_connection.session() == m_session)
        return;
    const Diagnostics lost{
        SQL_ERROR, {{QStringLiteral("08003"), 0, QStringLiteral("The connection has been lost")}}};
    throw Error(kExecuteFailed + lost.text(), lost);
}

namespace {
// What a call the user stopped reports: the driver's own "canceled".
Error cancelled(const QString& message)
{
    const Diagnostics d{SQL_ERROR,
                        {{QStringLiteral("HY008"), 0, QStringLiteral("Operation canceled")}}};
    return Error(message + d.text(), d);
}
} // namespace

// The returned function uses this statement, so the statement must outlive the call it can cancel.
// The flag is set before the cancel is sent: whoever sees the call fail then finds it set.
std::function<void()> Statement::cancelling() const
{
    // The driver sends the server a cancel request for the statement another
    // thread is running; that call then fails with 57014.
    return [this] {
        m_cancelAsked = true;
        driver().Cancel(m_handle);
    };
}

// Every result for this handle comes through here. The diagnostics must still be those of the
// failed call, so nothing else may be called on the handle in between.
void Statement::check(SQLRETURN rc, const QString& message)
{
    // A cancel that came as the call ended finds no call to stop, and then
    // closes the cursor as SQL_CLOSE does: what follows fails with a function
    // sequence or cursor state error. It was the cancel.
    if (!SQL_SUCCEEDED(rc) && m_cancelAsked)
        for (const DiagRecord& r :
             Diagnostics::read(driver(), SQL_HANDLE_STMT, m_handle, rc).records)
            if (r.sqlState == u"HY010" || r.sqlState == u"24000")
                throw cancelled(message);
    odbc::check(driver(), rc, SQL_HANDLE_STMT, m_handle, message, &m_connection);
}

// Keeps the SQL for the trace and for startExecute, which judges by its first word whether a
// cursor will be open. The length is passed in UTF-16 units, not bytes.
void Statement::prepare(const QString& sql)
{
    requireSession();
    m_sql = sql;
    m_prepared = true;
    std::u16string text = sql.toStdU16String();
    check(driver().PrepareW(m_handle, reinterpret_cast<SQLWCHAR*>(text.data()),
                            SQLINTEGER(text.size())),
          kExecuteFailed);
}

// The driver keeps the addresses given here and reads them only at the execute. The values are
// therefore copied into members, which must stay as they are until the run is over.
void Statement::bind(const QList<Parameter>& parameters)
{
    driver().FreeStmt(m_handle, SQL_RESET_PARAMS);
    const auto n = size_t(parameters.size());
    // All three are sized before the first address is taken: growing them inside the loop would
    // move elements already bound.
    m_texts.assign(n, {});
    m_integers.assign(n, 0);
    m_indicators.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Parameter& p = parameters[qsizetype(i)];
        const auto number = SQLUSMALLINT(i + 1);
        SQLRETURN rc;
        if (const auto* s = std::get_if<QString>(&p.value)) {
            m_texts[i] = s->toStdU16String();
            // The indicator is in bytes, the column size in characters: "abc" gives 6 and 3. An
            // empty string gives 0 and is still passed as size 1, as a size of 0 can be refused.
            m_indicators[i] = SQLLEN(m_texts[i].size() * sizeof(char16_t));
            rc = driver().BindParameter(m_handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                        SQL_WVARCHAR, qMax<SQLULEN>(1, m_texts[i].size()), 0,
                                        m_texts[i].data(), m_indicators[i], &m_indicators[i]);
        } else if (const auto* v = std::get_if<qint32>(&p.value)) {
            m_integers[i] = *v;
            rc = driver().BindParameter(m_handle, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                        0, 0, &m_integers[i], 0, &m_indicators[i]);
        } else {
            // The indicator alone makes it NULL; the buffer is not read. The declared type decides
            // what the server is told, as the value has none.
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

// The common start of every run. The parameters are bound anew each time, so a prepared statement
// can run again with other values or another number of them.
void Statement::startExecute(const QList<Parameter>& parameters)
{
    requireSession();
    QList<Value> values;
    values.reserve(parameters.size());
    for (const Parameter& p : parameters)
        values.append(p.value);
    trace({TraceEvent::Execute, m_sql, values});
    bind(parameters);
    // A cancel asked of an earlier run must not explain a failure of this one.
    m_cancelAsked = false;
    // Noted before the run, so that a call that fails or is stopped half-way still has its cursor
    // closed with a wait that can be given up. A plan, once there may be one, stays noted for the
    // life of the handle.
    m_mayHoldCursor = declaresCursor(m_sql);
    m_mayHoldPlan = m_mayHoldPlan || m_prepared;
}

// Times the call on the thread that runs it, so waiting for that thread does not count. The time
// goes to the connection, which keeps the shortest as its round trip.
SQLRETURN Statement::runExecute(const std::function<SQLRETURN()>& call)
{
    double seconds = 0;
    const SQLRETURN rc = m_connection.waiter().run(
        [&call, &seconds] {
            const auto start = std::chrono::steady_clock::now();
            const SQLRETURN r = call();
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return r;
        },
        cancelling());
    // A call refused before it reached the server says nothing of the link.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        m_connection.noteStatementTime(seconds);
    return rc;
}

void Statement::execute(const QList<Parameter>& parameters)
{
    startExecute(parameters);
    const SQLRETURN rc = runExecute([this] { return driver().Execute(m_handle); });
    // SQL_NO_DATA is no failure: an UPDATE or DELETE that touched no row reports it.
    if (rc != SQL_NO_DATA)
        check(rc, kExecuteFailed);
}

// Executes and fetches the first row in one wait. Returns false when there is no row; otherwise
// the cursor stands on the first, ready for integer() and text().
bool Statement::executeAndFetch(const QList<Parameter>& parameters)
{
    startExecute(parameters);
    SQLRETURN fetched = SQL_NO_DATA;
    const SQLRETURN rc = runExecute([this, &fetched] {
        const SQLRETURN r = driver().Execute(m_handle);
        // Both codes are kept apart: the outer one tells how the execute went, `fetched` how the
        // fetch did. After a failed execute no fetch is tried, which leaves its diagnostics on the
        // handle.
        if (SQL_SUCCEEDED(r))
            fetched = driver().Fetch(m_handle);
        return r;
    });
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, kExecuteFailed);
    if (fetched == SQL_NO_DATA)
        return false;
    check(fetched, kExecuteFailed);
    return true;
}

void Statement::execute(const QString& sql, const QList<Parameter>& parameters)
{
    prepare(sql);
    execute(parameters);
}

void Statement::executeDirect(const QString& sql)
{
    requireSession();
    m_sql = sql;
    // Cleared before startExecute, which would otherwise note a plan on the server for this run.
    m_prepared = false;
    startExecute({});
    std::u16string text = sql.toStdU16String();
    const SQLRETURN rc = runExecute([this, &text] {
        return driver().ExecDirectW(m_handle, reinterpret_cast<SQLWCHAR*>(text.data()),
                                    SQLINTEGER(text.size()));
    });
    if (rc != SQL_NO_DATA)
        check(rc, kExecuteFailed);
}

// Here any failure after a cancel counts as the cancel, where check() accepts only two states as
// its trace.
qint64 Statement::rowCount()
{
    requireSession();
    SQLLEN n = -1;
    const SQLRETURN rc = driver().RowCount(m_handle, &n);
    if (!SQL_SUCCEEDED(rc) && m_cancelAsked) {
        // The cancel reached the statement as it ended, and the driver
        // dropped its result: what it did is not known here.
        throw cancelled(kExecuteFailed);
    }
    check(rc, kExecuteFailed);
    return n;
}

int Statement::columnCount()
{
    requireSession();
    SQLSMALLINT n = 0;
    check(driver().NumResultCols(m_handle, &n), kExecuteFailed);
    return n;
}

// The index counts from 1. With first and last equal, describe() gives exactly one entry or
// throws, so front() is there.
ColumnInfo Statement::column(int index)
{
    return describe(index, index).front();
}

std::vector<ColumnInfo> Statement::columns()
{
    // A last column below the first asks describe() to find the number of columns itself.
    return describe(1, 0);
}

std::vector<ColumnInfo> Statement::describe(int first, int last)
{
    requireSession();
    // The driver's catalogue read cannot be cancelled: the call owns what
    // it fills, as it may end alone.
    auto described = std::make_shared<std::vector<ColumnInfo>>();
    const Driver& d = driver();
    const SQLHSTMT h = m_handle;
    const SQLRETURN rc = m_connection.runUnlessGivenUp(
        [&d, h, first, last, described] {
            int n = last;
            // For (1, 0) the driver is asked for the count; for (3, 3) n stays 3 and only that
            // column is read. A statement without a result has 0 columns and gives an empty list.
            if (n < first) {
                SQLSMALLINT count = 0;
                if (const SQLRETURN r = d.NumResultCols(h, &count); !SQL_SUCCEEDED(r))
                    return r;
                n = count;
            }
            described->reserve(size_t(std::max(0, n - first + 1)));
            for (int i = first; i <= n; ++i) {
                ColumnInfo c;
                if (const SQLRETURN r = describeColumn(d, h, i, c); !SQL_SUCCEEDED(r))
                    return r;
                described->push_back(std::move(c));
            }
            return SQLRETURN(SQL_SUCCESS);
        },
        kExecuteFailed, core::Stopping::GiveUp);
    check(rc, kExecuteFailed);
    // Reached only when the call has ended, so nothing else fills the list any more and it can be
    // moved out.
    return std::move(*described);
}

// Moves to the next row, false at the end of the result. Unlike closing, a fetch can be cancelled
// on the server, so it runs in the waiter with cancelling().
bool Statement::fetch()
{
    requireSession();
    SQLRETURN rc =
        m_connection.waiter().run([this] { return driver().Fetch(m_handle); }, cancelling());
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, kExecuteFailed);
    return true;
}

Value Statement::integer(int index)
{
    requireSession();
    Value v;
    check(getInteger(driver(), m_handle, index, v), kExecuteFailed);
    return v;
}

Value Statement::text(int index)
{
    requireSession();
    Value v;
    check(getText(driver(), m_handle, index, v), kExecuteFailed);
    return v;
}

// Makes the statement ready to run again; its prepared plan stays. In a session that has ended
// there is no handle left to close.
void Statement::closeCursor()
{
    if (m_connection.session() != m_session)
        return;
    // The flag is cleared whatever happens next, so a second close takes this short way. SQL_CLOSE
    // without an open cursor does nothing.
    if (!std::exchange(m_mayHoldCursor, false) || m_connection.isBroken()) {
        driver().FreeStmt(m_handle, SQL_CLOSE);
        return;
    }
    const Driver& d = driver();
    const SQLHSTMT h = m_handle;
    check(m_connection.runUnlessGivenUp([&d, h] { return d.FreeStmt(h, SQL_CLOSE); }, kClosed,
                                        core::Stopping::GiveUp),
          kClosed);
}

// Executes, fetches up to maxRows rows and closes the cursor, all in one call on the waiter
// instead of one wait per row. A negative maxRows means no limit, and 0 reads none. types[i] says
// how column i + 1 is read, and only as many columns are read as there are types.
QList<QList<Value>> Statement::readRows(const QList<Parameter>& parameters,
                                        const std::vector<ValueType>& types, qsizetype maxRows)
{
    startExecute(parameters);
    // Filled by the call, which may end alone once only the close is left.
    struct Read
    {
        QList<QList<Value>> rows;
        SQLRETURN executed = SQL_SUCCESS, failed = SQL_SUCCESS, closed = SQL_SUCCESS;
        double seconds = 0;
    };
    auto read = std::make_shared<Read>();
    const Driver& d = driver();
    const SQLHSTMT h = m_handle;
    // Copied now, since the call must not touch this statement once it may be left to end alone.
    const bool closes = m_mayHoldCursor;
    const SQLRETURN rc = m_connection.runUnlessGivenUp(
        [&d, h, &types, maxRows, closes, read] {
            const auto start = std::chrono::steady_clock::now();
            read->executed = d.Execute(h);
            // Only the execute is timed: the rows would add to what is meant to be about one round
            // trip.
            read->seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!SQL_SUCCEEDED(read->executed))
                return read->executed;
            while (maxRows < 0 || read->rows.size() < maxRows) {
                SQLRETURN r = d.Fetch(h);
                if (r == SQL_NO_DATA)
                    break;
                QList<Value> row;
                row.reserve(qsizetype(types.size()));
                for (size_t i = 0; SQL_SUCCEEDED(r) && i < types.size(); ++i) {
                    Value v;
                    r = types[i] == ValueType::Integer ? getInteger(d, h, int(i) + 1, v)
                                                       : getText(d, h, int(i) + 1, v);
                    row.append(std::move(v));
                }
                // A failure is read from the handle by the caller, before
                // anything else is called on it.
                if (!SQL_SUCCEEDED(r)) {
                    // The return tells how the execute went, so a failed fetch travels in
                    // `failed`. The cursor stays open here; closing it first would wipe the
                    // diagnostics.
                    read->failed = r;
                    return read->executed;
                }
                read->rows.append(std::move(row));
            }
            if (closes) {
                // From here on a cancel could only hit the close. What is still used is owned:
                // `read` by the shared pointer, the handle by value.
                Waiter::cancellableNoMore();
                read->closed = d.FreeStmt(h, SQL_CLOSE);
            }
            return read->executed;
        },
        kExecuteFailed, core::Stopping::GiveUp, cancelling());
    if (SQL_SUCCEEDED(rc))
        m_connection.noteStatementTime(read->seconds);
    if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(read->failed)) {
        // The call has closed the cursor itself, so neither closeCursor() nor the destructor need
        // wait for it.
        m_mayHoldCursor = false;
        if (!SQL_SUCCEEDED(read->closed)) {
            try {
                check(read->closed, kClosed);
            } catch (const core::Error&) {
                // As a close that failed at the end of any read: a broken
                // session is found by what comes next.
            }
        }
        return std::move(read->rows);
    }
    try {
        // An execute that ended with SQL_NO_DATA passes both checks and gives the empty list
        // below. Rows read before a failure are dropped.
        check(rc == SQL_NO_DATA ? SQL_SUCCESS : rc, kExecuteFailed);
        check(read->failed, kExecuteFailed);
    } catch (const core::Error&) {
        try {
            closeCursor(); // so that its next run finds it closed
        } catch (const core::Error&) {
        }
        throw;
    }
    return {};
}

} // namespace odbc

namespace odbc {

// The bytes one value needs at most, with its terminator. For 10 characters that is 41 as UTF-8
// and 42 as UTF-16, or 21 units.
size_t Statement::bufferBytes(const BoundColumn& column, TextEncoding text)
{
    if (column.type == ValueType::Integer)
        return sizeof(SQLINTEGER);
    // A character outside the BMP takes two UTF-16 units, or four bytes.
    return text == TextEncoding::Utf8 ? column.characters * 4 + 1
                                      : (column.characters * 2 + 1) * sizeof(char16_t);
}

// Prepares two sets of buffers and binds the columns once, to the first set. fetchInto reaches the
// second through the offset, which the driver adds to every bound address at each fetch. So the
// sets must have the same layout, and the buffers room for the largest block from the start, as
// nothing is bound again when the size changes.
void Statement::bindBlock(const std::vector<BoundColumn>& columns, TextEncoding text,
                          SQLULEN rowsPerBlock, SQLULEN maxRowsPerBlock)
{
    // On the heap, so that the addresses of `fetched` and `offset`, which the driver keeps, stay
    // valid when the block moves to m_block.
    auto block = std::make_unique<Block>();
    Block& b = *block;
    b.columns = columns;
    b.text = text;
    b.size = rowsPerBlock;
    b.maxSize = std::max(rowsPerBlock, maxRowsPerBlock);
    // Taken once, before the read: its own fetches do not change what the trial is compared with.
    b.roundTrip = m_connection.roundTrip();
    // Column by column, each as long as the largest block needs; the memory
    // is not touched here, so only what blocks fill is ever resident.
    auto room = [&](size_t bytes) {
        const size_t at = b.setBytes;
        // Rounded up so that the lengths of the next column stay aligned. With 8-byte lengths, 101
        // integers take 404 bytes and get 408.
        b.setBytes += (bytes * b.maxSize + alignof(SQLLEN) - 1) & ~(alignof(SQLLEN) - 1);
        return at;
    };
    for (const BoundColumn& c : columns) {
        b.width.push_back(bufferBytes(c, text));
        b.lengthAt.push_back(room(sizeof(SQLLEN)));
        b.valueAt.push_back(room(b.width.back()));
    }
    // One piece of memory: set 0 at its start, set 1 setBytes further on.
    b.memory = std::make_unique_for_overwrite<char[]>(2 * b.setBytes);
    check(driver().SetStmtAttrW(m_handle, SQL_ATTR_ROW_ARRAY_SIZE,
                                reinterpret_cast<SQLPOINTER>(b.size), 0),
          kExecuteFailed);
    check(driver().SetStmtAttrW(m_handle, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched, 0),
          kExecuteFailed);
    check(driver().SetStmtAttrW(m_handle, SQL_ATTR_ROW_BIND_OFFSET_PTR, &b.offset, 0),
          kExecuteFailed);
    const SQLSMALLINT textType = text == TextEncoding::Utf8 ? SQL_C_CHAR : SQL_C_WCHAR;
    for (size_t i = 0; i < columns.size(); ++i) {
        const BoundColumn& c = columns[i];
        check(driver().BindCol(m_handle, SQLUSMALLINT(c.index),
                               c.type == ValueType::Integer ? SQL_C_SLONG : textType,
                               b.memory.get() + b.valueAt[i], SQLLEN(b.width[i]),
                               reinterpret_cast<SQLLEN*>(b.memory.get() + b.lengthAt[i])),
              kExecuteFailed);
    }
    m_block = std::move(block);
}

// The rows asked of the next fetch unless fetchInto changes the size first; 0 while nothing is
// bound.
SQLULEN Statement::blockRows() const
{
    return m_block ? m_block->size : 0;
}

// Called before every fetch but the first, which uses the size set by bindBlock. With room for
// 10000 rows the second block has 1000. If that took 0.12 s at a round trip of 0.02 s, a row costs
// 0.0001 s and the blocks after it get about 4000. At a round trip of 0.001 s they would stay at
// 1000.
SQLULEN Statement::Block::nextSize()
{
    switch (step) {
    case Step::First:
        step = Step::Trial;
        return blocks::trial(maxSize);
    case Step::Trial:
        step = Step::Settled;
        // A trial that was not full has no time to judge by, and the size stays.
        return trialTimed ? blocks::settled(maxSize, roundTrip, trial) : size;
    case Step::Settled:
        break;
    }
    return size;
}

// Fills buffer set 0 or 1 with the next block while `meanwhile` runs. It returns the driver's code
// unchecked, SQL_NO_DATA included, so that the callers can put their position in order before they
// throw.
SQLRETURN Statement::fetchInto(int set, const std::function<void()>& meanwhile)
{
    requireSession();
    Block& b = *m_block;
    const bool first = !b.started;
    if (!first) {
        const SQLULEN size = b.nextSize();
        // The driver is told only of a change. This must come before the fetch, which reads the
        // size from the handle.
        if (size != b.size) {
            b.size = size;
            check(driver().SetStmtAttrW(m_handle, SQL_ATTR_ROW_ARRAY_SIZE,
                                        reinterpret_cast<SQLPOINTER>(b.size), 0),
                  kExecuteFailed);
        }
    }
    b.started = true;
    b.offset = SQLLEN(size_t(set) * b.setBytes);
    // Reset so that a fetch that fails without setting it counts no rows, not those of the block
    // before.
    b.fetched = 0;
    double seconds = 0;
    const SQLRETURN rc = m_connection.waiter().run(
        [this, &seconds] {
            const auto start = std::chrono::steady_clock::now();
            const SQLRETURN r = driver().Fetch(m_handle);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return r;
        },
        cancelling(), meanwhile);
    // The count is kept for each set, since `fetched` is overwritten by the next fetch while these
    // rows may still be read.
    b.rows[set] = rc == SQL_NO_DATA ? 0 : b.fetched;
    // A full block only: the last of a result is short.
    if (b.step == Block::Step::Trial && SQL_SUCCEEDED(rc) && b.fetched == b.size) {
        b.trial = {b.size, seconds};
        b.trialTimed = true;
    }
    return rc;
}

// Steps to the next row of the current set and, past its end, fetches the next block into the same
// set, which overwrites the rows just read. With 3 rows and `row` at -1, three calls give rows 0
// to 2 and the fourth fetches.
bool Statement::nextBoundRow()
{
    Block& b = *m_block;
    if (SQLULEN(++b.row) < b.rows[b.set])
        return true;
    // A fetch is already running on this handle, into the other set; a second one must not start.
    if (b.readingAhead)
        return false; // the rest comes once the next block is in
    // The row returned after the fetch is the new block's first. The old count goes before the
    // fetch, so that if it throws, used-up rows are not offered again.
    b.row = 0;
    b.rows[b.set] = 0;
    const SQLRETURN rc = fetchInto(b.set, {});
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, kExecuteFailed);
    return b.rows[b.set] > 0;
}

// Fetches into the set not in use, so `meanwhile` can go through the current rows with
// nextBoundRow() and boundValue(). Afterwards the sets change places, and pointers taken from the
// old one last until the fetch after this. Returns whether the new block has rows.
bool Statement::fetchNextBlockWhile(const std::function<void()>& meanwhile)
{
    Block& b = *m_block;
    // The first block goes into the current set, as there are no rows to keep yet; after that the
    // sets alternate.
    const int next = b.started ? 1 - b.set : b.set;
    b.readingAhead = true;
    SQLRETURN rc;
    try {
        rc = fetchInto(next, meanwhile);
    } catch (...) {
        // Left set, it would make nextBoundRow() stop at the end of every block.
        b.readingAhead = false;
        throw;
    }
    b.readingAhead = false;
    // The rows of the set read meanwhile are used up.
    b.rows[1 - next] = 0;
    // Switched before the result is checked, so that after a failure or the end of the result the
    // old rows are not read again. Row -1 makes the next nextBoundRow() stop at row 0.
    b.set = next;
    b.row = -1;
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, kExecuteFailed);
    return b.rows[next] > 0;
}

// `column` is the position in the list given to bindBlock, from 0, not the column's number in the
// result. Text is not copied: the pointer leads into the buffers and holds only until this set is
// filled again.
Statement::BoundValue Statement::boundValue(int column) const
{
    const Block& b = *m_block;
    const auto i = size_t(column);
    const char* set = b.memory.get() + size_t(b.set) * b.setBytes;
    BoundValue v;
    const SQLLEN length = reinterpret_cast<const SQLLEN*>(set + b.lengthAt[i])[b.row];
    if (length == SQL_NULL_DATA)
        return v;
    v.null = false;
    if (b.columns[i].type == ValueType::Integer) {
        v.integer = reinterpret_cast<const SQLINTEGER*>(set + b.valueAt[i])[b.row];
    } else {
        // The buffers hold the longest text a column can: none fills them.
        const size_t width = b.width[i];
        const char* value = set + b.valueAt[i] + width * size_t(b.row);
        // The length is in bytes and may exceed the buffer when the text was cut. A width of 41
        // gives at most 40 bytes. SQL_NO_TOTAL is negative, turns into a huge size_t and is
        // limited the same way.
        const size_t bytes = qMin<size_t>(size_t(length), width - 1);
        if (b.text == TextEncoding::Utf8) {
            v.utf8 = value;
            v.length = qsizetype(bytes);
        } else {
            v.text = reinterpret_cast<const char16_t*>(value);
            v.length = qsizetype(bytes / sizeof(char16_t));
        }
    }
    return v;
}

// Prepares each SQL text once and hands out the same statement afterwards. The text alone is the
// key and the connection is used only to make the statement, so one such store must serve one
// connection.
Statement& PreparedStatements::get(Connection& connection, const QString& sql)
{
    std::unique_ptr<Statement>& s = m_statements[sql];
    if (!s) {
        auto statement = std::make_unique<Statement>(connection);
        statement->prepare(sql);
        // Stored only once prepared: if that throws, the entry stays empty and the next call tries
        // again.
        s = std::move(statement);
    }
    return *s;
}

} // namespace odbc
