// One measurement per run, so that each has its own peak memory:
//   varnelo_bench WORK
// prints "seconds peak-kilobytes round-trips rows". bench/run repeats them and
// compares. Round trips are counted by the delay line bench/run --network puts
// before the server (VARNELO_BENCH_COUNTER names its counter), else -1. Rows
// are those painted on the first screen for the opening items, those read for
// the others. With VARNELO_BENCH_ROWS set, a read of every row that gets
// another count fails; VARNELO_BENCH_GRAB names a PNG file for the last
// screen an opening item painted.

#include "core/waiting.h"
#include "dataset/connection.h"
#include "dataset/listselect.h"
#include "dataset/primarykey.h"
#include "dataset/querydataset.h"
#include "dataset/search.h"
#include "dataset/sqlparameters.h"
#include "dataset/transaction.h"
#include "dbwidgets/datasource.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/dblookupcombobox.h"
#include "gui/application.h"
#include "gui/operation.h"
#include "odbc/handles.h"
#include "odbc/statement.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#ifdef VARNELO_BENCH_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

const char* kConnection = "DSN=PostgreSQL35W;UID=postgres;PWD=;";
const QString kSelect = QStringLiteral("select * from \"Cliente\"");
constexpr int kSteadySaves = 20;

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// The delay line's count of round trips, shared through its counter file.
class RoundTrips
{
public:
    RoundTrips()
    {
        const QByteArray path = qgetenv("VARNELO_BENCH_COUNTER");
        if (path.isEmpty())
            return;
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0)
            fail(QStringLiteral("cannot open the round-trip counter %1").arg(QString(path)));
        void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED)
            fail(QStringLiteral("cannot map the round-trip counter"));
        m_counter = static_cast<const std::atomic<std::uint64_t>*>(p);
    }
    long long now() const { return m_counter ? (long long)m_counter->load() : -1; }

private:
    const std::atomic<std::uint64_t>* m_counter = nullptr;
};

const RoundTrips& roundTrips()
{
    static const RoundTrips r;
    return r;
}

struct Result
{
    double seconds = 0;
    long long trips = -1;
    long long rows = -1;
};

// Seconds and round trips from start() to stop().
class Clock
{
public:
    void start()
    {
        m_trips = roundTrips().now();
        m_timer.start();
    }
    Result stop(long long rows = -1) const
    {
        Result r;
        r.seconds = m_timer.nsecsElapsed() / 1e9;
        const long long trips = roundTrips().now();
        r.trips = trips < 0 ? -1 : trips - m_trips;
        r.rows = rows;
        return r;
    }

private:
    QElapsedTimer m_timer;
    long long m_trips = -1;
};

// The median of several timed steps, with their round trips on average.
Result medianOf(std::vector<Result> steps)
{
    std::sort(steps.begin(), steps.end(),
              [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    Result r = steps[steps.size() / 2];
    long long trips = 0;
    for (const Result& s : steps)
        trips += s.trips;
    r.trips =
        steps.front().trips < 0 ? -1 : (trips + qint64(steps.size()) / 2) / qint64(steps.size());
    r.rows = qint64(steps.size());
    return r;
}

void checkAllRows(const char* what, long long rows)
{
    const QByteArray expected = qgetenv("VARNELO_BENCH_ROWS");
    if (!expected.isEmpty() && rows != expected.toLongLong())
        fail(QStringLiteral("%1 read %2 rows, the table holds %3")
                 .arg(what)
                 .arg(rows)
                 .arg(QString(expected)));
}

std::unique_ptr<odbc::Connection> rawConnection()
{
    auto c = std::make_unique<odbc::Connection>(odbc::Environment::shared());
    c->connect(kConnection, "");
    c->setAutocommit(false);
    return c;
}

// The raw driver reading the customers into bound column buffers.
struct RawRead
{
    enum class Describe
    {
        None,  // every column bound as text of a size that holds this table's values
        Sizes, // SQLDescribeColW alone, for each column's type and size
        Full   // what the dataset asks of each column (Statement::column)
    };
    SQLULEN block = 100;
    bool utf8 = false; // text bound as SQL_C_CHAR, else SQL_C_WCHAR
    Describe describe = Describe::Full;
    bool key = false;  // the primary-key query the dataset makes first
    bool all = false;  // every row, else the first block
    bool keep = false; // every row's values kept, as a program that keeps the rows must
    // A search's select, with its parameters, instead of every customer.
    std::optional<dataset::SearchFilter> filter;
    // " order by ..." after the select (and its search).
    QString orderBy;
    // Every customer's first rows read before the clock starts, as the list
    // is shown before a search: the session is as warm as the program's.
    bool listed = false;
};

// What the find items look for, among the customers bench/run generates
// ("Cliente de teste número N"; one in a hundred in "Chapecó"; CEPs
// "NNNNN-000" cycling through 99,999): a code in the middle, a name a few
// rows hold, the city of one customer in a hundred, and a CEP of a few rows,
// typed as its eight digits (so that the code is looked up too: no row has
// it).
qint32 findCode()
{
    return qMax(1, qEnvironmentVariableIntValue("VARNELO_BENCH_ROWS") / 2);
}
QString findName()
{
    return QStringLiteral("numero %1").arg(findCode() / 10 + 7);
}
QString findCep()
{
    const int rows = qMax(1, qEnvironmentVariableIntValue("VARNELO_BENCH_ROWS"));
    return QStringLiteral("%1").arg(qMax(1, qMin(rows, 99999) - 7), 5, 10, QLatin1Char('0')) +
           QStringLiteral("000");
}
QString findTyped(const QString& work)
{
    if (work.endsWith("code"))
        return QString::number(findCode());
    if (work.endsWith("city"))
        return QStringLiteral("chapeco");
    if (work.endsWith("cep"))
        return findCep();
    return findName();
}
std::optional<dataset::SearchFilter> findFilter(const QString& work)
{
    return dataset::searchFilter(findTyped(work), colunasLocalizarClientes());
}

// Reads the table's primary key the way the dataset does: its one catalogue
// query, the name bound, the rows coming with the execute.
void readKey(odbc::Connection& c)
{
    odbc::Statement keys(c);
    keys.prepare(QString::fromLatin1(dataset::primaryKeyQuery));
    for (bool row = keys.executeAndFetch({{QStringLiteral("Cliente")}}); row; row = keys.fetch())
        keys.text(1);
}

// Every row read, kept the way a program that keeps its rows at the least
// cost would: each value, with its length, appended as the driver left it
// (no conversion) to memory that grows a large chunk at a time, so that
// nothing is copied as it grows, and where each row starts.
class KeptRows
{
public:
    // Room for a row of at most `bytes`; each value is appended to it.
    void startRow(size_t bytes)
    {
        if (bytes > m_left) {
            const size_t size = std::max(kChunk, bytes);
            m_chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
            m_next = m_chunks.back().get();
            m_left = size;
        }
        m_rows.push_back(m_next);
    }
    // A null's length is SQL_NULL_DATA, with no bytes.
    void append(SQLLEN length, const char* bytes)
    {
        const auto n = qint32(length);
        std::memcpy(m_next, &n, sizeof n);
        m_next += sizeof n;
        m_left -= sizeof n;
        if (length > 0) {
            std::memcpy(m_next, bytes, size_t(length));
            m_next += length;
            m_left -= size_t(length);
        }
    }
    size_t rows() const { return m_rows.size(); }

private:
    static constexpr size_t kChunk = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> m_chunks;
    char* m_next = nullptr;
    size_t m_left = 0;
    std::vector<const char*> m_rows;
};

Result rawRead(const RawRead& r)
{
    auto c = rawConnection();
    const odbc::Driver& d = c->driver();
    if (r.listed) {
        readKey(*c);
        odbc::Statement list(*c);
        list.execute(kSelect);
        list.fetch();
    }
    Clock t;
    t.start();
    if (r.key)
        readKey(*c);
    odbc::Statement s(*c);
    SQLULEN fetched = 0;
    d.SetStmtAttrW(s.handle(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(r.block), 0);
    d.SetStmtAttrW(s.handle(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    if (r.filter) {
        const dataset::ParsedStatement select = dataset::parseParameters(
            kSelect + QStringLiteral(" where ") + r.filter->where + r.orderBy);
        QList<odbc::Parameter> values;
        for (const QString& name : select.parameters)
            values << r.filter->parameters.value(name);
        s.execute(select.sql, values);
    } else {
        s.execute(kSelect + r.orderBy);
    }
    const int columns = s.columnCount();
    std::vector<std::vector<char>> buffers(static_cast<size_t>(columns));
    std::vector<SQLLEN> widths(static_cast<size_t>(columns)); // of a value in its buffer
    std::vector<std::vector<SQLLEN>> lengths(static_cast<size_t>(columns),
                                             std::vector<SQLLEN>(r.block));
    const SQLLEN unit = r.utf8 ? 4 : 2; // bytes a character may take
    for (int i = 1; i <= columns; ++i) {
        SQLSMALLINT type = SQL_WVARCHAR;
        SQLULEN size = 128;
        if (r.describe == RawRead::Describe::Full) {
            const odbc::ColumnInfo info = s.column(i);
            type = info.sqlType;
            size = info.size;
        } else if (r.describe == RawRead::Describe::Sizes) {
            SQLWCHAR name[256];
            SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
            d.DescribeColW(s.handle(), SQLUSMALLINT(i), name, 256, &nameLength, &type, &size,
                           &digits, &nullable);
        }
        std::vector<char>& buffer = buffers[size_t(i - 1)];
        SQLRETURN rc;
        if (type == SQL_INTEGER) {
            widths[size_t(i - 1)] = sizeof(SQLINTEGER);
            buffer.resize(sizeof(SQLINTEGER) * r.block);
            rc = d.BindCol(s.handle(), SQLUSMALLINT(i), SQL_C_SLONG, buffer.data(),
                           sizeof(SQLINTEGER), lengths[size_t(i - 1)].data());
        } else {
            const SQLLEN width = (SQLLEN(size ? size : 20) + 1) * unit;
            widths[size_t(i - 1)] = width;
            buffer.resize(size_t(width) * r.block);
            rc = d.BindCol(s.handle(), SQLUSMALLINT(i), r.utf8 ? SQL_C_CHAR : SQL_C_WCHAR,
                           buffer.data(), width, lengths[size_t(i - 1)].data());
        }
        if (!SQL_SUCCEEDED(rc))
            fail(QStringLiteral("SQLBindCol failed on column %1").arg(i));
    }
    size_t rowBytes = 0; // the most a kept row takes
    for (const SQLLEN width : widths)
        rowBytes += sizeof(qint32) + size_t(width);
    KeptRows kept;
    long long rows = 0;
    for (;;) {
        const SQLRETURN rc = d.Fetch(s.handle());
        if (rc == SQL_NO_DATA)
            break;
        if (rc != SQL_SUCCESS)
            fail(QStringLiteral("SQLFetch returned %1 (truncated or failed)").arg(rc));
        rows += qint64(fetched);
        if (r.keep) {
            for (SQLULEN row = 0; row < fetched; ++row) {
                kept.startRow(rowBytes);
                for (size_t c = 0; c < size_t(columns); ++c)
                    kept.append(lengths[c][row], buffers[c].data() + size_t(widths[c]) * row);
            }
        }
        if (!r.all)
            break;
    }
    const Result result = t.stop(rows);
    if (r.keep && kept.rows() != size_t(rows))
        fail(QStringLiteral("the raw read kept %1 rows of %2").arg(kept.rows()).arg(rows));
    if (r.all)
        checkAllRows("the raw read", rows);
    else if (rows == 0)
        fail(QStringLiteral("the raw read found no rows"));
    return result;
}

// "raw-all:ROWS:utf16|utf8", or "raw-all" for blocks of 100 in UTF-16; the
// same with "raw-all-kept" keeps every row.
RawRead rawAllOf(const QString& work)
{
    RawRead r;
    r.all = true;
    r.keep = work.startsWith(QLatin1String("raw-all-kept"));
    r.describe = RawRead::Describe::Sizes;
    const QStringList parts = work.split(':');
    if (parts.size() == 3) {
        r.block = parts[1].toULongLong();
        r.utf8 = parts[2] == QLatin1String("utf8");
        if (r.block == 0 || (!r.utf8 && parts[2] != QLatin1String("utf16")))
            fail(QStringLiteral("unknown read %1").arg(work));
    } else if (parts.size() != 1) {
        fail(QStringLiteral("unknown read %1").arg(work));
    }
    return r;
}

// The statement ours runs when it opens the state list, read to its end:
// the connection has run a statement and the server knows the table.
void readStates(odbc::Connection& c)
{
    odbc::Statement s(c);
    s.execute("select * from \"Estado\"");
    while (s.fetch()) {
    }
}

// A held cursor over every customer, its first block read, as the customer
// list opened first holds it.
std::unique_ptr<odbc::Statement> holdCustomers(odbc::Connection& c)
{
    auto s = std::make_unique<odbc::Statement>(c);
    s->execute(kSelect);
    s->fetch();
    return s;
}

void deleteStates(odbc::Connection& c, qint32 from)
{
    odbc::Statement(c).execute("delete from \"Estado\" where est_cod >= ?", {{from}});
    c.commit();
}

// The driver's limit for one save: a prepared insert and its commit, on a
// connection that has read the states already. The first save prepares.
Result rawSave(bool steady, bool holding)
{
    constexpr qint32 base = 8000000;
    auto c = rawConnection();
    std::unique_ptr<odbc::Statement> customers;
    if (holding)
        customers = holdCustomers(*c);
    readStates(*c);
    odbc::Statement s(*c);
    auto save = [&](qint32 code) {
        s.execute({{code}, {QString("Bench")}, {QString("BE")}});
        c->commit();
    };
    Result result;
    Clock t;
    if (!steady) {
        t.start();
        s.prepare("insert into \"Estado\" values (?, ?, ?)");
        save(base);
        result = t.stop();
    } else {
        s.prepare("insert into \"Estado\" values (?, ?, ?)");
        save(base);
        std::vector<Result> steps;
        for (int i = 1; i <= kSteadySaves; ++i) {
            t.start();
            save(base + i);
            steps.push_back(t.stop());
        }
        result = medianOf(steps);
    }
    deleteStates(*c, base);
    return result;
}

const char* const kCustomerUpdate =
    "update \"Cliente\" set \"cli_cod\"=?,\"cli_nom\"=?,\"cli_lgd\"=?,\"cli_num\"=?,"
    "\"cli_bai\"=?,\"cli_mun\"=?,\"cli_cep\"=?,\"est_cod\"=? where (\"cli_cod\"= ?)";

// Customer 1 as the server holds it, every field, read by its key with the
// prepared select `s` (which may lock it).
QList<odbc::Value> readCustomer(odbc::Statement& s)
{
    s.execute(QList<odbc::Parameter>{{qint32(1), odbc::ValueType::Integer}});
    if (!s.fetch())
        fail(QStringLiteral("customer 1 not found"));
    QList<odbc::Value> values{s.integer(1)};
    for (int i = 2; i <= 7; ++i)
        values << s.text(i);
    values << s.integer(8);
    s.closeCursor();
    return values;
}

// The update of every field of customer 1, its município changed; the row
// must be found.
void updateCustomer(odbc::Statement& update, QList<odbc::Value>& row, const QString& municipio)
{
    row[5] = municipio;
    QList<odbc::Parameter> values;
    for (int i = 0; i < row.size(); ++i)
        values << odbc::Parameter{row[i], i == 0 || i == 7 ? odbc::ValueType::Integer
                                                           : odbc::ValueType::Text};
    values << odbc::Parameter{qint32(1)};
    update.execute(values);
    if (update.rowCount() != 1)
        fail(QStringLiteral("the update found no customer 1"));
}

// A customer changed and saved as the program saves it, the raw way: the row
// read and locked by its key and compared with the row as read before, the
// update of every field, the commit; while a cursor over every customer is
// held, as the list holds one. The second save is timed, so that neither
// pays for the held cursor's first commit.
Result rawUpdate()
{
    auto c = rawConnection();
    auto customers = holdCustomers(*c);
    odbc::Statement check(*c), update(*c);
    check.prepare("select \"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\",\"cli_bai\","
                  "\"cli_mun\",\"cli_cep\",\"est_cod\" from \"Cliente\" where (\"cli_cod\"= ?) "
                  "for update");
    update.prepare(kCustomerUpdate);
    QList<odbc::Value> row = readCustomer(check); // as the list read it
    auto save = [&](const QString& municipio) {
        if (readCustomer(check) != row)
            fail(QStringLiteral("raw-update: customer 1 was changed meanwhile"));
        updateCustomer(update, row, municipio);
        c->commit();
    };
    save(QStringLiteral("Raw 1"));
    Clock t;
    t.start();
    save(QStringLiteral("Raw 2"));
    return t.stop();
}

// A new customer inserted and committed the raw way, every field bound,
// while a cursor over every customer is held, as the list holds one: the
// median of the inserts after the first, as ours-customer-insert's. With
// `asked`, the program's question before it, sent the raw way: the same read
// of the customers of that name (none found), kept prepared; what any client
// that asks before it inserts pays at the least.
Result rawCustomerInsert(bool asked)
{
    const qint32 base = asked ? 9700000 : 9600000;
    auto c = rawConnection();
    auto customers = holdCustomers(*c);
    const dataset::ParsedStatement question =
        TdmlPrincipal::consultaMesmoNome(dataset::Folding::Accents);
    odbc::Statement check(*c), insert(*c);
    if (asked)
        check.prepare(question.sql);
    insert.prepare("insert into \"Cliente\" (\"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\","
                   "\"cli_bai\",\"cli_mun\",\"cli_cep\",\"est_cod\") values (?,?,?,?,?,?,?,?)");
    auto save = [&](qint32 code) {
        const QString name = QStringLiteral("Cliente novo %1").arg(code);
        if (asked) {
            QList<odbc::Parameter> parameters;
            for (const QString& p : question.parameters)
                parameters << (p == u"nome" ? odbc::Parameter{name, odbc::ValueType::Text}
                                            : odbc::Parameter{code, odbc::ValueType::Integer});
            check.execute(parameters);
            if (!check.fetch() || !odbc::isNull(check.text(3)))
                fail(QStringLiteral("raw-customer-insert-checked found a name"));
            check.closeCursor();
        }
        insert.execute({{code},
                        {name},
                        {QStringLiteral("Rua Nova")},
                        {QStringLiteral("10")},
                        {QStringLiteral("Centro")},
                        {QStringLiteral("Chapecó")},
                        {QStringLiteral("89801-000")},
                        {qint32(35)}});
        c->commit();
    };
    save(base);
    Clock t;
    std::vector<Result> steps;
    for (int i = 1; i <= kSteadySaves; ++i) {
        t.start();
        save(base + i);
        steps.push_back(t.stop());
    }
    const Result result = medianOf(steps);
    odbc::Statement(*c).execute("delete from \"Cliente\" where cli_cod >= ?", {{base}});
    c->commit();
    return result;
}

// The update and commit of rawUpdate() without the check: the prepared
// update of every field and the commit, the row's values read before; the
// least a save sends.
Result rawUpdateBare()
{
    auto c = rawConnection();
    auto customers = holdCustomers(*c);
    odbc::Statement read(*c), update(*c);
    read.prepare("select \"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\",\"cli_bai\","
                 "\"cli_mun\",\"cli_cep\",\"est_cod\" from \"Cliente\" where (\"cli_cod\"= ?)");
    update.prepare(kCustomerUpdate);
    QList<odbc::Value> row = readCustomer(read);
    auto save = [&](const QString& municipio) {
        updateCustomer(update, row, municipio);
        c->commit();
    };
    save(QStringLiteral("Bare 1"));
    Clock t;
    t.start();
    save(QStringLiteral("Bare 2"));
    return t.stop();
}

// The first commit while a cursor over every customer is held open.
Result rawHeldCommit()
{
    auto c = rawConnection();
    auto cursor = holdCustomers(*c);
    Clock t;
    t.start();
    c->commit();
    return t.stop();
}

#ifdef VARNELO_BENCH_LIBPQ
// The floor of moving the rows: COPY of the same select through libpq, as
// psql's \copy does, on a connection made before the clock.
Result copyAll()
{
    PGconn* c = PQconnectdb("");
    if (PQstatus(c) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(c));
        PQfinish(c);
        fail(QStringLiteral("libpq: %1").arg(message));
    }
    Clock t;
    t.start();
    PGresult* r = PQexec(c, "copy (select * from \"Cliente\") to stdout");
    if (PQresultStatus(r) != PGRES_COPY_OUT)
        fail(QStringLiteral("COPY: %1").arg(QString::fromUtf8(PQerrorMessage(c))));
    PQclear(r);
    long long rows = 0;
    char* line = nullptr;
    int n;
    while ((n = PQgetCopyData(c, &line, 0)) > 0) {
        ++rows;
        PQfreemem(line);
    }
    r = PQgetResult(c);
    const bool done = n == -1 && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    const Result result = t.stop(rows);
    if (!done)
        fail(QStringLiteral("COPY: %1").arg(QString::fromUtf8(PQerrorMessage(c))));
    PQfinish(c);
    checkAllRows("the COPY", rows);
    return result;
}
#else
Result copyAll()
{
    fail(QStringLiteral("built without libpq (libpq-dev)"));
}
#endif

// The program's main window, shown and painted before the clock: a list
// window opens inside it, as a maximized sub-window of its MDI area, as the
// program shows one, and paints into the window's image already made. (A
// view shown as a new top-level window would first make and fault in an
// image of its own, about 9 ms on the benchmark's machine, which opening a
// list in the program never pays.) The area is 800×600.
class Desk
{
public:
    Desk()
    {
        m_area = new QMdiArea;
        m_window.setCentralWidget(m_area);
        m_window.resize(800, 600);
    }
    static Desk& get();

    // `view` in a sub-window of its own, not yet shown; deleting the
    // sub-window deletes the view.
    QMdiSubWindow* add(QWidget* view)
    {
        auto* sub = new QMdiSubWindow;
        sub->setAttribute(Qt::WA_DeleteOnClose, false);
        sub->setWidget(view);
        m_area->addSubWindow(sub);
        return sub;
    }

    // The first paint of a process loads fonts and styles: done before the
    // clock starts, in the window itself, which stays on screen.
    void warmUp()
    {
        if (m_warm)
            return;
        m_warm = true;
        QStandardItemModel model(30, 8);
        for (int c = 0; c < 8; ++c) {
            model.setHeaderData(c, Qt::Horizontal, QStringLiteral("col_%1 Código").arg(c));
            for (int r = 0; r < 30; ++r)
                model.setData(model.index(r, c), QStringLiteral("Município %1 ção").arg(r));
        }
        auto* warm = new QTableView;
        warm->setModel(&model);
        std::unique_ptr<QMdiSubWindow> sub(add(warm));
        m_window.show();
        sub->showMaximized();
        QCoreApplication::processEvents();
        m_window.grab();
    }

private:
    QMainWindow m_window;
    QMdiArea* m_area = nullptr;
    bool m_warm = false;
};

Desk* g_desk = nullptr; // main's

Desk& Desk::get()
{
    return *g_desk;
}

void warmUpPainting()
{
    Desk::get().warmUp();
}

// The screen an item timed, for VARNELO_BENCH_GRAB (a paint of its own,
// inside the clock: for looking, not for measuring).
QPixmap& lastScreen()
{
    static QPixmap p;
    return p;
}

// Watches the paints of a view: whether one showed rows down to the bottom
// edge, or every row when there are fewer.
class ScreenWatch : public QObject
{
public:
    explicit ScreenWatch(QTableView& view) : m_view(view)
    {
        view.viewport()->installEventFilter(this);
    }
    bool full() const
    {
        return m_view.rowAt(m_view.viewport()->height() - 1) >= 0 ||
               !m_view.model()->canFetchMore({});
    }
    int paints = 0;
    bool paintedFull = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            paintedFull = paintedFull || full();
        }
        return false;
    }

private:
    QTableView& m_view;
};

// Runs the event loop until `done`; a view that has what it needs but no paint
// pending is asked for one (it merges with one already pending).
template <typename Done> void runEventsUntil(QTableView& view, const ScreenWatch& watch, Done done)
{
    QTimer guard; // wakes the loop to give up
    guard.setSingleShot(true);
    guard.start(120000);
    while (!done()) {
        if (!guard.isActive())
            fail(QStringLiteral("the view never painted a full screen"));
        if (watch.full())
            view.viewport()->update();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (qEnvironmentVariableIsSet("VARNELO_BENCH_GRAB"))
        lastScreen() = view.grab();
}

// Shows the view and runs the event loop until it has painted a full screen,
// as the user first sees it; returns the rows on screen.
int paintScreen(QTableView& view)
{
    ScreenWatch watch(view);
    view.show();
    if (auto* sub = qobject_cast<QMdiSubWindow*>(view.parentWidget()))
        sub->showMaximized(); // as the program shows a list window
    runEventsUntil(view, watch, [&] { return watch.paintedFull; });
    const int top = std::max(0, view.rowAt(0));
    const int bottom = view.rowAt(view.viewport()->height() - 1);
    return (bottom >= 0 ? bottom + 1 : view.model()->rowCount()) - top;
}

// Runs the event loop until the view has painted what changed.
void paintAgain(QTableView& view)
{
    ScreenWatch watch(view);
    view.viewport()->update();
    runEventsUntil(view, watch, [&] { return watch.paints > 0; });
}

// The QtSql peer: QSqlTableModel over the QODBC driver in a QTableView.
Result peer(bool all)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QODBC");
    db.setDatabaseName(QStringLiteral("PostgreSQL35W"));
    db.setUserName(QStringLiteral("postgres"));
    if (!db.open())
        fail(QStringLiteral("QODBC: %1").arg(db.lastError().text()));
    warmUpPainting();
    Clock t;
    t.start();
    QSqlTableModel model;
    model.setTable("\"Cliente\"");
    if (!model.select())
        fail(QStringLiteral("QODBC select: %1").arg(model.lastError().text()));
    auto* shown = new QTableView;
    const std::unique_ptr<QMdiSubWindow> sub(Desk::get().add(shown));
    QTableView& view = *shown;
    view.setModel(&model);
    long long rows = paintScreen(view);
    if (all) {
        while (model.canFetchMore())
            model.fetchMore();
        view.scrollToBottom();
        paintAgain(view);
        rows = model.rowCount();
    }
    const Result result = t.stop(rows);
    if (all)
        checkAllRows("the QtSql peer", rows);
    return result;
}

// The program's own data module, on the benchmark's data source.
struct Ours
{
    TdmlPrincipal dm;
    Ours()
    {
        dm.pqcODBCVarnelo.setSettingsSource([] { return dataset::ConnectionSettings{}; });
        dm.pqcODBCVarnelo.open(); // connected before the clock starts, as the others are
    }
    void saveState(qint32 code)
    {
        dm.qryEstado.append();
        dm.qryEstado.field(0)->setValue(code);
        dm.qryEstado.field(1)->setValue(QString("Bench"));
        dm.qryEstado.field(2)->setValue(QString("BE"));
        dm.qryEstado.post();
    }
    void deleteStates(qint32 from)
    {
        if (dm.qryEstado.isActive() &&
            dm.qryEstado.state() == dataset::QueryDataset::State::Browse) {
            odbc::Statement(dm.pqcODBCVarnelo.handle())
                .execute("delete from \"Estado\" where est_cod >= ?", {{from}});
            dm.trsGeral.commitRetaining();
        }
    }
};

// The customer list: a grid over the customers, made inside the clock.
// The customer list window's grid, in a sub-window of the desk.
struct CustomerList
{
    std::unique_ptr<QMdiSubWindow> window;
    dbwidgets::DBGrid& grid;
    CustomerList() : window(Desk::get().add(new dbwidgets::DBGrid)), grid(*gridOf(*window))
    {
        grid.setDataSource(QStringLiteral("dmlPrincipal.dsCliente"));
    }
    static dbwidgets::DBGrid* gridOf(QMdiSubWindow& w)
    {
        return static_cast<dbwidgets::DBGrid*>(w.widget());
    }
};

Result ours(const QString& work)
{
    constexpr qint32 base = 9000000;
    Ours o;
    warmUpPainting();
    dataset::QueryDataset& clientes = o.dm.qryCliente;
    Clock t;
    Result result;
    if (work == "ours-save" || work == "ours-save-steady") {
        o.dm.qryEstado.open();
        if (work == "ours-save") {
            t.start();
            o.saveState(base);
            result = t.stop();
        } else {
            o.saveState(base);
            std::vector<Result> steps;
            for (int i = 1; i <= kSteadySaves; ++i) {
                t.start();
                o.saveState(base + i);
                steps.push_back(t.stop());
            }
            result = medianOf(steps);
        }
    } else if (work == "ours-update") {
        // The first customer changed and saved (its check, the update, the
        // commit), the list shown; the second save is timed, as raw-update's.
        CustomerList list;
        clientes.open();
        paintScreen(list.grid);
        auto save = [&](const QString& municipio) {
            clientes.first();
            clientes.edit();
            clientes.findField(QStringLiteral("cli_mun"))->setValue(municipio);
            clientes.post();
        };
        save(QStringLiteral("Ours 1"));
        t.start();
        save(QStringLiteral("Ours 2"));
        result = t.stop();
        if (clientes.pendingCount() != 0)
            fail(QStringLiteral("ours-update left its change pending"));
    } else if (work == "ours-customer-insert") {
        // A new customer saved as the dialog saves it: the question about a
        // name already stored (asked of the server, none found), the insert,
        // the commit; the list shown. The median of the saves after the
        // first, whose Novo read every row.
        constexpr qint32 first = 9500000;
        CustomerList list;
        clientes.open();
        paintScreen(list.grid);
        std::vector<Result> steps;
        auto save = [&](qint32 code, bool timed) {
            clientes.append();
            const QStringList values = {QStringLiteral("Cliente novo %1").arg(code),
                                        QStringLiteral("Rua Nova"),
                                        QStringLiteral("10"),
                                        QStringLiteral("Centro"),
                                        QStringLiteral("Chapecó"),
                                        QStringLiteral("89801-000")};
            clientes.field(0)->setValue(code);
            for (int i = 0; i < values.size(); ++i)
                clientes.field(i + 1)->setValue(values[i]);
            clientes.field(7)->setValue(qint32(35));
            if (timed)
                t.start();
            if (!o.dm.gravarCliente())
                fail(QStringLiteral("ours-customer-insert was asked about a name"));
            if (timed)
                steps.push_back(t.stop());
        };
        save(first, false);
        for (int i = 1; i <= kSteadySaves; ++i)
            save(first + i, true);
        result = medianOf(steps);
        if (clientes.pendingCount() != 0)
            fail(QStringLiteral("ours-customer-insert left its change pending"));
        odbc::Statement(o.dm.pqcODBCVarnelo.handle())
            .execute("delete from \"Cliente\" where cli_cod >= ?", {{first}});
        o.dm.trsGeral.commitRetaining();
    } else if (work == "ours-find-code" || work == "ours-find-name" || work == "ours-find-city" ||
               work == "ours-find-cep") {
        // "Localizar": the list shown, then a search, until its rows are
        // painted (the pause in typing before it is the program's choice).
        CustomerList list;
        clientes.open();
        paintScreen(list.grid);
        const QString typed = findTyped(work);
        t.start();
        o.dm.localizarClientes(typed);
        result = t.stop(paintScreen(list.grid));
        if (result.rows == 0)
            fail(QStringLiteral("%1 found nothing").arg(work));
    } else if (work == "ours-refresh") {
        // "Atualizar": the list shown, then closed and opened again.
        CustomerList list;
        clientes.open();
        paintScreen(list.grid);
        t.start();
        clientes.close();
        clientes.open();
        result = t.stop(paintScreen(list.grid));
    } else {
        t.start();
        CustomerList list;
        clientes.open();
        long long rows = paintScreen(list.grid);
        if (work == "ours-all") {
            clientes.last();
            paintAgain(list.grid);
            rows = clientes.rowCount();
        } else if (work == "ours-novo") {
            clientes.append();
            paintAgain(list.grid);
            rows = clientes.rowCount() - 1;
        } else if (work == "ours-first-save") {
            o.dm.qryEstado.open();
            t.start();
            o.saveState(base);
        } else if (work != "ours-open") {
            fail(QStringLiteral("unknown work %1").arg(work));
        }
        result = t.stop(rows);
        if (work == "ours-all" || work == "ours-novo")
            checkAllRows(qPrintable(work), rows);
    }
    o.deleteStates(base);
    return result;
}

// A click on the title of the customers' name or município column
// ("ours-sort-name", "raw-sort-city"): the column it sorts by, and the order
// the program sends for it.
QString sortedColumn(const QString& work)
{
    return work.endsWith("city") ? QStringLiteral("cli_mun") : QStringLiteral("cli_nom");
}
QString sortedOrderBy(const QString& work)
{
    return dataset::orderByClause(
        dataset::sortedBy({}, sortedColumn(work), {QStringLiteral("cli_cod")}));
}

// The list shown, then a click on a column's title, until the sorted rows
// are painted: as "Localizar" is measured.
Result oursSorted(const QString& work)
{
    Ours o;
    warmUpPainting();
    dataset::QueryDataset& clientes = o.dm.qryCliente;
    CustomerList list;
    clientes.open();
    paintScreen(list.grid);
    const int field = clientes.findField(sortedColumn(work))->index();
    Clock t;
    t.start();
    o.dm.ordenarClientes(field);
    const Result result = t.stop(paintScreen(list.grid));
    if (!clientes.selectSql().endsWith(sortedOrderBy(work)) || result.rows == 0)
        fail(QStringLiteral("%1 did not list the customers sorted: %2")
                 .arg(work, clientes.selectSql()));
    return result;
}

// Cost growth with many listed and pending rows: posting a change to each of
// the listed states, cancelling them all, and the lookup box's rebuild after
// one change. The table holds the states bench/run put there.
Result changes(const QString& work)
{
    Ours o;
    dataset::QueryDataset& estados = o.dm.qryEstado;
    estados.afterPost = nullptr; // everything stays pending
    o.dm.qryCliente.open();
    estados.open();
    estados.fetchAll();
    const int rows = estados.rowCount();
    auto editAll = [&] {
        for (int r = 0; r < rows; ++r) {
            estados.setCurrentRow(r);
            estados.edit();
            estados.field(1)->setValue(QStringLiteral("Estado alterado %1").arg(r));
            estados.post();
        }
    };
    Clock t;
    if (work == "ours-log") {
        t.start();
        editAll();
    } else if (work == "ours-cancel") {
        editAll();
        t.start();
        estados.cancelUpdates();
    } else {
        dbwidgets::DBLookupComboBox box;
        box.setDataSource("dmlPrincipal.dsCliente");
        box.setDataField("est_cod");
        box.setListSource("dmlPrincipal.dsEstadoLista");
        box.setKeyField("est_cod");
        box.setListField("est_nom");
        box.show();
        QCoreApplication::processEvents();
        t.start();
        estados.first();
        estados.edit();
        estados.field(1)->setValue(QStringLiteral("Estado alterado"));
        estados.post();
        QCoreApplication::processEvents();
    }
    const Result result = t.stop(rows);
    std::fprintf(stderr, "%s: %d states, %d pending\n", qPrintable(work), rows,
                 estados.pendingCount());
    return result;
}

Result startup()
{
    Clock t;
    t.start();
    createObjects();
    frmPrincipal->show(); // opens the connection and both datasets
    frmPrincipal->grab();
    const Result result = t.stop();
    frmPrincipal->close();
    destroyObjects();
    return result;
}

Result run(const QString& work)
{
    if (work == "raw-open")
        return rawRead({});
    if (work == "raw-open-key")
        return rawRead({.key = true});
    if (work == "raw-open-describe")
        return rawRead({.describe = RawRead::Describe::Sizes});
    if (work == "raw-open-bare")
        return rawRead({.describe = RawRead::Describe::None});
    if (work == "raw-find-code" || work == "raw-find-name" || work == "raw-find-city" ||
        work == "raw-find-cep")
        return rawRead({.key = true, .filter = findFilter(work), .listed = true});
    if (work == "raw-sort-name" || work == "raw-sort-city")
        return rawRead({.key = true, .orderBy = sortedOrderBy(work)});
    if (work == "ours-sort-name" || work == "ours-sort-city")
        return oursSorted(work);
    if (work == "raw-all" || work.startsWith("raw-all:") || work == "raw-all-kept" ||
        work.startsWith("raw-all-kept:"))
        return rawRead(rawAllOf(work));
    if (work == "raw-save")
        return rawSave(false, false);
    if (work == "raw-save-steady")
        return rawSave(true, false);
    if (work == "raw-save-held")
        return rawSave(false, true);
    if (work == "raw-held-commit")
        return rawHeldCommit();
    if (work == "raw-update")
        return rawUpdate();
    if (work == "raw-update-bare")
        return rawUpdateBare();
    if (work == "raw-customer-insert" || work == "raw-customer-insert-checked")
        return rawCustomerInsert(work.endsWith("checked"));
    if (work == "copy-all")
        return copyAll();
    if (work == "peer-open")
        return peer(false);
    if (work == "peer-all")
        return peer(true);
    if (work == "startup")
        return startup();
    if (work == "ours-log" || work == "ours-cancel" || work == "ours-lookup")
        return changes(work);
    if (work.startsWith("ours-"))
        return ours(work);
    std::fprintf(
        stderr,
        "usage: varnelo_bench "
        "raw-open|raw-open-key|raw-open-describe|raw-open-bare|raw-all[:ROWS:utf16|utf8]|"
        "raw-all-kept[:ROWS:utf16|utf8]|raw-update-bare|"
        "raw-save|raw-save-steady|raw-save-held|raw-held-commit|copy-all|peer-open|"
        "peer-all|ours-open|ours-all|ours-novo|ours-refresh|ours-save|raw-find-code|"
        "raw-find-name|raw-find-city|raw-find-cep|ours-find-code|ours-find-name|"
        "ours-find-city|ours-find-cep|ours-update|raw-update|"
        "raw-sort-name|raw-sort-city|ours-sort-name|ours-sort-city|"
        "ours-save-steady|ours-first-save|ours-log|ours-cancel|ours-lookup|raw-customer-insert|"
        "raw-customer-insert-checked|"
        "ours-customer-insert|startup\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gui::Application app(argc, argv);
    Desk desk;
    g_desk = &desk;
    const QString work = argc > 1 ? QString(argv[1]) : QString();
    if (work.startsWith("ours-") || work == "startup")
        core::installWaitHost(&gui::operations()); // as the program runs
    Result r;
    try {
        r = run(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(work), e.what());
        return 1;
    }
    const QString grab = qEnvironmentVariable("VARNELO_BENCH_GRAB");
    if (!grab.isEmpty() && !lastScreen().isNull())
        lastScreen().save(grab);
    std::printf("%.6f %ld %lld %lld\n", r.seconds, peakKilobytes(), r.trips, r.rows);
    return 0;
}
