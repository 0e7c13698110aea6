// One measurement per run, so that each has its own peak memory:
//   varnelo_bench WORK
// prints "seconds peak-kilobytes". bench/run repeats them and compares.

#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/transaction.h"
#include "dbwidgets/busyfeedback.h"
#include "dbwidgets/datasource.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/dblookupcombobox.h"
#include "gui/application.h"
#include "odbc/handles.h"
#include "odbc/statement.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QStandardItemModel>
#include <QTableView>
#include <cstdio>
#include <sys/resource.h>

namespace {

const char* kConnection = "DSN=PostgreSQL35W;UID=postgres;PWD=;";

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The driver's own limit: a select read in blocks of 100 rows into bound columns.
double rawRead(bool all, bool readKey = false)
{
    odbc::Connection c(odbc::Environment::shared());
    c.connect(kConnection, "");
    c.setAutocommit(false);
    QElapsedTimer t;
    t.start();
    if (readKey) {
        // The catalogue calls an updatable view of a table makes for its key.
        odbc::Statement keys(c);
        keys.primaryKeys("Cliente");
        while (keys.fetch()) {
        }
        odbc::Statement indexes(c);
        indexes.uniqueIndexes("Cliente");
        while (indexes.fetch()) {
        }
    }
    odbc::Statement s(c);
    const odbc::Driver& d = c.driver();
    constexpr SQLULEN block = 100;
    d.SetStmtAttrW(s.handle(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0);
    SQLULEN fetched = 0;
    d.SetStmtAttrW(s.handle(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    s.execute("select * from \"Cliente\"");
    const int columns = s.columnCount();
    std::vector<std::vector<char16_t>> buffers(static_cast<size_t>(columns));
    std::vector<std::vector<SQLLEN>> lengths(static_cast<size_t>(columns),
                                             std::vector<SQLLEN>(block));
    std::vector<SQLLEN> widths(static_cast<size_t>(columns));
    for (int c = 1; c <= columns; ++c) {
        const odbc::ColumnInfo info = s.column(c);
        widths[size_t(c - 1)] = SQLLEN((info.size ? info.size : 20) + 1) * 2;
        buffers[size_t(c - 1)].resize(size_t(widths[size_t(c - 1)] / 2) * block);
        d.BindCol(s.handle(), SQLUSMALLINT(c), SQL_C_WCHAR, buffers[size_t(c - 1)].data(),
                  widths[size_t(c - 1)], lengths[size_t(c - 1)].data());
    }
    qint64 rows = 0;
    while (SQL_SUCCEEDED(d.Fetch(s.handle()))) {
        rows += qint64(fetched);
        if (!all && rows >= 10)
            break;
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    std::fprintf(stderr, "raw: %lld rows\n", static_cast<long long>(rows));
    return seconds;
}

// The driver's limit for one save: a prepared insert and its commit.
double rawSave()
{
    odbc::Connection c(odbc::Environment::shared());
    c.connect(kConnection, "");
    c.setAutocommit(false);
    odbc::Statement s(c);
    s.prepare("insert into \"Estado\" values (?, ?, ?)");
    QElapsedTimer t;
    t.start();
    s.execute({{qint32(990)}, {QString("Bench")}, {QString("BE")}});
    c.commit();
    const double seconds = t.nsecsElapsed() / 1e9;
    odbc::Statement(c).execute("delete from \"Estado\" where est_cod = 990");
    c.commit();
    return seconds;
}

// The first commit while a cursor over every customer is held open.
double rawHeldCommit()
{
    odbc::Connection c(odbc::Environment::shared());
    c.connect(kConnection, "");
    c.setAutocommit(false);
    odbc::Statement cursor(c);
    cursor.execute("select * from \"Cliente\"");
    cursor.fetch();
    QElapsedTimer t;
    t.start();
    c.commit();
    return t.nsecsElapsed() / 1e9;
}

// The QtSql peer: QSqlTableModel over the QODBC driver in a QTableView.
// The first paint of a process loads fonts and styles: done before the clock starts.
void warmUpPainting()
{
    QStandardItemModel model(30, 8);
    for (int c = 0; c < 8; ++c) {
        model.setHeaderData(c, Qt::Horizontal, QStringLiteral("col_%1 Código").arg(c));
        for (int r = 0; r < 30; ++r)
            model.setData(model.index(r, c), QStringLiteral("Município %1 ção").arg(r));
    }
    QTableView warm;
    warm.setModel(&model);
    warm.resize(800, 600);
    warm.show();
    warm.grab();
}

double peer(bool all)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QODBC");
    db.setDatabaseName(QStringLiteral("PostgreSQL35W"));
    db.setUserName(QStringLiteral("postgres"));
    if (!db.open()) {
        std::fprintf(stderr, "QODBC: %s\n", qPrintable(db.lastError().text()));
        return -1;
    }
    warmUpPainting();
    QElapsedTimer t;
    t.start();
    QSqlTableModel model;
    model.setTable("\"Cliente\"");
    model.select();
    QTableView view;
    view.resize(800, 600);
    view.setModel(&model);
    view.show();
    view.grab();
    if (all) {
        while (model.canFetchMore())
            model.fetchMore();
        view.scrollToBottom();
        view.grab();
    }
    return t.nsecsElapsed() / 1e9;
}

struct Ours
{
    dataset::Connection connection;
    dataset::Transaction transaction{&connection};
    dataset::QueryDataset qryCliente{"qryCliente"};
    dataset::QueryDataset qryEstado{"qryEstado"};
    dbwidgets::DataSource source{"bench.dsCliente"};
    Ours()
    {
        setUpClienteDataset(qryCliente);
        setUpEstadoDataset(qryEstado);
        for (dataset::QueryDataset* q : {&qryCliente, &qryEstado}) {
            q->setConnection(&connection);
            q->afterPost = [this](dataset::QueryDataset& d) {
                d.applyUpdates();
                transaction.commitRetaining();
            };
        }
        source.setDataset(&qryCliente);
    }
    void saveState()
    {
        qryEstado.append();
        qryEstado.field(0)->setValue(qint32(991));
        qryEstado.field(1)->setValue(QString("Bench"));
        qryEstado.field(2)->setValue(QString("BE"));
        qryEstado.post();
    }
};

double ours(const QString& work)
{
    Ours o;
    dbwidgets::DBGrid grid;
    grid.resize(800, 600);
    grid.setDataSource("bench.dsCliente");
    o.connection.open(); // connected before the clock starts, as the others are
    warmUpPainting();
    QElapsedTimer t;
    t.start();
    if (work == "ours-save") {
        o.qryEstado.open();
        t.restart();
        o.saveState();
    } else {
        o.qryCliente.open();
        grid.show();
        grid.grab();
        if (work == "ours-all") {
            o.qryCliente.last();
            grid.grab();
        } else if (work == "ours-novo") {
            o.qryCliente.append();
            grid.grab();
        } else if (work == "ours-first-save") {
            o.qryEstado.open();
            t.restart();
            o.saveState();
        }
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    if (o.qryEstado.isActive() && o.qryEstado.state() == dataset::QueryDataset::State::Browse) {
        odbc::Statement(o.connection.handle())
            .execute("delete from \"Estado\" where est_cod = 991");
        o.transaction.commitRetaining();
    }
    return seconds;
}

// Cost growth with many listed and pending rows: posting a change to each of
// the listed states, cancelling them all, and the lookup box's rebuild after
// one change. The table holds the states bench/run put there.
double changes(const QString& work)
{
    Ours o;
    o.qryEstado.afterPost = nullptr; // everything stays pending
    dbwidgets::DataSource states{"bench.dsEstado"};
    states.setDataset(&o.qryEstado);
    o.qryCliente.open();
    o.qryEstado.open();
    o.qryEstado.fetchAll();
    const int rows = o.qryEstado.rowCount();
    auto editAll = [&] {
        for (int r = 0; r < rows; ++r) {
            o.qryEstado.setCurrentRow(r);
            o.qryEstado.edit();
            o.qryEstado.field(1)->setValue(QStringLiteral("Estado alterado %1").arg(r));
            o.qryEstado.post();
        }
    };
    QElapsedTimer t;
    if (work == "ours-log") {
        t.start();
        editAll();
    } else if (work == "ours-cancel") {
        editAll();
        t.start();
        o.qryEstado.cancelUpdates();
    } else {
        dbwidgets::DBLookupComboBox box;
        box.setDataSource("bench.dsCliente");
        box.setDataField("est_cod");
        box.setListSource("bench.dsEstado");
        box.setKeyField("est_cod");
        box.setListField("est_nom");
        box.show();
        QCoreApplication::processEvents();
        t.start();
        o.qryEstado.first();
        o.qryEstado.edit();
        o.qryEstado.field(1)->setValue(QStringLiteral("Estado alterado"));
        o.qryEstado.post();
        QCoreApplication::processEvents();
    }
    std::fprintf(stderr, "%s: %d states, %d pending\n", qPrintable(work), rows,
                 o.qryEstado.pendingCount());
    return t.nsecsElapsed() / 1e9;
}

double startup()
{
    QElapsedTimer t;
    t.start();
    createObjects();
    frmPrincipal->show(); // opens the connection and both datasets
    frmPrincipal->grab();
    const double seconds = t.nsecsElapsed() / 1e9;
    frmPrincipal->close();
    destroyObjects();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gui::Application app(argc, argv);
    const QString work = argc > 1 ? QString(argv[1]) : QString();
    if (work.startsWith("ours-") || work == "startup")
        dbwidgets::installBusyFeedback(); // as the program runs
    double seconds = -1;
    try {
        if (work == "raw-open")
            seconds = rawRead(false);
        else if (work == "raw-open-key")
            seconds = rawRead(false, true);
        else if (work == "raw-all")
            seconds = rawRead(true);
        else if (work == "raw-save")
            seconds = rawSave();
        else if (work == "raw-held-commit")
            seconds = rawHeldCommit();
        else if (work == "peer-open")
            seconds = peer(false);
        else if (work == "peer-all")
            seconds = peer(true);
        else if (work == "startup")
            seconds = startup();
        else if (work == "ours-log" || work == "ours-cancel" || work == "ours-lookup")
            seconds = changes(work);
        else if (work.startsWith("ours-"))
            seconds = ours(work);
        else {
            std::fprintf(stderr, "usage: varnelo_bench raw-open|raw-open-key|raw-all|raw-save|"
                                 "raw-held-commit|peer-open|peer-all|ours-open|ours-all|"
                                 "ours-novo|ours-save|ours-first-save|ours-log|ours-cancel|"
                                 "ours-lookup|startup\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%.6f %ld\n", seconds, peakKilobytes());
    return 0;
}
