#include "dataset/querydataset.h"
#include "dbwidgets/dbedit.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/dblookupcombobox.h"
#include "support/messagerecorder.h"
#include "support/testdatabase.h"
#include "support/tracerecorder.h"
#include "support/windowdriver.h"
#include "ui_formclienteedicao.h"
#include "ui_formclientesvisao.h"
#include "ui_formestadoedicao.h"
#include "ui_formestadosvisao.h"
#include "ui_principal.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/formsobre.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::psql;
using testsupport::type;
using testsupport::whenModal;
using State = dataset::QueryDataset::State;

namespace {

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::resetSchema();
        psql("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL'), "
             "(35, 'São Paulo', 'SP')");
        psql("insert into \"Cliente\" (cli_cod, cli_nom, est_cod) values (5, 'Cinco', 12), "
             "(9, 'Nove', null)");
    }
    void start()
    {
        ASSERT_TRUE(createObjects());
        frmPrincipal->show(); // its show opens the database
    }
    void TearDown() override
    {
        if (frmPrincipal)
            frmPrincipal->close();
        destroyObjects();
    }
    static QString stored(const QString& sql) { return psql(sql); }

    dataset::QueryDataset& qryEstado() { return dmlPrincipal->qryEstado; }
    dataset::QueryDataset& qryCliente() { return dmlPrincipal->qryCliente; }
    Ui::TfrmEstadoEdicao* estado() { return frmEstadoEdicao->ui; }
    Ui::TfrmClienteEdicao* cliente() { return frmClienteEdicao->ui; }

    testsupport::MessageRecorder messages;
};

TEST_F(ProgramTest, WindowsCarryTheirCaptionsMenusAndTabOrder)
{
    start();
    EXPECT_EQ(frmPrincipal->windowTitle(), "frmPrincipal");
    QStringList menu;
    for (QAction* top : frmPrincipal->ui->MainMenu1->actions()) {
        QStringList items;
        for (QAction* a : top->menu()->actions()) {
            EXPECT_FALSE(a->isSeparator());
            EXPECT_TRUE(a->shortcut().isEmpty());
            items << a->text();
        }
        menu << top->text() + ": " + items.join(", ");
    }
    EXPECT_EQ(menu, QStringList({"Arquivo: Sair", "Cadastro: Clientes, Estados", "Ajuda: Sobre"}));
    EXPECT_EQ(frmEstadosVisao->windowTitle(), "Estados");
    EXPECT_EQ(frmClientesVisao->windowTitle(), "Clientes");
    EXPECT_EQ(frmEstadoEdicao->windowTitle(), "Estado");
    EXPECT_EQ(frmClienteEdicao->windowTitle(), "Cliente");
    EXPECT_EQ(frmSobre->windowTitle(), "Sobre");
    EXPECT_EQ(frmSobre->size(), QSize(320, 240));
    // Nothing but the main window is shown at start-up.
    for (QWidget* w : {static_cast<QWidget*>(frmEstadosVisao), static_cast<QWidget*>(frmClientesVisao),
                       static_cast<QWidget*>(frmEstadoEdicao), static_cast<QWidget*>(frmClienteEdicao),
                       static_cast<QWidget*>(frmSobre)})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();

    // Every box is named by its label, and Tab goes through them in order.
    for (QWidget* dialog : {static_cast<QWidget*>(frmEstadoEdicao), static_cast<QWidget*>(frmClienteEdicao)})
        for (QLabel* label : dialog->findChildren<QLabel*>())
            EXPECT_NE(label->buddy(), nullptr) << label->objectName().toStdString();
    QStringList chain;
    QWidget* w = cliente()->dedCodigo;
    do {
        chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != cliente()->dedCodigo && chain.size() < 20);
    chain = chain.filter(QRegularExpression("^(ded|dlc|btn)"));
    EXPECT_EQ(chain, QStringList({"dedCodigo", "dedNome", "dedLogradouro", "dedNumero", "dedBairro",
                                  "dedMunicipio", "dedCEP", "dlcEstado", "btnSalvar", "btnFechar"}));
    EXPECT_EQ(estado()->dedNome->maxLength(), 60);
    EXPECT_EQ(estado()->dedSigla->maxLength(), 4);
    EXPECT_EQ(cliente()->dedNome->maxLength(), 200);
}

TEST_F(ProgramTest, AddingAStateTakesTheRoadOfOneRequest)
{
    start();
    frmPrincipal->ui->mnuEstados->trigger();
    ASSERT_TRUE(frmEstadosVisao->isVisible());
    auto* grid = frmEstadosVisao->ui->dgrEstados;
    EXPECT_EQ(grid->model()->rowCount(), 3);
    testsupport::TraceRecorder trace;
    whenModal(frmEstadoEdicao, [this, grid] {
        EXPECT_EQ(qryEstado().state(), State::Insert);
        EXPECT_EQ(grid->model()->rowCount(), 4);
        type(estado()->dedCodigo, "7");
        type(estado()->dedNome, "Acre Novo");
        type(estado()->dedSigla, "an");
        estado()->btnSalvar->click();
    });
    frmEstadosVisao->ui->btnNovo->click();
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_FALSE(frmEstadoEdicao->isVisible());
    EXPECT_EQ(trace.statements().filter("insert"),
              QStringList({"insert into \"Estado\"\r\n     values (?, ?, ?) | 7, 'Acre Novo', 'an'"}));
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(grid->model()->index(3, 1).data().toString(), "Acre Novo");
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(stored("select est_nom || est_sgl from \"Estado\" where est_cod = 7"), "Acre Novoan");
}

TEST_F(ProgramTest, ChangingAndDeletingAState)
{
    start();
    frmPrincipal->ui->mnuEstados->trigger();
    auto* list = frmEstadosVisao->ui;
    qryEstado().next(); // Alagoas
    whenModal(frmEstadoEdicao, [this] {
        type(estado()->dedNome, "Outro nome");
        estado()->btnFechar->click(); // nothing kept
    });
    list->btnAlterar->click();
    EXPECT_EQ(qryEstado().field(1)->text(), "Alagoas");
    EXPECT_EQ(qryEstado().state(), State::Browse);

    whenModal(frmEstadoEdicao, [this] {
        type(estado()->dedNome, "Alagoas (AL)");
        estado()->btnSalvar->click();
    });
    list->btnAlterar->click();
    EXPECT_EQ(stored("select est_nom from \"Estado\" where est_cod = 27"), "Alagoas (AL)");

    messages.clear();
    messages.answer({QMessageBox::No});
    list->btnExcluir->click();
    ASSERT_EQ(messages.requests().size(), 2);
    EXPECT_EQ(messages.requests()[0].title, QString::fromUtf8("Questão"));
    EXPECT_EQ(messages.requests()[0].text, QString::fromUtf8("Confirma exclusão do registro!"));
    EXPECT_EQ(messages.requests()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(messages.requests()[1].text, QString::fromUtf8("Registro não excluído!"));
    EXPECT_EQ(stored("select count(*) from \"Estado\""), "3");

    messages.clear();
    messages.answer({QMessageBox::Yes});
    list->btnExcluir->click();
    EXPECT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(list->dgrEstados->model()->rowCount(), 2);
    EXPECT_EQ(stored("select string_agg(est_cod::text, ',' order by est_cod) from \"Estado\""), "12,35");
}

TEST_F(ProgramTest, ARefusedStateStaysPendingUntilAtualizar)
{
    start();
    frmPrincipal->ui->mnuEstados->trigger();
    auto* list = frmEstadosVisao->ui;
    bool stillOpen = false;
    whenModal(frmEstadoEdicao, [&] {
        type(estado()->dedCodigo, "12"); // Acre's code
        type(estado()->dedNome, "Repetido");
        type(estado()->dedSigla, "RP");
        estado()->btnSalvar->click();
        stillOpen = frmEstadoEdicao->isVisible();
        estado()->btnSalvar->click(); // the row is stored: not editing any more
        estado()->btnFechar->click(); // and does not take it away
    });
    list->btnNovo->click();
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(messages.texts().size(), 2);
    EXPECT_TRUE(messages.texts()[0].startsWith(
        "An error occured while applying the updates in a record: Could not execute statement. "
        "ODBC error details: LastReturnCode: SQL_ERROR; Record 1: SqlState: 23505;"))
        << messages.texts()[0].toStdString();
    EXPECT_TRUE(messages.texts()[1].startsWith(
        "qryEstado : Operation not allowed, dataset \"qryEstado\" is not in an edit or insert state."));
    EXPECT_EQ(list->dgrEstados->model()->rowCount(), 4);
    EXPECT_EQ(qryEstado().pendingCount(), 1);

    // The next save sends it again first.
    messages.clear();
    testsupport::TraceRecorder trace;
    whenModal(frmEstadoEdicao, [this] {
        type(estado()->dedCodigo, "8");
        type(estado()->dedNome, "Oito");
        type(estado()->dedSigla, "OI");
        estado()->btnSalvar->click();
        estado()->btnFechar->click();
    });
    list->btnNovo->click();
    EXPECT_TRUE(trace.statements().filter("insert").value(0).endsWith("| 12, 'Repetido', 'RP'"));
    EXPECT_EQ(qryEstado().pendingCount(), 2);

    list->btnAtualizar->click();
    EXPECT_EQ(list->dgrEstados->model()->rowCount(), 3);
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(stored("select count(*) from \"Estado\""), "3");
}

TEST_F(ProgramTest, NewCustomersWithAStatePickedByNameOrWithCodeAndNameOnly)
{
    start();
    frmPrincipal->ui->mnuClientes->trigger();
    auto* list = frmClientesVisao->ui;
    whenModal(frmClienteEdicao, [this] {
        type(cliente()->dedCodigo, "100");
        type(cliente()->dedNome, "Ana");
        type(cliente()->dedMunicipio, "Santos");
        cliente()->dlcEstado->setFocus();
        QTest::keyClicks(cliente()->dlcEstado->lineEdit(), "aLAgoas");
        cliente()->btnSalvar->click();
    });
    list->btnNovo->click();
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso."}));
    EXPECT_EQ(stored("select concat_ws('|', cli_nom, cli_mun, est_cod) from \"Cliente\" where cli_cod = 100"),
              "Ana|Santos|27");

    testsupport::TraceRecorder trace;
    whenModal(frmClienteEdicao, [this] {
        type(cliente()->dedCodigo, "101");
        type(cliente()->dedNome, "Bia");
        cliente()->btnSalvar->click();
    });
    list->btnNovo->click();
    EXPECT_EQ(trace.statements().filter("insert"),
              QStringList({"insert into \"Cliente\" (\"cli_cod\",\"cli_nom\") values (?,?) | 101, 'Bia'"}));
    EXPECT_EQ(stored("select count(*) from \"Cliente\" where cli_cod = 101 and est_cod is null"), "1");
}

TEST_F(ProgramTest, ChangingACustomersCodeFindsItByTheOldOne)
{
    psql("alter table \"Cliente\" drop constraint \"Cliente_est_cod_fkey\"; "
         "update \"Cliente\" set est_cod = 99 where cli_cod = 5");
    start();
    frmPrincipal->ui->mnuClientes->trigger();
    while (qryCliente().findField("cli_cod")->text() != "5") // the server's order
        qryCliente().next();
    QString shownState = "?";
    whenModal(frmClienteEdicao, [&] {
        shownState = cliente()->dlcEstado->currentText();
        type(cliente()->dedCodigo, "6");
        cliente()->btnSalvar->click();
    });
    frmClientesVisao->ui->btnAlterar->click();
    EXPECT_EQ(shownState, ""); // no state has the code 99
    EXPECT_EQ(stored("select string_agg(cli_cod || ':' || coalesce(est_cod::text, '-'), ',' order by cli_cod) "
                     "from \"Cliente\""),
              "6:99,9:-");
}

TEST_F(ProgramTest, DeletingWithNothingListedAsksNothing)
{
    psql("delete from \"Cliente\"; delete from \"Estado\"");
    start();
    frmPrincipal->ui->mnuEstados->trigger();
    frmEstadosVisao->ui->btnExcluir->click();
    frmPrincipal->ui->mnuClientes->trigger();
    frmClientesVisao->ui->btnExcluir->click();
    EXPECT_EQ(messages.texts(), QStringList({"Antes de tentar excluir, selecione um registro.",
                                             "Antes de tentar excluir selecione um registro."}));
    // A customer deletion answered No or Ignore shows nothing more.
    psql("insert into \"Cliente\" (cli_cod) values (1)");
    frmClientesVisao->ui->btnAtualizar->click();
    messages.clear();
    messages.answer({QMessageBox::No, QMessageBox::Ignore});
    frmClientesVisao->ui->btnExcluir->click();
    frmClientesVisao->ui->btnExcluir->click();
    EXPECT_EQ(messages.requests().size(), 2);
    EXPECT_EQ(messages.requests()[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Ignore);
    EXPECT_EQ(stored("select count(*) from \"Cliente\""), "1");
}

TEST_F(ProgramTest, AClosedListWindowComesBackNewOnTheSameRow)
{
    start();
    QMdiArea* area = frmPrincipal->mdiArea();
    frmPrincipal->ui->mnuClientes->trigger();
    TfrmClientesVisao* first = frmClientesVisao;
    frmPrincipal->ui->mnuClientes->trigger();
    EXPECT_EQ(frmClientesVisao, first);
    EXPECT_EQ(area->subWindowList().size(), 1);
    qryCliente().next();
    area->activeSubWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmClientesVisao, nullptr);
    EXPECT_TRUE(qryCliente().isActive());
    frmPrincipal->ui->mnuClientes->trigger();
    ASSERT_NE(frmClientesVisao, nullptr);
    EXPECT_EQ(area->subWindowList().size(), 1);
    EXPECT_EQ(frmClientesVisao->ui->dgrClientes->currentIndex().row(), 1);
    EXPECT_EQ(frmClientesVisao->ui->dgrClientes->model()->headerData(0, Qt::Horizontal).toString(),
              "cli_cod");
}

TEST_F(ProgramTest, AboutComesUpModallyEachTime)
{
    start();
    for (int i = 0; i < 3; ++i) {
        bool modal = false;
        whenModal(frmSobre, [&] {
            modal = !frmPrincipal->isEnabled() || QApplication::activeModalWidget() == frmSobre;
            frmSobre->close();
        });
        frmPrincipal->ui->mnuSobre->trigger();
        EXPECT_TRUE(modal);
        EXPECT_EQ(frmSobre, nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ProgramTest, SairClosesCustomersStatesThenTheConnection)
{
    start();
    QStringList order;
    for (dataset::QueryDataset* ds : {&qryEstado(), &qryCliente()})
        QObject::connect(ds, &dataset::QueryDataset::stateChanged, [&order, ds] {
            if (!ds->isActive())
                order << ds->name();
        });
    testsupport::TraceRecorder trace;
    dataset::Connection* connection = &dmlPrincipal->pqcODBCVarnelo;
    frmPrincipal->ui->mnuSair->trigger();
    EXPECT_EQ(order, QStringList({"qryCliente", "qryEstado"}));
    EXPECT_FALSE(connection->isOpen());
    ASSERT_FALSE(trace.events().isEmpty());
    EXPECT_EQ(trace.events().last().kind, odbc::TraceEvent::Disconnect);
    EXPECT_EQ(frmPrincipal, nullptr);
}

TEST_F(ProgramTest, WithTheServerDownTheProgramRunsAndTriesAgain)
{
    QTemporaryDir dir;
    testsupport::pointDataSourceAtNoServer(dir);
    start();
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].startsWith(
        "Could not connect with connection string \"DSN=PostgreSQL35W;UID=postgres;PWD=;\"."));
    EXPECT_TRUE(frmPrincipal->isVisible());
    EXPECT_FALSE(qryEstado().isActive());
    EXPECT_FALSE(qryCliente().isActive());
    frmPrincipal->ui->mnuEstados->trigger();
    EXPECT_EQ(frmEstadosVisao->ui->dgrEstados->model()->columnCount(), 0);
    messages.clear();
    frmEstadosVisao->ui->btnAtualizar->click();
    frmEstadosVisao->ui->btnNovo->click();
    frmEstadosVisao->ui->btnAlterar->click();
    ASSERT_EQ(messages.texts().size(), 3);
    EXPECT_TRUE(messages.texts()[0].startsWith("Could not connect with connection string"));
    EXPECT_TRUE(messages.texts()[1].startsWith("Operation cannot be performed on an inactive dataset."));
    EXPECT_TRUE(messages.texts()[2].startsWith("Operation cannot be performed on an inactive dataset."));
    EXPECT_FALSE(frmEstadoEdicao->isVisible());
}

TEST_F(ProgramTest, TheTitleBarCloseLeavesTheTypedRowPending)
{
    start();
    frmPrincipal->ui->mnuEstados->trigger();
    whenModal(frmEstadoEdicao, [this] {
        type(estado()->dedCodigo, "8");
        type(estado()->dedNome, "Oito");
        type(estado()->dedSigla, "OI");
        frmEstadoEdicao->close(); // the title-bar close box
    });
    frmEstadosVisao->ui->btnNovo->click();
    EXPECT_EQ(qryEstado().state(), State::Insert);
    EXPECT_EQ(frmEstadosVisao->ui->dgrEstados->model()->index(3, 2).data().toString(), "OI");
    whenModal(frmEstadoEdicao, [] { frmEstadoEdicao->ui->btnFechar->click(); });
    frmEstadosVisao->ui->btnNovo->click(); // settles the typed row first: posted
    EXPECT_EQ(stored("select est_nom from \"Estado\" where est_cod = 8"), "Oito");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// In a child process: start-up fails while the objects are made.
TEST(StartupChild, DISABLED_CreationFails)
{
    gui::setResponder([](const gui::MessageRequest& r) {
        return qEnvironmentVariable("VARNELO_ANSWER") == "OK" ? QMessageBox::Ok : r.escapeButton;
    });
    createObjects([](const QString& name) {
        if (name == "dmlPrincipal")
            throw std::runtime_error("no memory for the data module");
    });
    std::_Exit(1); // not reached
}

TEST(StartupTest, AFailureWhileCreatingEndsWith217WhateverTheAnswer)
{
    for (const char* answer : {"OK", "Cancel"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VARNELO_ANSWER", answer);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_also_run_disabled_tests", "--gtest_filter=StartupChild.*"});
        ASSERT_TRUE(child.waitForFinished(20000));
        EXPECT_EQ(child.exitCode(), 217) << answer;
    }
}

} // namespace
