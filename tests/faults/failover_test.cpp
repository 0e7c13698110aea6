#include "dataset/querydataset.h"
#include "dbwidgets/dbgrid.h"
#include "gui/waitbox.h"
#include "support/faultproxy.h"
#include "support/messagerecorder.h"
#include "support/programhost.h"
#include "support/programrun.h"
#include "support/replicatedcluster.h"
#include "support/testdatabase.h"
#include "support/windowdriver.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

using testsupport::child;
using testsupport::psql;
using testsupport::ReplicatedCluster;
using testsupport::type;
using testsupport::whenModal;

namespace {

const QString kUnread = "Not all rows could be read from the database; the dataset must be "
                        "re-opened to read them.";

// The server's word for a session it ended, or the driver's own.
bool isLostConnection(const QString& message)
{
    return message.contains("SqlState: 57P0") || message.contains("SqlState: 08") ||
           message.contains("The connection has been lost");
}

// The program's windows on a primary with a synchronous standby, failed over
// by the test.
class FailoverTest : public ::testing::Test
{
public:
    enum Kind
    {
        State,
        Customer
    };

protected:
    void SetUp() override
    {
        // As the program's start-up installs it: the wait cursor and boxes.
        host.emplace();
        servers = std::make_unique<ReplicatedCluster>();
        psql("insert into \"Estado\" values (12, 'Acre', 'AC'); "
             "insert into \"Cliente\" (cli_cod, cli_nom) values (5, 'Cinco')");
        tried[State] << 12;
        tried[Customer] << 5;
    }
    void TearDown() override
    {
        stopProgram();
        servers.reset();
        host.reset();
    }
    void startProgram()
    {
        ASSERT_TRUE(testsupport::startProgram({"mnuEstados", "mnuClientes"}));
        messages.clear();
    }
    void stopProgram()
    {
        testsupport::stopProgram();
        messages.clear();
    }

    static dataset::QueryDataset& dataset(Kind kind)
    {
        return kind == State ? dmlPrincipal->qryEstado : dmlPrincipal->qryCliente;
    }
    static QWidget* list(Kind kind)
    {
        return kind == State ? static_cast<QWidget*>(frmEstadosVisao) : frmClientesVisao;
    }
    static dbwidgets::DBGrid* grid(Kind kind)
    {
        return child<dbwidgets::DBGrid>(list(kind), kind == State ? "dgrEstados" : "dgrClientes");
    }
    static QPushButton* button(Kind kind, const char* name)
    {
        return child<QPushButton>(list(kind), name);
    }
    static QStringList saved(Kind kind)
    {
        return {kind == State ? "Dados salvos com sucesso!" : "Dados salvos com sucesso."};
    }

    // "Novo", the dialog's boxes, "Salvar", and "Fechar" when a failure kept
    // the dialog up. Returns what the program said.
    QStringList save(Kind kind, int code)
    {
        messages.clear();
        tried[kind] << code;
        if (kind == State) {
            whenModal(frmEstadoEdicao, [code] {
                QWidget* dialog = frmEstadoEdicao;
                type(child<dbwidgets::DBEdit>(dialog, "dedCodigo"), QString::number(code));
                type(child<dbwidgets::DBEdit>(dialog, "dedNome"), QString("Estado %1").arg(code));
                type(child<dbwidgets::DBEdit>(dialog, "dedSigla"), "ES");
                child<QPushButton>(dialog, "btnSalvar")->click();
                if (frmEstadoEdicao->isVisible())
                    child<QPushButton>(dialog, "btnFechar")->click();
            });
        } else {
            whenModal(frmClienteEdicao, [code] {
                QWidget* dialog = frmClienteEdicao;
                type(child<dbwidgets::DBEdit>(dialog, "dedCodigo"), QString::number(code));
                type(child<dbwidgets::DBEdit>(dialog, "dedNome"), QString("Cliente %1").arg(code));
                child<QPushButton>(dialog, "btnSalvar")->click();
                if (frmClienteEdicao->isVisible())
                    child<QPushButton>(dialog, "btnFechar")->click();
            });
        }
        button(kind, "btnNovo")->click();
        if (messages.texts() == saved(kind))
            reported[kind] << code;
        return messages.texts();
    }

    // Codes in numeric order: listed by the grid, or stored on the primary.
    static QString listed(Kind kind)
    {
        QList<int> codes;
        const QAbstractItemModel* model = grid(kind)->model();
        for (int r = 0; r < model->rowCount(); ++r)
            codes << model->index(r, 0).data().toInt();
        return joined(codes);
    }
    static QString stored(Kind kind)
    {
        return kind == State ? psql("select string_agg(est_cod::text, ',' order by est_cod) "
                                    "from \"Estado\"")
                             : psql("select string_agg(cli_cod::text, ',' order by cli_cod) "
                                    "from \"Cliente\"");
    }
    static QString joined(QList<int> codes)
    {
        std::sort(codes.begin(), codes.end());
        QStringList texts;
        for (int code : codes)
            texts << QString::number(code);
        return texts.join(',');
    }
    // Rows the grid marks "!": changes the server does not hold yet.
    static int marked(Kind kind)
    {
        const QAbstractItemModel* model = grid(kind)->model();
        int n = 0;
        for (int r = 0; r < model->rowCount(); ++r)
            n += model->headerData(r, Qt::Vertical).toString().contains('!');
        return n;
    }
    // The program's sessions on that server.
    static QString sessionsOn(const testsupport::PrivateCluster& server)
    {
        return server.psql("select count(*) from pg_stat_activity where datname = 'varnelo' and "
                           "backend_type = 'client backend' and pid <> pg_backend_pid()");
    }

    testsupport::MessageRecorder messages;
    std::optional<testsupport::ProgramHost> host;
    std::unique_ptr<ReplicatedCluster> servers;
    // Codes saved, with the seeds, and those the program said it saved.
    QList<int> tried[2], reported[2];
};

// What the failover finds of a save.
enum class InFlight
{
    Nothing,         // the save begins after the primary died
    LostWithPrimary, // its commit waits for a standby that is down: only the primary has it
    OnStandby,       // the standby has its commit, the primary dies before answering
};

struct FailoverCase
{
    const char* name;
    FailoverTest::Kind first; // whose save meets the failover
    InFlight commit;
    bool saveBeforePromote; // the other's, while no server takes writes
    ReplicatedCluster::First named;
};

void PrintTo(const FailoverCase& c, std::ostream* os)
{
    *os << c.name;
}

// A pair per case, since a failover cannot be undone: each case runs in a
// process of its own.
class FailoverCaseTest : public FailoverTest, public ::testing::WithParamInterface<FailoverCase>
{
protected:
    // Stops the primary as a crash does, once a commit waits for the standby;
    // from a timer of no window's, so that it fires while the program waits.
    void crashWhenACommitWaits()
    {
        crashWatch = std::make_unique<QTimer>();
        QObject::connect(crashWatch.get(), &QTimer::timeout, [this] {
            if (servers->primary().psql("select count(*) from pg_stat_activity where wait_event "
                                        "= 'SyncRep'") != "1")
                return;
            crashWatch->stop();
            servers->stopPrimary("immediate");
            crashed = true;
        });
        crashWatch->start(20);
    }

    std::unique_ptr<QTimer> crashWatch;
    bool crashed = false;
};

TEST_P(FailoverCaseTest, SavesGoOnOnThePromotedStandbyAndNothingReportedSavedIsLost)
{
    const FailoverCase& c = GetParam();
    servers->writeDataSource(c.named, true);
    if (c.commit == InFlight::OnStandby) {
        // A commit waits until the standby has applied it, and the standby
        // is told to apply nothing more: it holds the commit, never acknowledged.
        servers->primary().psql("alter system set synchronous_commit = remote_apply");
        servers->primary().psql("select pg_reload_conf()");
    }
    startProgram();
    // The standby is passed over, named first or not: the session must take writes.
    EXPECT_EQ(sessionsOn(servers->primary()), "1");
    EXPECT_EQ(sessionsOn(servers->standby()), "0");
    EXPECT_EQ(save(State, 50), saved(State));
    EXPECT_EQ(save(Customer, 7), saved(Customer));

    switch (c.commit) {
    case InFlight::Nothing:
        servers->stopPrimary("immediate");
        if (!c.saveBeforePromote)
            servers->promoteStandby();
        break;
    case InFlight::LostWithPrimary:
        servers->standby().stop("fast");
        crashWhenACommitWaits();
        break;
    case InFlight::OnStandby:
        servers->standby().psql("select pg_wal_replay_pause()");
        crashWhenACommitWaits();
        break;
    }
    const Kind other = c.first == State ? Customer : State;
    QStringList said = save(c.first, 51);
    ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
    // A new customer's save asks about its name first: that read finds the
    // session lost, and the save, sent on, finds no server to connect to.
    const char* failure = c.commit != InFlight::Nothing ? "Could not commit the transaction."
                          : c.first == Customer         ? "Could not connect with connection string"
                                                : "An error occured while applying the updates in "
                                                  "a record:";
    EXPECT_TRUE(said[0].startsWith(failure)) << said[0].toStdString();
    EXPECT_TRUE(isLostConnection(said[0])) << said[0].toStdString();
    EXPECT_EQ(dataset(c.first).pendingCount(), 1);
    EXPECT_EQ(marked(c.first), 1);
    if (c.commit != InFlight::Nothing) {
        EXPECT_TRUE(crashed);
        if (c.commit == InFlight::LostWithPrimary)
            servers->standby().start();
        servers->promoteStandby();
        // Whether the server kept it or not, the program cannot know: pending.
        EXPECT_EQ(stored(c.first).split(',').contains("51"), c.commit == InFlight::OnStandby);
    }
    if (c.saveBeforePromote) {
        // The old primary refuses the connection, the standby will not take writes.
        said = save(other, 52);
        ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
        EXPECT_TRUE(said[0].startsWith("Could not connect with connection string"));
        EXPECT_TRUE(said[0].contains("SqlState: 08001")) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains("Connection refused")) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains("session is read-only")) << said[0].toStdString();
        EXPECT_EQ(dataset(other).pendingCount(), 1);
        EXPECT_EQ(marked(other), 1);
        servers->promoteStandby();
    }

    // The next save of each connects to the promoted standby and sends what
    // is pending first, once.
    EXPECT_EQ(save(c.first, 53), saved(c.first));
    EXPECT_EQ(save(other, 54), saved(other));
    EXPECT_EQ(sessionsOn(servers->standby()), "1");
    messages.clear();
    for (const Kind kind : {State, Customer}) {
        SCOPED_TRACE(kind == State ? "states" : "customers");
        EXPECT_EQ(dataset(kind).pendingCount(), 0);
        EXPECT_EQ(marked(kind), 0);
        button(kind, "btnAtualizar")->click();
        EXPECT_EQ(listed(kind), joined(tried[kind]));
        // Everything is stored once, what the program said it saved among it.
        const QString held = stored(kind);
        EXPECT_EQ(held, joined(tried[kind]));
        for (int code : reported[kind])
            EXPECT_TRUE(held.split(',').contains(QString::number(code))) << code;
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Failovers, FailoverCaseTest,
    ::testing::Values(
        FailoverCase{"AStateMeetsTheDeadPrimary", FailoverTest::State, InFlight::Nothing, false,
                     ReplicatedCluster::First::Primary},
        FailoverCase{"ACustomerMeetsItAndAStateIsSavedBeforeThePromotionStandbyNamedFirst",
                     FailoverTest::Customer, InFlight::Nothing, true,
                     ReplicatedCluster::First::Standby},
        FailoverCase{"AStatesCommitWaitsForAStandbyThatIsDown", FailoverTest::State,
                     InFlight::LostWithPrimary, false, ReplicatedCluster::First::Primary},
        FailoverCase{"ACustomersCommitIsOnTheStandbyButNeverAnswered", FailoverTest::Customer,
                     InFlight::OnStandby, false, ReplicatedCluster::First::Primary}),
    [](const ::testing::TestParamInfo<FailoverCase>& info) { return info.param.name; });

// Which list meets the dead primary first after a failover, and how.
struct HalfReadCase
{
    const char* name;
    bool atualizarFirst; // "Atualizar" on the state list; else the customer list reads on
};

void PrintTo(const HalfReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class HalfReadListTest : public FailoverTest, public ::testing::WithParamInterface<HalfReadCase>
{
};

TEST_P(HalfReadListTest, ListsHalfReadKeepTheirRowsAndAtualizarReadsThemAllFromTheNewPrimary)
{
    const HalfReadCase& c = GetParam();
    psql("delete from \"Cliente\"; delete from \"Estado\"; "
         "insert into \"Estado\" select n, 'Estado ' || n, 'E' from generate_series(1, 500) n; "
         "insert into \"Cliente\" (cli_cod, cli_nom) select n, 'Cliente ' || n "
         "from generate_series(1, 500) n");
    startProgram();
    const int before[] = {dataset(State).rowCount(), dataset(Customer).rowCount()};
    ASSERT_LT(before[State], 500);
    ASSERT_LT(before[Customer], 500);
    servers->stopPrimary("immediate");
    servers->promoteStandby();
    auto rowsInOrder = [](Kind kind) {
        for (int r = 0; r < dataset(kind).rowCount(); ++r)
            if (dataset(kind).value(r, 0) != odbc::Value(qint32(r + 1)))
                return false;
        return true;
    };
    auto scrollToBottom = [](Kind kind) {
        QScrollBar* bar = grid(kind)->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
    };
    auto readAll = [](Kind kind) {
        grid(kind)->setFocus();
        QTest::keyClick(grid(kind), Qt::Key_End, Qt::ControlModifier);
    };
    QList<int> all;
    for (int code = 1; code <= 500; ++code)
        all << code;

    Kind unread = State; // the list whose unread rows a new session dropped
    if (c.atualizarFirst) {
        // "Atualizar" connects to the promoted standby and reads the list from it.
        button(State, "btnAtualizar")->click();
        readAll(State);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
        EXPECT_EQ(listed(State), joined(all));
        unread = Customer;
    } else {
        // The customer list's read meets the dead primary: one report, and
        // the rows read before it stay.
        readAll(Customer);
        ASSERT_EQ(messages.texts().size(), 1);
        EXPECT_TRUE(isLostConnection(messages.texts()[0])) << messages.texts()[0].toStdString();
        const int read = dataset(Customer).rowCount();
        EXPECT_GE(read, before[Customer]);
        EXPECT_LT(read, 500);
        EXPECT_TRUE(rowsInOrder(Customer));
        // Paging and scrolling to the bottom ask for nothing more.
        QTest::keyClick(grid(Customer), Qt::Key_PageDown);
        scrollToBottom(Customer);
        EXPECT_EQ(messages.texts().size(), 1) << messages.texts().join('|').toStdString();
        EXPECT_EQ(dataset(Customer).rowCount(), read);

        // A change on the state list connects to the promoted standby and is saved.
        messages.clear();
        whenModal(frmEstadoEdicao, [] {
            type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome"), "Um");
            child<QPushButton>(frmEstadoEdicao, "btnSalvar")->click();
        });
        button(State, "btnAlterar")->click(); // on the first row
        EXPECT_EQ(messages.texts(), saved(State));
    }
    // The rows the other list had not read went with the old session: it
    // says so once, when it asks for them, and keeps the rows it has.
    messages.clear();
    for (int i = 0; i < 3; ++i)
        scrollToBottom(unread);
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].startsWith(dataset(unread).name() + " : " + kUnread + "\n"))
        << messages.texts()[0].toStdString();
    EXPECT_EQ(dataset(unread).rowCount(), before[unread]);
    EXPECT_TRUE(rowsInOrder(unread));

    // "Atualizar" reads every row again, from the new primary.
    messages.clear();
    for (const Kind kind : {State, Customer}) {
        SCOPED_TRACE(kind == State ? "states" : "customers");
        button(kind, "btnAtualizar")->click();
        readAll(kind);
        EXPECT_EQ(listed(kind), joined(all));
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    if (!c.atualizarFirst) {
        const QAbstractItemModel* states = grid(State)->model();
        for (int r = 0; r < states->rowCount(); ++r) {
            if (states->index(r, 0).data().toInt() == 1) {
                EXPECT_EQ(states->index(r, 1).data().toString(), "Um");
            }
        }
        EXPECT_EQ(psql("select est_nom from \"Estado\" where est_cod = 1"), "Um");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failovers, HalfReadListTest,
    ::testing::Values(HalfReadCase{"TheCustomerListReadsOnThenAStateIsSaved", false},
                      HalfReadCase{"AtualizarOnTheStateList", true}),
    [](const ::testing::TestParamInfo<HalfReadCase>& info) { return info.param.name; });

TEST_F(FailoverTest, AStandbyTakenForWritesRefusesThemAndTheChangesWaitForAPrimary)
{
    // Without target_session_attrs=read-write, the first server that answers
    // is taken: the standby, which lists the rows and refuses every change.
    servers->writeDataSource(ReplicatedCluster::First::Standby, false);
    servers->catchUp();
    startProgram();
    EXPECT_EQ(sessionsOn(servers->primary()), "0");
    EXPECT_EQ(sessionsOn(servers->standby()), "1");
    EXPECT_EQ(listed(State), "12");
    EXPECT_EQ(listed(Customer), "5");
    for (const Kind kind : {State, Customer}) {
        SCOPED_TRACE(kind == State ? "states" : "customers");
        const QStringList said = save(kind, 51);
        ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
        EXPECT_TRUE(said[0].startsWith("An error occured while applying the updates in a record: "
                                       "Could not execute statement."))
            << said[0].toStdString();
        EXPECT_TRUE(said[0].contains("SqlState: 25006")) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains("cannot execute INSERT in a read-only transaction"));
        EXPECT_EQ(dataset(kind).pendingCount(), 1);
        EXPECT_EQ(marked(kind), 1);
        EXPECT_EQ(listed(kind), joined(tried[kind]));
    }
    EXPECT_EQ(stored(State), "12");
    EXPECT_EQ(stored(Customer), "5");

    // Once the standby is promoted, the same session takes writes: the next
    // save of each sends the refused change first, once. Promoted with the
    // synchronous standby it was made with still named, it makes the first
    // commit wait, in a box that cannot stop it, until that is cleared.
    servers->stopPrimary("fast");
    servers->promoteStandby(false);
    QStringList shown;
    bool stoppable = true;
    {
        testsupport::ModalWatch<gui::WaitBox> waiting([&](gui::WaitBox* box) {
            const auto* why = box->findChild<QLabel*>("whyText");
            if (!why)
                return; // another call that took long on a busy machine: it ends by itself
            shown << child<QLabel>(box, "waitText")->text() << why->text();
            stoppable = child<QPushButton>(box, "cancelButton")->isEnabled();
            servers->clearSynchronousStandbyNames();
        });
        EXPECT_EQ(save(State, 52), saved(State));
    }
    EXPECT_EQ(shown, QStringList({gui::WaitBox::waitingText(), gui::WaitBox::notStoppableText()}));
    EXPECT_FALSE(stoppable);
    EXPECT_EQ(save(Customer, 52), saved(Customer));
    for (const Kind kind : {State, Customer}) {
        SCOPED_TRACE(kind == State ? "states" : "customers");
        EXPECT_EQ(dataset(kind).pendingCount(), 0);
        EXPECT_EQ(marked(kind), 0);
        EXPECT_EQ(stored(kind), joined(tried[kind]));
    }
    EXPECT_EQ(sessionsOn(servers->standby()), "1");
}

// A save's commit answer is lost while no session can be had; the primary
// then fails, and the standby promoted never got that commit. The new
// primary cannot say what became of it (the id may be one of its own): the
// program neither guesses nor jams. The row another clerk saved under the
// same code meanwhile is shown beside this clerk's values, and kept when the
// clerk says so.
TEST_F(FailoverTest, ALostAnswerThenAFailoverIsNeitherGuessedNorJammed)
{
    using testsupport::FaultProxy;
    // One server at a time, behind the proxy: first the primary.
    QFile ini(qEnvironmentVariable("ODBCINI"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(ini.readAll()).split('\n');
    ini.close();
    lines.removeIf([](const QString& line) { return line.startsWith("pqopt="); });
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(lines.join('\n').toUtf8());
    ini.close();
    FaultProxy proxy(servers->primary().port());
    proxy.routeDataSource();
    startProgram();
    // The standby stops receiving; the primary's commits stop waiting for it.
    servers->standby().stop("fast");
    servers->primary().psql("alter system reset synchronous_standby_names");
    servers->primary().psql("select pg_reload_conf()");

    whenModal(frmEstadoEdicao, [&] {
        QWidget* dialog = frmEstadoEdicao;
        type(child<dbwidgets::DBEdit>(dialog, "dedCodigo"), "51");
        type(child<dbwidgets::DBEdit>(dialog, "dedNome"), "Cinquenta e um");
        type(child<dbwidgets::DBEdit>(dialog, "dedSigla"), "CU");
        proxy.setRefusing(true);
        proxy.onNextCommit(FaultProxy::Commit::LoseAnswer);
        child<QPushButton>(dialog, "btnSalvar")->click();
        if (frmEstadoEdicao->isVisible())
            child<QPushButton>(dialog, "btnFechar")->click();
    });
    button(State, "btnNovo")->click();
    EXPECT_TRUE(proxy.waitForCommitHandled(0));
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(isLostConnection(messages.texts()[0])) << messages.texts()[0].toStdString();
    EXPECT_EQ(dataset(State).pendingCount(), 1);
    EXPECT_EQ(servers->primary().psql("select count(*) from \"Estado\" where est_cod = 51"), "1");

    servers->stopPrimary("immediate");
    servers->standby().start();
    servers->promoteStandby();
    psql("insert into \"Estado\" values (51, 'Outro', 'OU')"); // another clerk's
    proxy.setServerPort(servers->standby().port());
    proxy.setRefusing(false);

    messages.answer({QMessageBox::No}); // "Manter o gravado"
    const QStringList said = save(State, 52);
    ASSERT_EQ(said.size(), 2) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].contains("Nome: gravado \"Outro\", o seu \"Cinquenta e um\""))
        << said[0].toStdString();
    EXPECT_EQ(said[1], saved(State)[0]);
    EXPECT_EQ(dataset(State).pendingCount(), 0);
    EXPECT_EQ(psql("select string_agg(est_cod || ':' || est_nom, ',' order by est_cod) from "
                   "\"Estado\""),
              "12:Acre,51:Outro,52:Estado 52");
}

} // namespace
