#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/transaction.h"
#include "dbwidgets/dbgrid.h"
#include "gui/waitbox.h"
#include "odbc/error.h"
#include "odbc/handles.h"
#include "support/datasethelpers.h"
#include "support/faultproxy.h"
#include "support/heldtransaction.h"
#include "support/messagerecorder.h"
#include "support/privatecluster.h"
#include "support/programhost.h"
#include "support/programrun.h"
#include "support/registerdatasets.h"
#include "support/testdatabase.h"
#include "support/tracerecorder.h"
#include "support/waithost.h"
#include "support/windowdriver.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::child;
using testsupport::messageOf;
using testsupport::ModalWatch;
using testsupport::psql;
using testsupport::type;
using testsupport::whenModal;

namespace {

QString states()
{
    return psql("select string_agg(concat_ws(':', est_cod, est_nom), ',' order by est_cod) from "
                "\"Estado\"");
}

// The program on a cluster of the test's own, with the state list open.
class FaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cluster = std::make_unique<testsupport::PrivateCluster>();
        resetData();
    }
    // The same two states and one customer, and nothing else, for each case.
    static void resetData()
    {
        psql("alter database varnelo reset statement_timeout");
        testsupport::resetSchema();
        psql("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL'); "
             "insert into \"Cliente\" (cli_cod, cli_nom, est_cod) values (5, 'Cinco', 12)");
    }
    void stopProgram()
    {
        testsupport::stopProgram();
        messages.clear();
    }
    void startProgram() { ASSERT_TRUE(testsupport::startProgram({"mnuEstados"})); }
    void TearDown() override
    {
        stopProgram();
        cluster.reset();
    }
    dataset::QueryDataset& qryEstado() { return dmlPrincipal->qryEstado; }
    // The state list's controls by their names in its .ui file, found at each
    // call: the list is made anew once it is closed.
    struct StateList
    {
        dbwidgets::DBGrid* dgrEstados;
        QPushButton *btnNovo, *btnAlterar, *btnExcluir, *btnAtualizar;
    } shownList;
    const StateList* list()
    {
        QWidget* window = frmEstadosVisao;
        shownList = {
            child<dbwidgets::DBGrid>(window, "dgrEstados"), child<QPushButton>(window, "btnNovo"),
            child<QPushButton>(window, "btnAlterar"), child<QPushButton>(window, "btnExcluir"),
            child<QPushButton>(window, "btnAtualizar")};
        return &shownList;
    }

    // "Salvar" in a dialog, and "Fechar" too if a failure kept it up.
    void salvar(QWidget* dialog)
    {
        if (beforeSalvar)
            std::exchange(beforeSalvar, {})();
        child<QPushButton>(dialog, "btnSalvar")->click();
        if (dialog->isVisible())
            child<QPushButton>(dialog, "btnFechar")->click();
    }
    // "Novo", the three boxes, "Salvar"; "Fechar" too if a failure kept the dialog up.
    void saveState(int code, const QString& name, const QString& abbreviation)
    {
        whenModal(frmEstadoEdicao, [=, this] {
            QWidget* dialog = frmEstadoEdicao;
            type(child<dbwidgets::DBEdit>(dialog, "dedCodigo"), QString::number(code));
            type(child<dbwidgets::DBEdit>(dialog, "dedNome"), name);
            type(child<dbwidgets::DBEdit>(dialog, "dedSigla"), abbreviation);
            salvar(dialog);
        });
        list()->btnNovo->click();
    }
    void deleteState(int code)
    {
        qryEstado().first();
        while (qryEstado().field(0)->text() != QString::number(code))
            qryEstado().next();
        messages.answer({QMessageBox::Yes});
        list()->btnExcluir->click();
    }
    // "Alterar" on the state of `code`, a new name, "Salvar"; "Fechar" if the dialog stays.
    void renameState(int code, const QString& name)
    {
        qryEstado().first();
        while (qryEstado().field(0)->text() != QString::number(code))
            qryEstado().next();
        whenModal(frmEstadoEdicao, [=, this] {
            QWidget* dialog = frmEstadoEdicao;
            type(child<dbwidgets::DBEdit>(dialog, "dedNome"), name);
            salvar(dialog);
        });
        list()->btnAlterar->click();
    }
    // In the customer list: "Novo", code and name, "Salvar"; "Fechar" if the dialog stays.
    void saveCustomer(int code, const QString& name)
    {
        whenModal(frmClienteEdicao, [=, this] {
            QWidget* dialog = frmClienteEdicao;
            type(child<dbwidgets::DBEdit>(dialog, "dedCodigo"), QString::number(code));
            type(child<dbwidgets::DBEdit>(dialog, "dedNome"), name);
            salvar(dialog);
        });
        child<QPushButton>(frmClientesVisao, "btnNovo")->click();
    }
    // Run in the dialog just before the next "Salvar": what the link does to
    // that save's commit, not to the commit that ends the dialog's reads.
    std::function<void()> beforeSalvar;
    static QString customers()
    {
        return psql("select string_agg(concat_ws(':', cli_cod, cli_nom, cli_mun), ',' order by "
                    "cli_cod) from \"Cliente\"");
    }
    // A field of the listed row of `code`, as the list shows it.
    static odbc::Value listed(dataset::QueryDataset& d, int code, const char* field)
    {
        const int f = d.findField(field)->index();
        for (int r = 0; r < d.rowCount(); ++r)
            if (d.value(r, 0) == odbc::Value(qint32(code)))
                return d.value(r, f);
        return QString("(not listed)");
    }
    QString lastMessage() const { return messages.texts().value(messages.texts().size() - 1); }

    testsupport::MessageRecorder messages;
    std::unique_ptr<testsupport::PrivateCluster> cluster;
};

TEST_F(FaultTest, RefusedChangesStayPendingAndGoThroughOnceMended)
{
    const struct
    {
        const char* name;
        const char* before;           // run before the program starts
        std::function<void()> change; // what the server refuses
        bool deletion;                // else a save
        const char* sqlState;
        const char* mend;
        const char* after;
    } cases[] = {
        {"unique", "", [this] { saveState(12, "Outro", "OU"); }, false, "23505",
         "update \"Cliente\" set est_cod = null; delete from \"Estado\" where est_cod = 12",
         "12:Outro,27:Alagoas,99:Noventa"},
        {"foreign key", "", [this] { deleteState(12); }, true, "23503", "delete from \"Cliente\"",
         "27:Alagoas,99:Noventa"},
        {"too long", "",
         [this] { saveState(44, "Um nome de estado bem mais longo que trinta", "LG"); }, false,
         "22001", "alter table \"Estado\" alter est_nom type varchar(60)",
         "12:Acre,27:Alagoas,44:Um nome de estado bem mais longo que trinta,99:Noventa"},
        {"timeout",
         "create function lento() returns trigger language plpgsql as 'begin perform pg_sleep(2); "
         "return new; end';"
         "create trigger lento before insert on \"Estado\" for each row when (new.est_nom = "
         "'Lento') execute function lento();"
         "alter database varnelo set statement_timeout = '300ms'",
         [this] { saveState(44, "Lento", "LE"); }, false, "57014",
         "drop trigger lento on \"Estado\"", "12:Acre,27:Alagoas,44:Lento,99:Noventa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetData();
        psql(c.before);
        startProgram();
        const QString before = states();
        c.change();
        EXPECT_TRUE(
            lastMessage().startsWith("An error occured while applying the updates in a record:"));
        EXPECT_TRUE(lastMessage().contains(QString("SqlState: ") + c.sqlState))
            << lastMessage().toStdString();
        EXPECT_EQ(qryEstado().pendingCount(), 1);
        EXPECT_EQ(list()->dgrEstados->model()->rowCount(), c.deletion ? 1 : 3);
        EXPECT_EQ(states(), before);

        psql(c.mend);
        messages.clear();
        saveState(99, "Noventa", "NV");
        EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
        EXPECT_EQ(qryEstado().pendingCount(), 0);
        EXPECT_EQ(states(), c.after);
        stopProgram();
    }
}

TEST_F(FaultTest, ASaveBlockedByAnotherSessionsLockWaitsInABoxWhoseCancelarKeepsItPending)
{
    testsupport::ProgramHost host; // as the program installs it at start-up
    startProgram();
    // Another session holds Acre's row until it rolls back.
    testsupport::HeldTransaction locker;
    ASSERT_TRUE(
        locker.begin("select est_nom from \"Estado\" where est_cod = 12 for update;", "Acre"))
        << locker.errors();

    QStringList shown;
    {
        ModalWatch<gui::WaitBox> cancelling([&](gui::WaitBox* box) {
            shown << child<QLabel>(box, "waitText")->text();
            child<QPushButton>(box, "cancelButton")->click();
        });
        whenModal(frmEstadoEdicao, [] {
            type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome"), "Acre Novo");
            child<QPushButton>(frmEstadoEdicao, "btnSalvar")->click();
            child<QPushButton>(frmEstadoEdicao, "btnFechar")->click();
        });
        list()->btnAlterar->click(); // on Acre, the first row
    }
    EXPECT_EQ(shown, QStringList({"Aguardando o banco de dados..."}));
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(
        lastMessage().startsWith("An error occured while applying the updates in a record:"));
    EXPECT_TRUE(lastMessage().contains("SqlState: 57014")) << lastMessage().toStdString();
    EXPECT_TRUE(lastMessage().contains("canceling statement due to user request"));
    EXPECT_EQ(qryEstado().pendingCount(), 1);
    EXPECT_EQ(list()->dgrEstados->model()->index(0, 1).data().toString(), "Acre Novo");
    EXPECT_EQ(states(), "12:Acre,27:Alagoas"); // nothing of it written

    // Once the lock is gone, the next save sends the change first, once.
    ASSERT_TRUE(locker.rollback());
    messages.clear();
    testsupport::TraceRecorder trace;
    saveState(50, "Cinquenta", "CQ");
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_EQ(trace.statements().filter(QRegularExpression("^update")).size(), 1);
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(states(), "12:Acre Novo,27:Alagoas,50:Cinquenta");
}

// A commit the server never answers (it waits for a synchronous standby that
// is not there): after a while the wait box offers "Desconectar", which gives
// the connection up. A new session ends the old one at once, and the server
// says the commit was made: the save is reported saved, and nothing of the
// program is left on the server.
TEST_F(FaultTest, ACommitThatNeverAnswersIsGivenUpWithDesconectar)
{
    testsupport::ProgramHost host(
        {.countingBoxAfterMs = 1000, .waitBoxAfterMs = 1000, .disconnectAfterMs = 2000});
    startProgram();
    auto waitForStandby = [](bool on) {
        psql(on ? "alter system set synchronous_standby_names = 'absent'"
                : "alter system reset synchronous_standby_names");
        psql("select pg_reload_conf()");
        // The reload reaches the sessions after pg_reload_conf() returns:
        // once a new session sees it, the program's idle one has been told.
        const QString wanted = on ? "absent" : "";
        for (int i = 0; i < 200 && psql("show synchronous_standby_names") != wanted; ++i)
            QThread::msleep(10);
        QThread::msleep(100);
    };
    waitForStandby(true);
    // Without a way out the test would wait for ever: the commit is let go
    // after a long while, and the test fails instead.
    QTimer letGo;
    letGo.setSingleShot(true);
    QObject::connect(&letGo, &QTimer::timeout, [&] { waitForStandby(false); });
    letGo.start(60'000);
    QStringList offered;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto* box = qobject_cast<gui::WaitBox*>(QApplication::activeModalWidget());
        auto* button = box ? box->findChild<QPushButton*>("disconnectButton") : nullptr;
        if (!button || !button->isVisible() || !button->isEnabled())
            return;
        offered << child<QLabel>(box, "whyText")->text()
                << child<QLabel>(box, "disconnectText")->text();
        EXPECT_FALSE(child<QPushButton>(box, "cancelButton")->isEnabled());
        button->click();
    });
    press.start(5);
    saveState(50, "Cinquenta", "CQ");
    press.stop();
    ASSERT_TRUE(letGo.isActive()) << "the commit had no way out";
    letGo.stop();
    ASSERT_EQ(offered.size(), 2) << messages.texts().join(" | ").toStdString();
    EXPECT_EQ(offered[1], gui::WaitBox::disconnectText());
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(states(), "12:Acre,27:Alagoas,50:Cinquenta");
    EXPECT_EQ(psql("select count(*) from pg_stat_activity where datname = current_database() "
                   "and pid <> pg_backend_pid()"),
              "1"); // the program's new session alone

    waitForStandby(false);
    messages.clear();
    saveState(51, "Cinquenta e um", "CU");
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(states(), "12:Acre,27:Alagoas,50:Cinquenta,51:Cinquenta e um");
}

const QString kEarlierStored = QString::fromUtf8(
    "A gravação anterior, que não pôde ser confirmada, foi gravada no banco de dados.");

// A commit whose answer the link loses: the server is asked what became of
// it, at once when a new session can be made, else at the next connect.
// The register never jams on the clerk's own stored row, and nothing stored
// is left reported failed.
TEST_F(FaultTest, ASaveWhoseAnswerIsLostIsAskedOfTheServerAndNeverJamsTheRegister)
{
    using testsupport::FaultProxy;
    FaultProxy proxy(cluster->port());
    proxy.routeDataSource();
    startProgram();
    child<QAction>(frmPrincipal, "mnuClientes")->trigger();
    dataset::QueryDataset& qryCliente = dmlPrincipal->qryCliente;
    const QString saved = "Dados salvos com sucesso.";

    // A new session at once: the server made the commit, and the save is said saved.
    beforeSalvar = [&] { proxy.onNextCommit(FaultProxy::Commit::LoseAnswer); };
    saveCustomer(700, "Setecentos");
    EXPECT_TRUE(proxy.waitForCommitHandled(0));
    EXPECT_EQ(messages.texts(), QStringList({saved}));
    EXPECT_EQ(qryCliente.pendingCount(), 0);

    // No session to be had until another clerk has changed the new row: the
    // save is reported failed, and the next one is told it was stored.
    messages.clear();
    beforeSalvar = [&] {
        proxy.setRefusing(true);
        proxy.onNextCommit(FaultProxy::Commit::LoseAnswer);
    };
    saveCustomer(701, "Setecentos e um");
    EXPECT_TRUE(proxy.waitForCommitHandled(0));
    EXPECT_TRUE(lastMessage().contains("Could not commit the transaction."))
        << lastMessage().toStdString();
    EXPECT_EQ(qryCliente.pendingCount(), 1);
    psql("update \"Cliente\" set cli_mun = 'Chapecó' where cli_cod = 701");
    proxy.setRefusing(false);
    for (int code = 702; code <= 704; ++code) {
        messages.clear();
        saveCustomer(code, QString("Cliente %1").arg(code));
        EXPECT_EQ(messages.texts(),
                  code == 702 ? QStringList({kEarlierStored, saved}) : QStringList({saved}));
        EXPECT_EQ(qryCliente.pendingCount(), 0);
    }
    // Each row once, as each clerk was told it was saved; the list shows the
    // other clerk's change.
    EXPECT_EQ(customers(), QString::fromUtf8("5:Cinco,700:Setecentos,701:Setecentos e um:Chapecó,"
                                             "702:Cliente 702,703:Cliente 703,704:Cliente 704"));
    EXPECT_EQ(listed(qryCliente, 701, "cli_mun"), odbc::Value(QString::fromUtf8("Chapecó")));
}

// The change is stored, its answer lost; another clerk sets the field back
// to what was first read. The next save sends nothing over it.
TEST_F(FaultTest, AChangeStoredUnheardIsNeverSentAgainOverAnotherClerksValue)
{
    using testsupport::FaultProxy;
    FaultProxy proxy(cluster->port());
    proxy.routeDataSource();
    startProgram();
    beforeSalvar = [&] {
        proxy.setRefusing(true);
        proxy.onNextCommit(FaultProxy::Commit::LoseAnswer);
    };
    renameState(12, "Acre Novo");
    EXPECT_TRUE(proxy.waitForCommitHandled(0));
    EXPECT_TRUE(lastMessage().contains("Could not commit the transaction."))
        << lastMessage().toStdString();
    EXPECT_EQ(states(), "12:Acre Novo,27:Alagoas");
    psql("update \"Estado\" set est_nom = 'Acre' where est_cod = 12"); // the other clerk
    proxy.setRefusing(false);
    messages.clear();
    saveState(51, "Cinquenta e um", "CU");
    EXPECT_EQ(messages.texts(), QStringList({kEarlierStored, "Dados salvos com sucesso!"}));
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(states(), "12:Acre,27:Alagoas,51:Cinquenta e um");
    EXPECT_EQ(listed(qryEstado(), 12, "est_nom"), odbc::Value(QString("Acre")));
}

// The link swallows the commit: the session stays open on the server, in
// its transaction, holding the new key's lock. "Desconectar" ends it from a
// new session at once: nothing is left on the server, the server says the
// commit was never made, and the next save goes through without waiting.
TEST_F(FaultTest, DesconectarEndsTheOldSessionOnTheServer)
{
    using testsupport::FaultProxy;
    testsupport::ProgramHost host(
        {.countingBoxAfterMs = 1000, .waitBoxAfterMs = 1000, .disconnectAfterMs = 2000});
    FaultProxy proxy(cluster->port());
    proxy.routeDataSource();
    startProgram();
    QElapsedTimer sinceDisconnect;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto* box = qobject_cast<gui::WaitBox*>(QApplication::activeModalWidget());
        auto* button = box ? box->findChild<QPushButton*>("disconnectButton") : nullptr;
        if (!button || !button->isVisible() || !button->isEnabled() || sinceDisconnect.isValid())
            return;
        sinceDisconnect.start();
        button->click();
    });
    press.start(5);
    beforeSalvar = [&] { proxy.onNextCommit(FaultProxy::Commit::Swallow); };
    saveState(50, "Cinquenta", "CQ");
    press.stop();
    ASSERT_TRUE(sinceDisconnect.isValid()) << messages.texts().join(" | ").toStdString();
    EXPECT_TRUE(lastMessage().contains("SqlState: 08S01")) << lastMessage().toStdString();
    EXPECT_EQ(qryEstado().pendingCount(), 1);
    EXPECT_LT(sinceDisconnect.elapsed(), 2000);
    EXPECT_EQ(psql("select count(*) from pg_stat_activity where datname = current_database() "
                   "and pid <> pg_backend_pid() and state <> 'idle'"),
              "0");
    EXPECT_EQ(psql("select count(*) from pg_locks l join pg_stat_activity a using (pid) "
                   "where a.datname = current_database() and a.pid <> pg_backend_pid() "
                   "and l.locktype = 'transactionid'"),
              "0");
    EXPECT_EQ(states(), "12:Acre,27:Alagoas");
    // Another clerk no longer waits behind the new key's lock.
    psql("begin; set local lock_timeout = '1s'; "
         "insert into \"Estado\" values (50, 'Outro', 'OU'); rollback");
    messages.clear();
    QElapsedTimer next;
    next.start();
    saveState(52, "Cinquenta e dois", "CD");
    EXPECT_LT(next.elapsed(), 5000);
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(states(), "12:Acre,27:Alagoas,50:Cinquenta,52:Cinquenta e dois");
}

// Waits that cannot be cancelled and are no commit: a cursor's close (the
// driver declares one for every SELECT), the driver's catalogue read for a result's columns. The
// server never answers one: the wait box offers "Desconectar", which gives the connection up at
// once. Nothing is lost: a read given up at the open is read again on a new
// session, which ends the old one; a row read again for "Alterar" is
// reported, and the next "Alterar" works.
TEST_F(FaultTest, AStalledCloseOrDescribeIsGivenUpWithDesconectar)
{
    using testsupport::FaultProxy;
    const struct
    {
        const char* name;
        const char* heldQuery; // how the driver's query starts
        bool atStart;          // held from the start, where the lists are read; else at act()
        std::function<void()> act;
        bool reported; // the top-level error report shows the connection given up
    } cases[] = {
        {"the close of the row read again by Alterar", "close ", false,
         [this] { list()->btnAlterar->click(); }, true},
        {"the describe of the first list read", "select n.nspname", true, {}, false},
    };
    testsupport::ProgramHost host(
        {.countingBoxAfterMs = 1000, .waitBoxAfterMs = 300, .disconnectAfterMs = 600});
    FaultProxy proxy(cluster->port());
    proxy.routeDataSource();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetData();
        bool cancelOffered = true, pressed = false;
        QString offered; // what the box says of giving up
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            auto* box = qobject_cast<gui::WaitBox*>(QApplication::activeModalWidget());
            auto* button = box ? box->findChild<QPushButton*>("disconnectButton") : nullptr;
            if (pressed || !button || !button->isVisible() || !button->isEnabled())
                return;
            cancelOffered = child<QPushButton>(box, "cancelButton")->isEnabled();
            offered = child<QLabel>(box, "disconnectText")->text();
            pressed = true;
            button->click();
        });
        press.start(5);
        if (c.atStart)
            proxy.holdAnswerTo(c.heldQuery);
        ASSERT_TRUE(testsupport::startProgram({"mnuEstados"}));
        if (!c.atStart) {
            proxy.holdAnswerTo(c.heldQuery);
            c.act();
            testsupport::idleAsBetweenActions();
        }
        press.stop();
        EXPECT_TRUE(proxy.waitForAnswerHeld(0));
        ASSERT_TRUE(pressed) << "no way out: " << messages.texts().join(" | ").toStdString();
        EXPECT_FALSE(cancelOffered);
        EXPECT_EQ(offered, gui::WaitBox::giveUpText()); // no commit was sent
        if (c.reported) {
            ASSERT_EQ(messages.texts().size(), 1);
            EXPECT_TRUE(lastMessage().contains("SqlState: 08S01")) << lastMessage().toStdString();
        } else {
            EXPECT_EQ(messages.texts(), QStringList());
            EXPECT_EQ(list()->dgrEstados->model()->rowCount(), 2);
            EXPECT_EQ(dmlPrincipal->qryCliente.rowCount(), 1);
        }
        messages.clear();
        renameState(12, "Acre Novo");
        EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
        EXPECT_EQ(qryEstado().pendingCount(), 0);
        EXPECT_EQ(states(), "12:Acre Novo,27:Alagoas");
        EXPECT_EQ(psql("select count(*) from pg_stat_activity where datname = current_database() "
                       "and pid <> pg_backend_pid()"),
                  "1"); // the program's new session alone
        stopProgram();
    }
}

TEST_F(FaultTest, ACustomerTheServerRefusesAsNullStaysPending)
{
    // The server, not the program, holds the rule: a customer needs a municipality.
    psql("create function municipio() returns trigger language plpgsql as 'begin "
         "if new.cli_mun is null then raise exception ''null value in column cli_mun'' "
         "using errcode = ''not_null_violation''; end if; return new; end'; "
         "create trigger municipio before insert on \"Cliente\" for each row execute function "
         "municipio()");
    startProgram();
    child<QAction>(frmPrincipal, "mnuClientes")->trigger();
    auto saveCustomer = [this](int code, const QString& name) {
        whenModal(frmClienteEdicao, [=] {
            QWidget* dialog = frmClienteEdicao;
            type(child<dbwidgets::DBEdit>(dialog, "dedCodigo"), QString::number(code));
            type(child<dbwidgets::DBEdit>(dialog, "dedNome"), name);
            child<QPushButton>(dialog, "btnSalvar")->click();
            if (frmClienteEdicao->isVisible())
                child<QPushButton>(dialog, "btnFechar")->click();
        });
        child<QPushButton>(frmClientesVisao, "btnNovo")->click();
    };
    saveCustomer(7, "Sete");
    EXPECT_TRUE(lastMessage().contains("SqlState: 23502")) << lastMessage().toStdString();
    EXPECT_EQ(dmlPrincipal->qryCliente.pendingCount(), 1);
    EXPECT_EQ(psql("select count(*) from \"Cliente\""), "1");
    psql("drop trigger municipio on \"Cliente\"");
    messages.clear();
    saveCustomer(8, "Oito");
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso."}));
    EXPECT_EQ(psql("select string_agg(cli_cod::text, ',' order by cli_cod) from \"Cliente\""),
              "5,7,8");
}

TEST_F(FaultTest, LostConnectionsKeepTheChangePendingForTheNextSave)
{
    const struct
    {
        const char* name;
        std::function<void()> cause;
        bool serverDown; // until started again; else only the session is gone
    } faults[] = {
        {"session ended", [this] { cluster->terminateBackends(); }, false},
        {"fast stop", [this] { cluster->stop("fast"); }, true},
        {"immediate stop", [this] { cluster->stop("immediate"); }, true},
    };
    for (const auto& fault : faults) {
        for (const bool deletion : {false, true}) {
            SCOPED_TRACE(
                QString("%1, %2").arg(fault.name, deletion ? "deletion" : "save").toStdString());
            resetData();
            startProgram();
            fault.cause();
            if (deletion)
                deleteState(27);
            else
                saveState(50, "Cinquenta", "CQ");
            // The server's word for it, or the driver's own when no transaction
            // was open to tell it.
            const QString m = lastMessage();
            EXPECT_TRUE(m.contains("SqlState: 57P0") || m.contains("SqlState: 08") ||
                        m.contains("The connection has been lost"))
                << m.toStdString();
            EXPECT_EQ(qryEstado().pendingCount(), 1);
            EXPECT_EQ(list()->dgrEstados->model()->rowCount(), deletion ? 1 : 3);
            if (fault.serverDown) {
                // While the server is down, the next save fails too and loses nothing.
                messages.clear();
                saveState(51, "Cinquenta e um", "CU");
                EXPECT_TRUE(lastMessage().contains("SqlState: 08")) << lastMessage().toStdString();
                EXPECT_EQ(qryEstado().pendingCount(), 2);
                cluster->start();
                EXPECT_EQ(states(), "12:Acre,27:Alagoas");
            }
            messages.clear();
            saveState(52, "Cinquenta e dois", "CD");
            EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
            EXPECT_EQ(qryEstado().pendingCount(), 0);
            QString expected = deletion ? "12:Acre" : "12:Acre,27:Alagoas,50:Cinquenta";
            if (fault.serverDown)
                expected += ",51:Cinquenta e um";
            EXPECT_EQ(states(), expected + ",52:Cinquenta e dois");
            stopProgram();
        }
    }
}

TEST_F(FaultTest, BackendEndedBetweenPostAndCommit)
{
    startProgram();
    auto& trsGeral = dmlPrincipal->trsGeral;
    qryEstado().afterPost = [this, &trsGeral](dataset::QueryDataset& d) {
        d.applyUpdates();
        cluster->terminateBackends();
        trsGeral.commitRetaining();
    };
    saveState(50, "Cinquenta", "CQ");
    EXPECT_TRUE(lastMessage().contains("SqlState: 57P01") || lastMessage().contains("SqlState: 08"))
        << lastMessage().toStdString();
    EXPECT_EQ(qryEstado().pendingCount(), 1);
    EXPECT_EQ(states(), "12:Acre,27:Alagoas"); // never committed
    qryEstado().afterPost = [](dataset::QueryDataset& d) { dmlPrincipal->qryEstadoAfterPost(d); };
    messages.clear();
    saveState(51, "Cinquenta e um", "CU");
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_EQ(states(), "12:Acre,27:Alagoas,50:Cinquenta,51:Cinquenta e um");
}

TEST_F(FaultTest, ServerDownAtStartUpThenBack)
{
    cluster->stop();
    startProgram();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].startsWith("Could not connect with connection string"));
    EXPECT_TRUE(messages.texts()[0].contains("SqlState: 08001"));
    EXPECT_FALSE(qryEstado().isActive());
    cluster->start();
    messages.clear();
    list()->btnAtualizar->click();
    EXPECT_EQ(list()->dgrEstados->model()->rowCount(), 2);
    saveState(50, "Cinquenta", "CQ");
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_EQ(states(), "12:Acre,27:Alagoas,50:Cinquenta");
}

TEST_F(FaultTest, AServerThatNeverAnswersFailsTheConnectInTimeOrWhenCancelled)
{
    // On the server's port while it is down: takes the connection and never
    // says a word.
    cluster->stop();
    QTcpServer silent;
    ASSERT_TRUE(
        silent.listen(QHostAddress::LocalHost, quint16(qEnvironmentVariableIntValue("PGPORT"))));
    odbc::Connection::setLoginTimeout(3); // the shortest libpq keeps to, but one
    struct Restore
    {
        ~Restore() { odbc::Connection::setLoginTimeout(15); }
    } restore;
    testsupport::ProgramHost host; // as the program installs it at start-up
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "Cancelar" : "waited out");
        {
            ModalWatch<gui::WaitBox> waiting([&](gui::WaitBox* box) {
                if (cancel)
                    child<QPushButton>(box, "cancelButton")->click();
            });
            startProgram();
            EXPECT_EQ(waiting.seen(), 1);
        }
        ASSERT_EQ(messages.texts().size(), 1);
        EXPECT_TRUE(messages.texts()[0].startsWith("Could not connect with connection string"));
        EXPECT_TRUE(messages.texts()[0].contains(cancel ? "SqlState: HY008" : "timeout expired"))
            << messages.texts()[0].toStdString();
        EXPECT_FALSE(dmlPrincipal->pqcODBCVarnelo.isOpen());
        EXPECT_FALSE(qryEstado().isActive());
        if (cancel) {
            // "Atualizar" tries again, here with the server back.
            silent.close();
            cluster->start();
            messages.clear();
            list()->btnAtualizar->click();
            EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
            EXPECT_EQ(list()->dgrEstados->model()->rowCount(), 2);
        }
        stopProgram();
    }
}

TEST_F(FaultTest, WrongPasswordIsReportedWithoutAnyPassword)
{
    const QString right = QString::fromUtf8(qgetenv("PGPASSFILE"));
    const QString wrongFile = cluster->folder() + "/wrong-pgpass";
    testsupport::shell("umask 077; printf '127.0.0.1:*:*:*:Not-The-Password-77\\n' > " + wrongFile);
    qputenv("PGPASSFILE", wrongFile.toLocal8Bit());
    startProgram();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].contains("SqlState: 08001"))
        << messages.texts()[0].toStdString();
    EXPECT_TRUE(messages.texts()[0].contains("password authentication failed"));
    EXPECT_FALSE(messages.texts()[0].contains("Not-The-Password-77"));
    const QString real = testsupport::shell("cut -d: -f5 " + right + " | head -n 1");
    EXPECT_FALSE(messages.texts()[0].contains(real));
    qputenv("PGPASSFILE", right.toLocal8Bit());
    list()->btnAtualizar->click();
    EXPECT_EQ(list()->dgrEstados->model()->rowCount(), 2);
}

// The program's connection to a cluster of the test's own, as a role whose
// password the test chooses.
class PasswordFaultTest : public ::testing::Test
{
protected:
    static constexpr const char* role = "varnelo_pwd";
    void createRole(const QString& password)
    {
        QString literal = password;
        literal.replace("'", "''");
        psql(QString("drop role if exists %1; create role %1 login password '%2'")
                 .arg(role, literal));
        connection.settings().userName = role;
    }

    testsupport::PrivateCluster cluster;
    dataset::Connection connection;
};

TEST_F(PasswordFaultTest, PasswordsTheDriverWouldDecodeReachTheServerIntact)
{
    const QString passwords[] = {
        "pa%ss", "100%", "%41%42", "a+b", "%2B+%25", "5%;}={x}+",
    };
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        createRole(password);
        connection.settings().password = password;
        EXPECT_NO_THROW(connection.open());
        EXPECT_EQ(
            psql(QString("select count(*) from pg_stat_activity where usename = '%1'").arg(role)),
            connection.isOpen() ? "1" : "0");
        connection.close();

        // A wrong one is refused by the server, and the message shows neither.
        connection.settings().password = password + "x";
        const QString m = messageOf([&] { connection.open(); });
        EXPECT_TRUE(m.contains("password authentication failed")) << m.toStdString();
        EXPECT_FALSE(m.contains(password)) << m.toStdString();
        EXPECT_FALSE(m.contains(dataset::quotePassword(password + "x"))) << m.toStdString();
        connection.close();
    }
}

TEST_F(PasswordFaultTest, TheDriversLogsTurnedOnByTheDataSourceNeverSeeThePassword)
{
    // Both of the driver's logs on, as a user's data source may have them.
    testsupport::shell("sed -i 's/^CommLog=0$/CommLog=1/; s/^Debug=0$/Debug=1/' " +
                       cluster.folder() + "/odbc.ini");
    const QString secret = "Lq7-Distinctive-Secret-5151";
    createRole(secret);
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    connection.settings().password = secret;
    connection.open();
    connection.close();
    connection.settings().password = secret + "-wrong";
    messageOf([&] { connection.open(); });
    // An empty password leaves the logs on: the data source does turn them on.
    connection.settings().userName = "postgres";
    connection.settings().password.clear();
    connection.open();
    connection.close();

    // This process's logs, named "<log>_<program>_<user><pid>.log".
    const QString ending = QString::number(QCoreApplication::applicationPid()) + ".log";
    QStringList logs;
    QDirIterator files("/tmp", QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        const QFileInfo info(path);
        if (info.lastModified() < started)
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            EXPECT_FALSE(f.readAll().contains(secret.toUtf8())) << path.toStdString();
        if (path.endsWith(ending) &&
            (info.fileName().startsWith("mylog_") || info.fileName().startsWith("psqlodbc_")))
            logs << path;
    }
    EXPECT_EQ(logs.filter("/mylog_").size(), 1) << logs.join(' ').toStdString();
    EXPECT_EQ(logs.filter("/psqlodbc_").size(), 1) << logs.join(' ').toStdString();
    for (const QString& log : logs)
        QFile::remove(log);
}

TEST_F(FaultTest, RowsNotYetReadMustBeReadAgainAfterALostConnection)
{
    psql("insert into \"Estado\" select n, 'E' || n, 'E' from generate_series(100, 599) n");
    startProgram();
    ASSERT_LT(qryEstado().rowCount(), 502);
    const int cached = qryEstado().rowCount();
    cluster->terminateBackends();
    EXPECT_THROW(qryEstado().fetchAll(), odbc::Error); // the driver's failure
    const int read = qryEstado().rowCount();           // what the driver still had
    EXPECT_GE(read, cached);
    EXPECT_EQ(messageOf([&] { qryEstado().fetchAll(); }),
              "qryEstado : Not all rows could be read from the database; the dataset must be "
              "re-opened to read them.");
    EXPECT_EQ(qryEstado().rowCount(), read); // the cached rows stay
    saveState(50, "Cinquenta", "CQ");        // the save connects again
    EXPECT_EQ(lastMessage(), "Dados salvos com sucesso!");
    list()->btnAtualizar->click();
    qryEstado().fetchAll();
    EXPECT_EQ(qryEstado().rowCount(), 503);
}

TEST_F(FaultTest, AFailedMoveLeavesTheGridOnTheDatasetsRow)
{
    startProgram();
    auto* grid = list()->dgrEstados;
    whenModal(frmEstadoEdicao, [] {
        // A stored state's code: refused at post.
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedCodigo"), "99");
        frmEstadoEdicao->close(); // the row stays in edit state
    });
    list()->btnAlterar->click();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(1, 1)).center());
    EXPECT_TRUE(lastMessage().contains("identifies the record")) << lastMessage().toStdString();
    EXPECT_EQ(qryEstado().currentRow(), 0);
    EXPECT_EQ(grid->currentIndex().row(), 0);
    EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(grid->selectionModel()->isRowSelected(0, {}));
}

TEST_F(FaultTest, SairAfterTheSessionDiedUnnoticedEndsQuietly)
{
    startProgram();
    cluster->terminateBackends();
    child<QAction>(frmPrincipal, "mnuSair")->trigger();
    EXPECT_EQ(frmPrincipal, nullptr);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(FaultTest, AtualizarAfterTheSessionEndedUnnoticedReadsOnANewOne)
{
    const struct
    {
        const char* name;
        std::function<void()> cause;
    } faults[] = {
        {"session ended", [this] { cluster->terminateBackends(); }},
        {"server restarted",
         [this] {
             cluster->stop("fast");
             cluster->start();
         }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        resetData();
        startProgram();
        fault.cause();
        psql("insert into \"Estado\" values (50, 'Cinquenta', 'CQ')");
        list()->btnAtualizar->click();
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
        EXPECT_EQ(list()->dgrEstados->model()->rowCount(), 3);
        stopProgram();
    }
}

// Below the windows: the datasets on the test's cluster, written through.
// The cluster comes first: it is made before the datasets and outlives them.
struct OwnCluster
{
    testsupport::PrivateCluster cluster;
};

class DatasetFaultTest : public ::testing::Test,
                         protected OwnCluster,
                         public testsupport::RegisterDatasets
{
protected:
    DatasetFaultTest() { writeThroughBoth(); }
};

// A commit sent and its answer lost, on a server that cannot tell what
// became of it (another server since, an id too old): the program is told so.
void outcomeUnknown(dataset::QueryDataset& d)
{
    d.rolledBack(false);
    d.outcomeLearned(dataset::CommitOutcome::Unknown);
}

// The dataset's conflict question answered as given, for as long as it lives.
struct Answering
{
    Answering(dataset::QueryDataset& qry, dataset::ConflictAnswer answer) : qry(qry)
    {
        qry.onConflict = [this, answer](const dataset::QueryDataset&, const dataset::Conflict& c) {
            asked << c;
            return answer;
        };
    }
    ~Answering() { qry.onConflict = nullptr; }
    dataset::QueryDataset& qry;
    QList<dataset::Conflict> asked;
};

TEST_F(DatasetFaultTest, ChangesWhoseOutcomeIsUnknownAreSentAgainWhereTheServerHoldsOtherValues)
{
    psql("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL')");
    qryEstado.afterPost = qryEstado.afterDelete = nullptr;
    qryEstado.open();
    qryEstado.append(); // an insert
    qryEstado.field(0)->setValue(qint32(50));
    qryEstado.field(1)->setValue(QString("Cinquenta"));
    qryEstado.field(2)->setValue(QString("CQ"));
    qryEstado.post();
    qryEstado.first(); // an update
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Acre (AC)"));
    qryEstado.post();
    qryEstado.next(); // a deletion
    qryEstado.remove();
    qryEstado.applyUpdates();
    // The server commits, the answer never arrives, and nobody can say.
    connection.handle().commit();
    outcomeUnknown(qryEstado);
    ASSERT_EQ(qryEstado.pendingCount(), 3);
    EXPECT_EQ(states(), "12:Acre (AC),50:Cinquenta");
    // Sent again, each finds the server holding what this user wants: no
    // question, nothing doubled.
    Answering answering(qryEstado, dataset::ConflictAnswer::Cancel);
    EXPECT_NO_THROW(qryEstado.applyUpdates());
    transaction.commitRetaining();
    EXPECT_TRUE(answering.asked.isEmpty());
    EXPECT_EQ(qryEstado.pendingCount(), 0);
    EXPECT_EQ(states(), "12:Acre (AC),50:Cinquenta");
}

// Whether the stored row is this user's own send or another user's, only the
// user can tell: asked, and each answer does what it says.
TEST_F(DatasetFaultTest, AnUnsureSendMeetingOtherValuesAsksAndNeverOverwritesUnseen)
{
    const struct
    {
        const char* what;
        bool insert;
        dataset::ConflictAnswer answer;
        const char* stored;
    } cases[] = {
        {"insert, cancelled", true, dataset::ConflictAnswer::Cancel, "50:Outro"},
        {"insert, mine", true, dataset::ConflictAnswer::Mine, "50:Cinquenta"},
        {"insert, stored", true, dataset::ConflictAnswer::Stored, "50:Outro"},
        // Committed, then set back by another user to the value first read.
        {"update reverted, cancelled", false, dataset::ConflictAnswer::Cancel, "50:Velho"},
        {"update reverted, mine", false, dataset::ConflictAnswer::Mine, "50:Cinquenta"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qryEstado.close();
        psql("delete from \"Estado\"");
        if (!c.insert)
            psql("insert into \"Estado\" values (50, 'Velho', 'VE')");
        qryEstado.afterPost = nullptr;
        qryEstado.open();
        if (c.insert)
            qryEstado.append();
        else
            qryEstado.edit();
        qryEstado.field(0)->setValue(qint32(50));
        qryEstado.field(1)->setValue(QString("Cinquenta"));
        qryEstado.field(2)->setValue(QString("CQ"));
        qryEstado.post();
        qryEstado.applyUpdates();
        if (c.insert) {
            connection.handle().rollback();                            // the server never had it...
            psql("insert into \"Estado\" values (50, 'Outro', 'OU')"); // ...another user's
        } else {
            connection.handle().commit();                                    // the server has it...
            psql("update \"Estado\" set est_nom = 'Velho', est_sgl = 'VE'"); // ...set back
        }
        outcomeUnknown(qryEstado);
        Answering answering(qryEstado, c.answer);
        QString failure;
        try {
            qryEstado.applyUpdates();
            transaction.commitRetaining();
        } catch (const core::Error& e) {
            failure = e.message();
        }
        ASSERT_EQ(answering.asked.size(), 1);
        EXPECT_EQ(answering.asked[0].kind, dataset::Conflict::BothChanged);
        EXPECT_EQ(answering.asked[0].fields.size(), 2); // name and abbreviation
        EXPECT_EQ(failure.isEmpty(), c.answer != dataset::ConflictAnswer::Cancel)
            << failure.toStdString();
        EXPECT_EQ(qryEstado.pendingCount(), c.answer == dataset::ConflictAnswer::Cancel ? 1 : 0);
        EXPECT_EQ(states(), c.stored);
        if (c.answer != dataset::ConflictAnswer::Cancel) { // the row shows what is stored
            EXPECT_EQ(qryEstado.field(1)->value(), odbc::Value(QString(c.stored).section(':', 1)));
        }
    }
}

TEST_F(DatasetFaultTest, AChangedCodeWhoseOutcomeIsUnknownIsFoundUnderTheNewOne)
{
    psql("insert into \"Cliente\" (cli_cod, cli_nom) values (5, 'Cinco')");
    qryCliente.afterPost = nullptr;
    qryCliente.open();
    qryCliente.edit();
    qryCliente.findField("cli_cod")->setValue(qint32(6));
    qryCliente.post();
    qryCliente.applyUpdates();
    connection.handle().commit(); // the server has it...
    outcomeUnknown(qryCliente);   // ...but cannot say so
    ASSERT_EQ(qryCliente.pendingCount(), 1);
    EXPECT_NO_THROW(qryCliente.applyUpdates());
    transaction.commitRetaining();
    EXPECT_EQ(qryCliente.pendingCount(), 0);
    EXPECT_EQ(psql("select string_agg(cli_cod || cli_nom, ',') from \"Cliente\""), "6Cinco");
    // A row that is really gone is still reported as not found.
    qryCliente.edit();
    qryCliente.findField("cli_cod")->setValue(qint32(7));
    qryCliente.post();
    psql("delete from \"Cliente\"");
    EXPECT_TRUE(messageOf([&] { qryCliente.applyUpdates(); })
                    .endsWith("The record to update was not found: "
                              "another user may have changed or deleted it."));
}

TEST_F(DatasetFaultTest, ADeleteAfterASaveWhoseOutcomeIsUnknownDeletesWhatTheServerHolds)
{
    // A new customer 7, or customer 5 given the code 6, sent and its commit's
    // answer lost, whether or not the server committed it; then deleted.
    const struct
    {
        const char* what;
        bool insert;
        bool committed;
    } cases[] = {
        {"insert, committed", true, true},
        {"insert, not committed", true, false},
        {"changed code, committed", false, true},
        {"changed code, not committed", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        psql("delete from \"Cliente\"; "
             "insert into \"Cliente\" (cli_cod, cli_nom) values (5, 'Cinco'), (9, 'Nove')");
        qryCliente.close();
        qryCliente.afterPost = nullptr;
        qryCliente.open();
        if (c.insert) {
            qryCliente.append();
            qryCliente.findField("cli_cod")->setValue(qint32(7));
            qryCliente.findField("cli_nom")->setValue(QString("Sete"));
        } else {
            qryCliente.edit();
            qryCliente.findField("cli_cod")->setValue(qint32(6));
        }
        qryCliente.post();
        qryCliente.applyUpdates();
        if (c.committed)
            connection.handle().commit();
        else
            connection.handle().rollback();
        outcomeUnknown(qryCliente); // the program cannot tell which
        ASSERT_EQ(qryCliente.pendingCount(), 1);
        EXPECT_NO_THROW(qryCliente.remove());
        EXPECT_EQ(qryCliente.pendingCount(), 0);
        EXPECT_EQ(psql("select string_agg(cli_cod::text, ',' order by cli_cod) from \"Cliente\""),
                  c.insert ? "5,9" : "9");
    }
}

TEST_F(DatasetFaultTest, BadInputIsStoredUnchangedOrRefusedWhole)
{
    psql("insert into \"Estado\" values (12, 'Acre', 'AC')");
    qryCliente.open();
    const QString texts[] = {
        "O'Brien \"aspas\" ; drop table \"Cliente\"; --",
        "C:\\caminho\\com\\barras \\' \\\\",
        "%s %d %n %%s {0} $1 :cli_nom ?",
        QString("tab\there, bell\x07, escape\x1b, unit\x1f"),
        QString::fromUtf8("Ação, coração, Ñandú, Øresund, İstanbul"),
        QString::fromUtf8("😀👍🏽 𝄞 emoji and symbols"),
        QString::fromUtf8("עברית ו-العربية mixed with Latin"),
        QString(100, QChar(u'x')), // the column's length
    };
    int code = 1;
    for (const QString& text : texts) {
        qryCliente.append();
        qryCliente.findField("cli_cod")->setValue(qint32(code));
        qryCliente.findField("cli_nom")->setValue(text);
        qryCliente.post();
        EXPECT_EQ(psql(QString("select cli_nom from \"Cliente\" where cli_cod = %1").arg(code)),
                  text)
            << text.toStdString();
        ++code;
    }
    // One character too many: refused whole, nothing of the row written, still pending.
    qryCliente.append();
    qryCliente.findField("cli_cod")->setValue(qint32(code));
    qryCliente.findField("cli_nom")->setValue(QString(101, QChar(u'y')));
    qryCliente.findField("cli_mun")->setValue(QString("Santos"));
    EXPECT_TRUE(messageOf([&] { qryCliente.post(); }).contains("SqlState: 22001"));
    EXPECT_EQ(psql(QString("select count(*) from \"Cliente\" where cli_cod = %1").arg(code)), "0");
    EXPECT_EQ(qryCliente.pendingCount(), 1);
    // Read back after a re-open, every text is as it was typed.
    qryCliente.close();
    qryCliente.open();
    qryCliente.fetchAll();
    ASSERT_EQ(qryCliente.rowCount(), int(std::size(texts)));
    for (int r = 0; r < qryCliente.rowCount(); ++r)
        EXPECT_EQ(std::get<QString>(qryCliente.value(r, 1)), texts[r]);
}

TEST_F(DatasetFaultTest, BlanksAreCutWhereADatabaseWithoutEncodingCutsThem)
{
    // SQL_ASCII counts a varchar's length in bytes: "ã" takes two of them.
    testsupport::recreateDatabase("SQL_ASCII"); // on this test's own cluster
    qryEstado.open();
    const struct
    {
        const char* typed;
        const char* stored; // null: refused
    } cases[] = {
        {"ã ", "ã"}, {"a ", "a "}, {"ã   ", "ã"}, {"  ", "  "}, {"ãb", nullptr}, {"aã", nullptr},
    };
    int code = 1;
    for (const auto& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(c.typed);
        qryEstado.append();
        qryEstado.field(0)->setValue(qint32(code));
        qryEstado.field(1)->setValue(QString("Estado"));
        qryEstado.field(2)->setValue(typed);
        if (!c.stored) {
            EXPECT_TRUE(messageOf([&] { qryEstado.post(); }).contains("SqlState: 22001"));
            qryEstado.cancelUpdates();
            continue;
        }
        qryEstado.post();
        // What the row shows is what the server holds.
        EXPECT_EQ(qryEstado.field(2)->value(), odbc::Value(QString::fromUtf8(c.stored)));
        EXPECT_EQ(
            psql(QString("select est_sgl || '|' from \"Estado\" where est_cod = %1").arg(code)),
            QString::fromUtf8(c.stored) + "|");
        ++code;
    }
}

TEST_F(DatasetFaultTest, SoakWithFaultsLosesNothing)
{
    // A bounded run: saves, edits and deletions with the session killed, a
    // commit's answer lost or the link cut under a living session at random
    // points; every failed save is retried by the next one.
    testsupport::FaultProxy proxy(cluster.port());
    proxy.routeDataSource();
    psql("insert into \"Estado\" values (1, 'Um', 'UM')");
    qryEstado.open();
    QRandomGenerator random(20261216);
    int operations = 0, faults = 0, lostAnswers = 0, failures = 0, nextCode = 100;
    const QDateTime end = QDateTime::currentDateTime().addSecs(40);
    while (operations < 2000 && QDateTime::currentDateTime() < end) {
        const int fault = random.bounded(100);
        if (fault < 3) {
            cluster.terminateBackends();
            ++faults;
        } else if (fault < 6) {
            proxy.onNextCommit(testsupport::FaultProxy::Commit::LoseAnswer);
            ++faults;
        } else if (fault < 7) {
            proxy.cutAll(true);
            ++faults;
        }
        const int kind = random.bounded(10);
        QString failure;
        try {
            if (kind < 5 || qryEstado.rowCount() < 3) {
                qryEstado.append();
                qryEstado.field(0)->setValue(qint32(nextCode++));
                qryEstado.field(1)->setValue(QString("Estado %1").arg(nextCode));
                qryEstado.field(2)->setValue(QString("E%1").arg(nextCode % 10));
                qryEstado.post();
            } else if (kind < 8) {
                qryEstado.setCurrentRow(int(random.bounded(qryEstado.rowCount())));
                qryEstado.edit();
                qryEstado.field(1)->setValue(QString("Mudado %1").arg(operations));
                qryEstado.post();
            } else {
                qryEstado.setCurrentRow(int(random.bounded(qryEstado.rowCount())));
                qryEstado.remove();
            }
        } catch (const core::Error& e) {
            failure = e.message();
        }
        if (!failure.isEmpty()) {
            ++failures;
            ASSERT_TRUE(failure.contains("SqlState: 57P0") || failure.contains("SqlState: 08") ||
                        failure.contains("The connection has been lost"))
                << failure.toStdString();
        }
        ++operations;
    }
    // Whatever is still pending goes with one more save.
    if (qryEstado.pendingCount() > 0) {
        qryEstado.applyUpdates();
        transaction.commitRetaining();
    }
    QStringList shown;
    for (int r = 0; r < qryEstado.rowCount(); ++r)
        shown << QString("%1:%2")
                     .arg(std::get<qint32>(qryEstado.value(r, 0)))
                     .arg(std::get<QString>(qryEstado.value(r, 1)));
    std::sort(shown.begin(), shown.end(), [](const QString& a, const QString& b) {
        return a.section(':', 0, 0).toInt() < b.section(':', 0, 0).toInt();
    });
    const QStringList stored = states().split(',');
    const auto storedSet = QSet<QString>(stored.begin(), stored.end());
    const auto shownSet = QSet<QString>(shown.begin(), shown.end());
    const int lost = int((shownSet - storedSet).size() + (storedSet - shownSet).size());
    EXPECT_EQ(stored, shown);
    EXPECT_GT(faults, 0);
    while (proxy.waitForCommitHandled(0))
        ++lostAnswers;
    // No session of the program is left behind on the server.
    EXPECT_EQ(psql("select count(*) from pg_stat_activity where datname = current_database() "
                   "and pid <> pg_backend_pid() and state like 'idle in transaction%'"),
              "0");
    std::printf("soak: %d operations, %d faults (%d commit answers lost), %d failed saves "
                "retried, %d lost\n",
                operations, faults, lostAnswers, failures, lost);
}

TEST_F(DatasetFaultTest, ThePasswordIsNeverWrittenAnywhere)
{
    const QString secret = "Zq7-Distinctive-Secret-4242";
    psql(QString("create role varnelo_secret login superuser password '%1'").arg(secret));
    psql("insert into \"Cliente\" (cli_cod) select generate_series(1, 500)");
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    testsupport::TraceRecorder trace;
    connection.settings().userName = "varnelo_secret";
    connection.settings().password = secret;
    QStringList said;
    qryEstado.open();
    qryCliente.open(); // with rows still to read from the server
    cluster.terminateBackends();
    said << messageOf([&] {
        qryEstado.append();
        qryEstado.field(0)->setValue(qint32(1));
        qryEstado.field(1)->setValue(QString("Um"));
        qryEstado.field(2)->setValue(QString("UM"));
        qryEstado.post();
    });
    said << messageOf([&] { qryCliente.fetchAll(); });
    connection.close();
    connection.settings().dataSourceName = "NoSuchSource";
    said << messageOf([&] { connection.open(); });
    connection.settings().dataSourceName = "PostgreSQL35W";
    connection.settings().password = secret + "-wrong";
    said << messageOf([&] { connection.open(); });
    for (const odbc::TraceEvent& e : trace.events())
        said << e.text;
    for (const QString& s : said)
        EXPECT_FALSE(s.contains(secret)) << s.toStdString();
    // Nor in any file written meanwhile, the driver's logs in /tmp included.
    for (const QString& root : {QString("/tmp"), cluster.folder()}) {
        QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QFileInfo info(path);
            if (info.lastModified() < started || info.size() > 50'000'000 ||
                path.contains("/data/"))
                continue;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(f.readAll().contains(secret.toUtf8())) << path.toStdString();
            }
        }
    }
    psql("drop role varnelo_secret");
}

// A long read with the server a round trip of 20 and of 200 ms away: its
// blocks are sized from the session's round trip and one timed block, so
// "Cancelar" gives the list back (the box gone, the list usable) once the
// block in flight is in, within the round trip and 0.4 s however far the
// server is.
TEST_F(DatasetFaultTest, CancelarOfALongReadOverALinkGivesTheListBackWithinARoundTripAndFourTenths)
{
    constexpr int total = 100000;
    psql("insert into \"Estado\" values (35, 'Sao Paulo', 'SP')");
    psql(QString("insert into \"Cliente\" select i, 'Cliente de teste ' || i, 'Rua ' || (i % 97), "
                 "(i % 9000)::text, 'Bairro ' || (i % 300), 'Municipio ' || (i % 5000), "
                 "'00000-000', 35 from generate_series(1, %1) i")
             .arg(total));
    testsupport::FaultProxy proxy(cluster.port());
    proxy.routeDataSource();
    testsupport::ProgramHost host(
        {.cursorAfterMs = 0, .countingBoxAfterMs = 0, .waitBoxAfterMs = 60'000});
    for (const int roundTripMs : {20, 200}) {
        SCOPED_TRACE(roundTripMs);
        proxy.setRoundTrip(roundTripMs);
        connection.close(); // the next session goes through the delayed link
        qryCliente.open();
        // Pressed once the blocks are past the timed one.
        QElapsedTimer sinceCancelar;
        QPointer<QProgressDialog> pressed;
        QTimer press;
        QObject::connect(&press, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (sinceCancelar.isValid() || !box || !box->isVisible() ||
                qryCliente.rowCount() < 15000)
                return;
            pressed = box;
            sinceCancelar.start();
            box->findChild<QPushButton*>()->click();
        });
        press.start(1);
        qryCliente.last();
        const qint64 took = sinceCancelar.isValid() ? sinceCancelar.elapsed() : -1;
        press.stop();
        ASSERT_GE(took, 0) << "the read ended before Cancelar";
        EXPECT_LE(took, roundTripMs + 400);
        EXPECT_TRUE(pressed.isNull() || !pressed->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        const int listed = qryCliente.rowCount();
        EXPECT_LT(listed, total);
        EXPECT_EQ(qryCliente.currentRow(), listed - 1);
        // The list reads on from there, none twice.
        qryCliente.last();
        ASSERT_EQ(qryCliente.rowCount(), total);
        EXPECT_EQ(qryCliente.value(total - 1, 0), odbc::Value(qint32(total)));
        qryCliente.close();
    }
}

TEST_F(DatasetFaultTest, AReadThatFailsInsideALargeBlockKeepsEveryRowItRead)
{
    psql("insert into \"Estado\" select n, 'Estado ' || n, 'E' from generate_series(1, 25000) n");
    qryEstado.open();
    std::vector<int> progress;
    int finished = 0;
    testsupport::ReadWatch watch([&](int rows, bool done) {
        if (done)
            ++finished;
        else
            progress.push_back(rows);
        return true;
    });
    qryEstado.setCurrentRow(150); // into the second block, of a thousand rows
    const int listed = qryEstado.rowCount();
    ASSERT_LT(listed, 1100);
    cluster.terminateBackends();
    EXPECT_FALSE(messageOf([&] { qryEstado.fetchAll(); }).isEmpty());
    // The rows of every block the driver handed over are listed, in order.
    ASSERT_EQ(qryEstado.rowCount(), 1100);
    for (int r = 0; r < qryEstado.rowCount(); ++r)
        ASSERT_EQ(qryEstado.value(r, 0), odbc::Value(qint32(r + 1))) << r;
    EXPECT_EQ(finished, 1);
    // The count, told once a block is in, never went past the rows listed.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.empty() ? 0 : progress.back(), 1100);

    // Read again, every row comes, across blocks of every size, counted up.
    progress.clear();
    finished = 0;
    qryEstado.close();
    qryEstado.open();
    qryEstado.last();
    ASSERT_EQ(qryEstado.rowCount(), 25000);
    for (int r = 0; r < qryEstado.rowCount(); ++r)
        ASSERT_EQ(qryEstado.value(r, 0), odbc::Value(qint32(r + 1))) << r;
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 25000);
}

} // namespace
