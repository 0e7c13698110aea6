#pragma once

// An ODBC statement handle: prepare and execute with bound parameters, read
// the result's columns and rows.

#include "core/error.h"
#include "odbc/blocksizing.h"
#include "odbc/handles.h"
#include "odbc/textencoding.h"
#include "odbc/value.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace odbc {

struct Parameter
{
    Value value;
    ValueType type = ValueType::Text; // how a null is typed for the server
};

struct ColumnInfo
{
    QString name;
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0; // characters for text columns
    bool nullable = true;
    bool updatable = true;
    QString typeName; // the server's name for the type, such as "varchar"
    ValueType valueType() const;
    // A character column of a known size that a bound buffer can hold.
    bool isBoundedText() const;
};

class Statement
{
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void prepare(const QString& sql);
    // Binds the parameters (one per "?" in order) and executes the prepared
    // statement. An UPDATE or DELETE that matches no row is not a failure.
    void execute(const QList<Parameter>& parameters = {});
    // Prepares and executes in one go.
    void execute(const QString& sql, const QList<Parameter>& parameters = {});
    // Executes `sql`, which has no parameters, without preparing it: a
    // statement other than a SELECT then costs the driver one round trip.
    void executeDirect(const QString& sql);
    // As execute() and then fetch(), in one wait on the server: a statement
    // that reads one row waits once. False when the result has no row.
    bool executeAndFetch(const QList<Parameter>& parameters = {});
    // Rows affected by the last execute, -1 when the driver cannot tell.
    qint64 rowCount();

    int columnCount();
    // The driver reads the catalogue for a result's columns the first time
    // it is asked: one wait on the server, for one column or for all.
    ColumnInfo column(int index); // 1-based
    std::vector<ColumnInfo> columns();
    bool fetch();             // false at the end of the result
    Value integer(int index); // 1-based, of the current row
    Value text(int index);
    // The server's cursor, if the driver declared one, is closed: one wait
    // on the server, which cannot be cancelled (the connection may be given
    // up instead, and is then lost).
    void closeCursor();
    // Executes, reads up to `maxRows` rows (all when negative) of columns of
    // the given types, and closes the cursor, in one wait on the server: the
    // read may be cancelled, the close cannot (see closeCursor()).
    QList<QList<Value>> readRows(const QList<Parameter>& parameters,
                                 const std::vector<ValueType>& types, qsizetype maxRows = -1);

    // Reads the result in blocks of rows into bound column buffers, the
    // driver's fastest way. Only for columns of a known, bounded size.
    struct BoundColumn
    {
        int index; // 1-based column of the result
        ValueType type;
        SQLULEN characters; // a text's length, in characters
    };
    // The bytes a column's value takes in its buffer: room for its length in
    // characters of the most UTF-16 units or UTF-8 bytes each, and the
    // driver's terminator. Never a value cut short.
    static size_t bufferBytes(const BoundColumn& column, TextEncoding text);
    // The first block holds rowsPerBlock rows; later ones grow, up to
    // maxRowsPerBlock, as far as the cost of a round trip makes it worth it:
    // a long read then takes few round trips, while the first rows still
    // come at once. The driver asks the server for as many rows as the
    // block holds.
    // Text comes as `text` says.
    void bindBlock(const std::vector<BoundColumn>& columns, TextEncoding text, SQLULEN rowsPerBlock,
                   SQLULEN maxRowsPerBlock = 0);
    SQLULEN blockRows() const; // of the block fetched last, or to fetch first
    // Moves to the next row of the block, fetching the next block when it is
    // used up; false at the end of the result.
    bool nextBoundRow();
    // Fetches the next block into a second set of buffers while `meanwhile`
    // reads the rest of the current one (nextBoundRow() then stops at its
    // end): the wait for the server and the work on the rows overlap. The
    // new block's first row comes with the next nextBoundRow(); false when
    // the result has no more rows.
    bool fetchNextBlockWhile(const std::function<void()>& meanwhile);
    // The bound column's value in the current row: null, integer, or a text
    // pointing into the buffer until the next fetch, in UTF-16 (`text`, its
    // length in units) or in UTF-8 (`utf8`, its length in bytes).
    struct BoundValue
    {
        bool null = true;
        qint32 integer = 0;
        const char16_t* text = nullptr;
        qsizetype length = 0;
        const char* utf8 = nullptr;
    };
    BoundValue boundValue(int column) const; // 0-based among the bound ones

    const QString& sql() const { return m_sql; }
    SQLHSTMT handle() const { return m_handle; }
    // How a call waiting on the server is stopped, from the waiting thread;
    // one that comes as the call ends is reported by what follows as the
    // cancel (HY008).
    std::function<void()> cancelling() const;

private:
    const Driver& driver() const { return m_connection.driver(); }
    void check(SQLRETURN rc, const QString& message);
    // A statement of a session given up is not the driver's to use any more.
    void requireSession() const;
    void bind(const QList<Parameter>& parameters);
    // What an execute does before it waits: traced, parameters bound.
    void startExecute(const QList<Parameter>& parameters);
    // Runs an execute on the waiter, timed: the session's round trip is the
    // quickest one that reached the server.
    SQLRETURN runExecute(const std::function<SQLRETURN()>& call);
    std::vector<ColumnInfo> describe(int first, int last);
    // Whether the driver may hold something of this statement on the server,
    // which freeing it or closing its cursor then waits for: a cursor it
    // declared for a SELECT, a statement it prepared there.
    bool m_mayHoldCursor = false;
    bool m_mayHoldPlan = false;
    bool m_prepared = false;

    Connection& m_connection;
    unsigned m_session; // of the connection, when the statement was made
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
    // The user asked to stop the last execute; set from the waiting thread.
    mutable std::atomic<bool> m_cancelAsked = false;
    QString m_sql;
    // Parameter buffers must live until the statement has executed.
    std::vector<std::u16string> m_texts;
    std::vector<SQLINTEGER> m_integers;
    std::vector<SQLLEN> m_indicators;

    // Two sets of buffers for a block of the largest size, in one piece:
    // the driver fills the one the bind offset points at, while the rows of
    // the other may still be read.
    struct Block
    {
        std::vector<BoundColumn> columns;
        TextEncoding text = TextEncoding::Utf16;
        std::vector<size_t> valueAt, lengthAt; // of each column, in a set
        std::vector<size_t> width;             // of a value of each column
        size_t setBytes = 0;
        std::unique_ptr<char[]> memory;
        SQLLEN offset = 0;        // the driver's bind offset: which set it fills
        SQLULEN fetched = 0;      // the driver writes here
        SQLULEN rows[2] = {0, 0}; // in each set
        int set = 0;              // the set being read
        SQLLEN row = -1;          // the current row in it
        SQLULEN size = 0, maxSize = 0;
        bool started = false; // a block has been fetched
        // The first block comes with the execute, the second is timed, and
        // every later one has the size the two give (blocksizing.h).
        enum class Step
        {
            First,
            Trial,
            Settled
        } step = Step::First;
        double roundTrip = 0; // the session's, as the read began
        bool trialTimed = false;
        blocks::Timing trial{0, 0};
        SQLULEN nextSize();
        bool readingAhead = false; // the next is being fetched
    };
    // Fetches the next block, of the size nextSize() gives, into `set`.
    SQLRETURN fetchInto(int set, const std::function<void()>& meanwhile);
    std::unique_ptr<Block> m_block;
};

// Statements prepared once and kept, by their text, while their session
// lasts: run again, the driver need not parse them again. Cleared by their
// owner when the session ends, before the disconnect frees their handles.
class PreparedStatements
{
public:
    Statement& get(Connection& connection, const QString& sql);
    void clear() { m_statements.clear(); }

private:
    std::map<QString, std::unique_ptr<Statement>> m_statements;
};

// Closes a kept statement's cursor as the scope ends, however it ends, so
// that its next run finds it closed. A failure of the connection here is
// found by what comes next.
struct ClosesCursor
{
    Statement& s;
    ~ClosesCursor()
    {
        try {
            s.closeCursor();
        } catch (const core::Error&) {
        }
    }
};

} // namespace odbc
