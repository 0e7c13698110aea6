// The program through PgBouncer in front of a cluster of the test's own: in
// session mode (server_reset_query = DISCARD ALL) everything works, and a
// server connection handed from one clerk to the next carries nothing of the
// first; in transaction mode a save is refused before anything is sent.

#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dbwidgets/dbedit.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/searchbox.h"
#include "gui/waitbox.h"
#include "support/heldtransaction.h"
#include "support/messagerecorder.h"
#include "support/pooler.h"
#include "support/privatecluster.h"
#include "support/programhost.h"
#include "support/programrun.h"
#include "support/registerdatasets.h"
#include "support/testdatabase.h"
#include "support/windowdriver.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/principal.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using testsupport::child;
using testsupport::messageOf;
using testsupport::ModalWatch;
using testsupport::Pooler;
using testsupport::psql;
using testsupport::type;
using testsupport::whenModal;

namespace {

const char* const kNotSessionMode = "não está em modo de sessão";

QString states()
{
    return psql("select string_agg(concat_ws(':', est_cod, est_nom), ',' order by est_cod) from "
                "\"Estado\"");
}

QString customer(int code)
{
    return psql(QString("select concat_ws('|', cli_nom, cli_bai, cli_mun) from \"Cliente\" where "
                        "cli_cod = %1")
                    .arg(code));
}

// What one connection's own session answers, as a text.
QString ask(dataset::Connection& connection, const QString& sql)
{
    odbc::Statement s(connection.handle());
    s.executeDirect(sql);
    const odbc::Value v = s.fetch() ? s.text(1) : odbc::Value();
    s.closeCursor();
    return odbc::isNull(v) ? QString() : std::get<QString>(v);
}

// A cluster of the test's own with the register's rows, and the pooler
// before it; the data source points at the pooler.
class PoolerTest : public ::testing::Test
{
protected:
    void startPooler(Pooler::Options options)
    {
        cluster = std::make_unique<testsupport::PrivateCluster>();
        psql("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL'); "
             "insert into \"Cliente\" (cli_cod, cli_nom, cli_bai, cli_mun, est_cod) "
             "select g, 'Cliente ' || g, 'Centro', 'Santos', 12 from generate_series(1, 1500) g");
        pooler = std::make_unique<Pooler>(*cluster, options);
        pooler->routeDataSource();
    }
    void TearDown() override
    {
        testsupport::stopProgram();
        pooler.reset();
        cluster.reset();
    }
    static void setUp(testsupport::RegisterDatasets& clerk)
    {
        clerk.writeThroughBoth();
        clerk.qryEstado.onConflict = [](const dataset::QueryDataset&, const dataset::Conflict&) {
            return dataset::ConflictAnswer::Cancel;
        };
    }
    // A state's new name, saved; the state is found by its code (a row
    // updated moves in the table's order).
    static void rename(dataset::QueryDataset& d, const QString& name, int code = 12)
    {
        for (int row = 0; row < d.rowCount(); ++row)
            if (d.value(row, 0) == odbc::Value(qint32(code)))
                d.setCurrentRow(row);
        d.edit();
        d.field(1)->setValue(name);
        d.post();
    }

    std::unique_ptr<testsupport::PrivateCluster> cluster;
    std::unique_ptr<Pooler> pooler;
};

// The program's windows through the pooler in session mode: open, every
// row, save, Localizar, the merge, the conflict box and "Cancelar" of a
// lock wait, as without it.
TEST_F(PoolerTest, TheProgramWorksThroughASessionModePooler)
{
    startPooler({Pooler::Mode::Session, 4});
    testsupport::ProgramHost host;
    testsupport::MessageRecorder messages;
    ASSERT_TRUE(testsupport::startProgram({"mnuEstados", "mnuClientes"}));
    dataset::QueryDataset& clientes = dmlPrincipal->qryCliente;
    dataset::QueryDataset& estados = dmlPrincipal->qryEstado;
    ASSERT_TRUE(clientes.isActive()) << messages.texts().join(" ").toStdString();
    EXPECT_EQ(pooler->serverPids().size(), 1);

    // Every row, through the list's cursor over several commits.
    rename(estados, "Acre Um"); // a commit with the list's cursor open
    clientes.last();
    EXPECT_EQ(clientes.rowCount(), 1500);
    EXPECT_EQ(clientes.currentValue(0), odbc::Value(qint32(1500)));

    // Localizar.
    auto* box = child<QLineEdit>(frmClientesVisao, "edtLocalizar");
    box->setFocus();
    QTest::keyClicks(box, "Cliente 1499");
    QTest::keyClick(box, Qt::Key_Return);
    testsupport::idleAsBetweenActions();
    EXPECT_EQ(clientes.rowCount(), 1);
    EXPECT_EQ(clientes.currentValue(0), odbc::Value(qint32(1499)));

    // The merge: another clerk changed another field.
    messages.clear();
    whenModal(frmClienteEdicao, [] {
        psql("update \"Cliente\" set cli_mun = 'Campinas' where cli_cod = 1499");
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedNome"), "Mil e um");
        child<QPushButton>(frmClienteEdicao, "btnSalvar")->click();
    });
    child<QPushButton>(frmClientesVisao, "btnAlterar")->click();
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso."}));
    EXPECT_EQ(customer(1499), "Mil e um|Centro|Campinas");

    // The conflict box: the same field; "Manter o gravado".
    messages.clear();
    messages.answer({QMessageBox::No});
    whenModal(frmClienteEdicao, [] {
        psql("update \"Cliente\" set cli_nom = 'Nome dele' where cli_cod = 1499");
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedNome"), "Meu nome");
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedBairro"), "Bairro novo");
        child<QPushButton>(frmClienteEdicao, "btnSalvar")->click();
        if (frmClienteEdicao->isVisible())
            child<QPushButton>(frmClienteEdicao, "btnFechar")->click();
    });
    child<QPushButton>(frmClientesVisao, "btnAlterar")->click();
    ASSERT_FALSE(messages.requests().isEmpty());
    EXPECT_TRUE(messages.requests()[0].text.contains("cli_nom"))
        << messages.texts()[0].toStdString();
    EXPECT_EQ(customer(1499), "Nome dele|Bairro novo|Campinas");

    // "Cancelar" of a save waiting on another session's lock.
    testsupport::HeldTransaction locker;
    ASSERT_TRUE(
        locker.begin("select est_nom from \"Estado\" where est_cod = 12 for update;", "Acre"))
        << locker.errors();
    messages.clear();
    {
        ModalWatch<gui::WaitBox> cancelling(
            [](gui::WaitBox* b) { child<QPushButton>(b, "cancelButton")->click(); });
        estados.first();
        whenModal(frmEstadoEdicao, [] {
            type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome"), "Acre Dois");
            child<QPushButton>(frmEstadoEdicao, "btnSalvar")->click();
            child<QPushButton>(frmEstadoEdicao, "btnFechar")->click();
        });
        child<QPushButton>(frmEstadosVisao, "btnAlterar")->click();
    }
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].contains("SqlState: 57014"))
        << messages.texts()[0].toStdString();
    EXPECT_EQ(estados.pendingCount(), 1);
    ASSERT_TRUE(locker.rollback());
    messages.clear();
    rename(estados, "Acre Dois"); // sent again with the next save
    EXPECT_EQ(estados.pendingCount(), 0);
    EXPECT_EQ(states(), "12:Acre Dois,27:Alagoas");
    EXPECT_EQ(pooler->serverPids().size(), 1);
}

// A server connection ended under the pooler: the pooler closes the
// clerk's connection with it; the save that finds it fails and stays
// pending, and the next one, on a new server connection, sends it.
TEST_F(PoolerTest, AServerConnectionEndedUnderThePoolerLosesNothing)
{
    startPooler({Pooler::Mode::Session, 4});
    testsupport::RegisterDatasets clerk;
    setUp(clerk);
    clerk.qryEstado.open();
    clerk.qryCliente.open();
    const QList<int> before = pooler->serverPids();
    ASSERT_EQ(before.size(), 1);
    psql(QString("select pg_terminate_backend(%1, 5000)").arg(before[0]));

    QString failed;
    try {
        rename(clerk.qryEstado, "Acre Novo");
    } catch (const core::Error& e) {
        failed = e.message();
    }
    if (!failed.isEmpty()) {
        EXPECT_EQ(clerk.qryEstado.pendingCount(), 1) << failed.toStdString();
        EXPECT_EQ(states(), "12:Acre,27:Alagoas");
        rename(clerk.qryEstado, "Alagoas Nova", 27);
        EXPECT_EQ(states(), "12:Acre Novo,27:Alagoas Nova");
    } else {
        EXPECT_EQ(states(), "12:Acre Novo,27:Alagoas");
    }
    EXPECT_EQ(clerk.qryEstado.pendingCount(), 0);
    const QList<int> after = pooler->serverPids();
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after[0], before[0]);
    // The list's cursor went with the session: read again, it is whole.
    clerk.qryCliente.close();
    clerk.qryCliente.open();
    clerk.qryCliente.last();
    EXPECT_EQ(clerk.qryCliente.rowCount(), 1500);
}

// A pool of one server connection, handed from one clerk to the next: the
// second finds nothing of the first on it (no prepared statement, no
// cursor, not its mark), and another session's change meanwhile is merged or
// asked about, never overwritten.
TEST_F(PoolerTest, AServerConnectionHandedToTheNextClerkCarriesNothingOfTheFirst)
{
    startPooler({Pooler::Mode::Session, 1});
    QString firstMark;
    int firstPid = 0;
    {
        testsupport::RegisterDatasets first;
        setUp(first);
        first.qryEstado.open();
        first.qryCliente.open(); // a cursor held across commits
        rename(first.qryEstado, "Acre Um");
        firstMark = first.connection.session().mark;
        firstPid = first.connection.session().pid.toInt();
    }
    testsupport::RegisterDatasets second;
    setUp(second);
    second.qryEstado.open();
    // The same server connection.
    EXPECT_EQ(second.connection.session().pid.toInt(), firstPid) << pooler->log().toStdString();
    EXPECT_NE(second.connection.session().mark, firstMark);
    EXPECT_FALSE(second.connection.session().mark.isEmpty());
    // Its own list's cursor, and nothing of the first clerk's.
    EXPECT_EQ(ask(second.connection, "select count(*)::text from pg_cursors"), "1");
    // The first prepared its check and its update; the second none yet.
    EXPECT_EQ(ask(second.connection, "select count(*)::text from pg_prepared_statements"), "0");

    // Another session renames Acre after the second clerk read it.
    psql("update \"Estado\" set est_nom = 'Acre Dele' where est_cod = 12");
    const QString message = messageOf([&] { rename(second.qryEstado, "Acre Meu"); });
    EXPECT_TRUE(message.contains("Gravação cancelada")) << message.toStdString();
    EXPECT_EQ(states(), "12:Acre Dele,27:Alagoas");
    EXPECT_EQ(second.qryEstado.pendingCount(), 1);
    // A change to another field is merged.
    psql("update \"Estado\" set est_nom = 'Acre', est_sgl = 'AX' where est_cod = 12");
    second.qryEstado.cancelUpdates();
    second.qryEstado.close();
    second.qryEstado.open();
    psql("update \"Estado\" set est_sgl = 'AY' where est_cod = 12");
    rename(second.qryEstado, "Acre Meu");
    EXPECT_EQ(psql("select est_nom || '|' || est_sgl from \"Estado\" where est_cod = 12"),
              "Acre Meu|AY");
}

// After a lost answer a clerk ends its old session if it still lives. Behind
// the pooler its old server connection may serve another clerk by then,
// with the same pid and start: that one is left alone.
TEST_F(PoolerTest, AClerksOldServerConnectionServingAnotherClerkIsNotEnded)
{
    startPooler({Pooler::Mode::Session, 2});
    dataset::ServerSession old;
    {
        testsupport::RegisterDatasets first;
        first.qryEstado.open();
        old = first.connection.session();
    }
    testsupport::RegisterDatasets second;
    setUp(second);
    second.qryEstado.open();
    ASSERT_EQ(second.connection.session().pid, old.pid) << pooler->log().toStdString();
    // The first clerk again, on the pool's other server connection.
    testsupport::RegisterDatasets again;
    again.qryEstado.open();
    ASSERT_NE(again.connection.session().pid, old.pid);
    EXPECT_FALSE(
        dataset::endOwnSession(again.connection.handle(), again.connection.session(), old));
    rename(second.qryEstado, "Acre Dois");
    EXPECT_EQ(states(), "12:Acre Dois,27:Alagoas");
    EXPECT_EQ(second.connection.session().pid, old.pid);

    // Without a pooler's hand-over the same call ends it: the mark is still its own.
    const dataset::ServerSession held = second.connection.session();
    EXPECT_TRUE(
        dataset::endOwnSession(again.connection.handle(), again.connection.session(), held));
}

// In transaction mode a clerk's transactions may run on a server connection
// other than the one it connected on, or on one another clerk connected on
// since: the save is refused with the cause named, nothing of it is sent,
// and it stays pending.
TEST_F(PoolerTest, InTransactionModeASaveIsRefusedBeforeAnythingIsSent)
{
    const struct
    {
        const char* name;
        int poolSize;
        bool insert; // else an update
    } cases[] = {
        {"another clerk connected on its server connection, an update", 1, false},
        {"another clerk connected on its server connection, an insert", 1, true},
        {"another server connection, an update", 2, false},
        {"another server connection, an insert", 2, true},
    };
    startPooler({Pooler::Mode::Transaction, 1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pooler->restart({Pooler::Mode::Transaction, c.poolSize});
        psql("delete from \"Estado\" where est_cod not in (12, 27); "
             "update \"Estado\" set est_nom = 'Acre' where est_cod = 12");
        testsupport::RegisterDatasets clerk;
        setUp(clerk);
        clerk.qryEstado.open();
        clerk.transaction.endReads(); // its server connection back in the pool
        std::unique_ptr<testsupport::RegisterDatasets> other;
        std::optional<testsupport::HeldTransaction> holder;
        if (c.poolSize == 1) {
            other = std::make_unique<testsupport::RegisterDatasets>();
            other->qryEstado.open();
        } else {
            // The server connection the clerk had is held in a transaction
            // by another client of its pool (the same role): the clerk's next
            // transaction gets the other one.
            holder.emplace(
                QStringList{"-h", "127.0.0.1", "-p", pooler->port(), "-U", testsupport::clerkRole});
            ASSERT_TRUE(holder->begin("select 'held', pg_backend_pid();", "held"))
                << holder->errors();
            ASSERT_EQ(holder->said().trimmed().section('|', 1).toStdString(),
                      clerk.connection.session().pid.toStdString());
        }
        const QString message = messageOf([&] {
            if (c.insert) {
                clerk.qryEstado.append();
                clerk.qryEstado.field(0)->setValue(qint32(50));
                clerk.qryEstado.field(1)->setValue(QString("Cinquenta"));
                clerk.qryEstado.field(2)->setValue(QString("CQ"));
                clerk.qryEstado.post();
            } else {
                rename(clerk.qryEstado, "Acre Novo");
            }
        });
        EXPECT_TRUE(message.contains(QString::fromUtf8(kNotSessionMode)) &&
                    message.contains("pool_mode = session"))
            << message.toStdString();
        EXPECT_EQ(clerk.qryEstado.pendingCount(), 1);
        EXPECT_EQ(states(), "12:Acre,27:Alagoas");
        holder.reset();
    }
}

} // namespace
