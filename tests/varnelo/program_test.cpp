/*
 * Drives the whole program through its own windows against a PostgreSQL database, then checks the
 * outcome in four places: the tables as psql reads them, the datasets, the recorded message boxes
 * and the traced statements. The fixture only fills the tables; a test starts the program itself,
 * so that it can first change rows, constraints or the data source. What is to happen in a modal
 * dialog is armed before the click that opens it, because that click returns only when the dialog
 * is closed. The tests outside the fixture check window placement as plain arithmetic, or run this
 * same executable again as a child process where another screen or an ending process is needed.
 */
#include "dataset/querydataset.h"
#include "dbwidgets/dbedit.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/dblookupcombobox.h"
#include "dbwidgets/searchbox.h"
#include "gui/guard.h"
#include "settings/configuration.h"
#include "support/messagerecorder.h"
#include "support/programhost.h"
#include "support/programrun.h"
#include "support/testdatabase.h"
#include "support/tracerecorder.h"
#include "support/windowdriver.h"
#include "varnelo/centre.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"
#include "varnelo/formsobre.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using testsupport::child;
using testsupport::psql;
using testsupport::type;
using testsupport::whenModal;
using State = dataset::QueryDataset::State;

namespace {

// The counts and codes in the tests rest on these rows: three states, 12, 27 and 35, and two
// customers, 5 with the state 12 and 9 with none. Customers refer to states, so the states go in
// first.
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
    // No menu items are passed, so only the main window is up afterwards and a test opens the
    // lists it needs through the menu.
    void start() { ASSERT_TRUE(testsupport::startProgram()); }
    void TearDown() override { testsupport::stopProgram(); }
    static QString stored(const QString& sql) { return psql(sql); }
    // The window the user types into: keys reach its focus, Alt its letters.
    static void activate(QWidget* window)
    {
        // Activation is only a request to the window system, so the wait is needed before any key
        // is sent: Alt shortcuts are matched in the active window, and focus changes take effect
        // there.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << window->objectName().toStdString();
    }

    // Both datasets belong to the data module, so these references can be taken only once the
    // program has started.
    dataset::QueryDataset& qryEstado() { return dmlPrincipal->qryEstado; }
    dataset::QueryDataset& qryCliente() { return dmlPrincipal->qryCliente; }
    // The windows' controls by their names in the .ui files.
    QAction* action(const char* item) { return child<QAction>(frmPrincipal, item); }
    QPushButton* button(QWidget* window, const char* name)
    {
        return child<QPushButton>(window, name);
    }
    dbwidgets::DBGrid* grid(QWidget* window, const char* name)
    {
        return child<dbwidgets::DBGrid>(window, name);
    }
    dbwidgets::DBEdit* estado(const char* box)
    {
        return child<dbwidgets::DBEdit>(frmEstadoEdicao, box);
    }
    dbwidgets::DBEdit* cliente(const char* box)
    {
        return child<dbwidgets::DBEdit>(frmClienteEdicao, box);
    }
    dbwidgets::DBLookupComboBox* clienteEstado()
    {
        return child<dbwidgets::DBLookupComboBox>(frmClienteEdicao, "dlcEstado");
    }

    // Built before SetUp and destroyed after TearDown, so boxes shown while the program starts are
    // recorded too; the test with the server down depends on it.
    testsupport::MessageRecorder messages;
};

TEST_F(ProgramTest, WindowsCarryTheirCaptionsMenusAndTabOrder)
{
    start();
    EXPECT_EQ(frmPrincipal->windowTitle(), "frmPrincipal");
    QStringList menu;
    // Flattens the menu bar into one line for each top menu, such as "Cadastro: Clientes,
    // Estados", so that order, captions and number of items are checked in a single comparison.
    for (QAction* top : child<QMenuBar>(frmPrincipal, "MainMenu1")->actions()) {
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
    for (QWidget* w :
         {static_cast<QWidget*>(frmEstadosVisao), static_cast<QWidget*>(frmClientesVisao),
          static_cast<QWidget*>(frmEstadoEdicao), static_cast<QWidget*>(frmClienteEdicao),
          static_cast<QWidget*>(frmSobre)})
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();

    // Every box is named by its label, and Tab goes through them in order.
    for (QWidget* dialog :
         {static_cast<QWidget*>(frmEstadoEdicao), static_cast<QWidget*>(frmClienteEdicao)})
        for (QLabel* label : dialog->findChildren<QLabel*>())
            EXPECT_NE(label->buddy(), nullptr) << label->objectName().toStdString();
    QStringList chain;
    QWidget* w = cliente("dedCodigo");
    // The focus chain is a ring that also holds labels, the dialog itself and inner widgets. The
    // walk ends when it is back at the first box; the limit of 40 ends it too if the ring does not
    // lead back there.
    do {
        chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != cliente("dedCodigo") && chain.size() < 40);
    // Keeps the edit boxes, the state list and the buttons by their name prefixes, which leaves
    // the eleven stops a user reaches with Tab.
    chain = chain.filter(QRegularExpression("^(ded|dlc|btn)"));
    EXPECT_EQ(chain, QStringList({"dedCodigo", "dedNome", "dedLogradouro", "dedNumero", "dedBairro",
                                  "dedMunicipio", "dedCEP", "dlcEstado", "btnSalvar",
                                  "btnSalvarNovo", "btnFechar"}));
    EXPECT_EQ(estado("dedNome")->maxLength(), 60);
    EXPECT_EQ(estado("dedSigla")->maxLength(), 4);
    EXPECT_EQ(cliente("dedNome")->maxLength(), 200);
}

// Follows one new state from the menu to the table: the list opens, "Novo" puts an empty row into
// the dataset, the dialog fills it, and saving sends one insert.
TEST_F(ProgramTest, AddingAStateTakesTheRoadOfOneRequest)
{
    start();
    action("mnuEstados")->trigger();
    ASSERT_TRUE(frmEstadosVisao->isVisible());
    auto* grid = child<dbwidgets::DBGrid>(frmEstadosVisao, "dgrEstados");
    EXPECT_EQ(grid->model()->rowCount(), 3);
    // Created only after the list has been opened, so the reads of start-up and of the list are
    // not in the trace.
    testsupport::TraceRecorder trace;
    whenModal(frmEstadoEdicao, [this, grid] {
        EXPECT_EQ(qryEstado().state(), State::Insert);
        // The new row is already in the grid while the dialog is open, the fourth beside the three
        // stored ones, though nothing has been sent yet.
        EXPECT_EQ(grid->model()->rowCount(), 4);
        type(estado("dedCodigo"), "7");
        type(estado("dedNome"), "Acre Novo");
        type(estado("dedSigla"), "an");
        button(frmEstadoEdicao, "btnSalvar")->click();
    });
    button(frmEstadosVisao, "btnNovo")->click();
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
    EXPECT_FALSE(frmEstadoEdicao->isVisible());
    // Compares the complete list, so a second insert would fail it. The trace shows the bound
    // values after the bar; "an" arrives in lower case as typed.
    EXPECT_EQ(
        trace.statements().filter("insert"),
        QStringList({"insert into \"Estado\"\r\n     values (?, ?, ?) | 7, 'Acre Novo', 'an'"}));
    // Still four: the row typed into became the stored one, in its place at the end, and was not
    // added a second time.
    EXPECT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(grid->model()->index(3, 1).data().toString(), "Acre Novo");
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    EXPECT_EQ(stored("select est_nom || est_sgl from \"Estado\" where est_cod = 7"), "Acre Novoan");
}

// "Novo" reads the list to its end before it opens the dialog. Stopping that read must leave no
// half-made row behind, and pressing "Novo" again must continue from the rows already read.
TEST_F(ProgramTest, NovoStoppedWhileItReadsALongListAddsNothingAndTheNextOneGoesOn)
{
    const struct
    {
        const char* name;
        const char* rows; // added to the table
        // The series from 100 to 300099 adds 300,000 rows to what SetUp stored: 300,003 with the
        // three states, 300,002 with the two customers.
        int stored;
        const char* menu;
        // Functions and not pointers, because this table is built before the program starts; the
        // windows and datasets are looked up only when a case runs.
        std::function<QWidget*()> list, dialog;
        std::function<dataset::QueryDataset&()> dataset;
    } cases[] = {
        {"states",
         "insert into \"Estado\" select n, 'E' || n, 'E' from generate_series(100, 300099) n",
         300'003, "mnuEstados", [] { return frmEstadosVisao; }, [] { return frmEstadoEdicao; },
         [this]() -> dataset::QueryDataset& { return qryEstado(); }},
        {"customers",
         "insert into \"Cliente\" (cli_cod, cli_nom) select n, 'C' || n "
         "from generate_series(100, 300099) n",
         300'002, "mnuClientes", [] { return frmClientesVisao; }, [] { return frmClienteEdicao; },
         [this]() -> dataset::QueryDataset& { return qryCliente(); }},
    };
    testsupport::ProgramHost host({.cursorAfterMs = 0, .countingBoxAfterMs = 0}); // at once
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp and TearDown are called by hand in each turn, so that each table is filled in a
        // fresh schema and read by a newly started program.
        SetUp();
        psql(c.rows);
        start();
        action(c.menu)->trigger();
        int opened = 0, listed = -1;
        bool cancel = true;
        // Sees both kinds of modal window: the progress box of the long read, which it stops while
        // `cancel` is set, and the edit dialog, which it counts and closes. With `cancel` off the
        // progress box matches neither branch and is left to run.
        testsupport::ModalWatch<QWidget> watch([&](QWidget* w) {
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && cancel) {
                auto* button = box->findChild<QPushButton*>(); // its one button
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(button->text(), "Cancelar");
                button->click();
            } else if (w == c.dialog()) {
                ++opened;
                listed = c.dataset().rowCount();
                this->button(c.dialog(), "btnFechar")->click();
            }
        });
        button(c.list(), "btnNovo")->click();
        // Read too fast to be stopped, the dialog came and went: nothing to go on with.
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(c.dataset().state(), State::Browse);
        // Fewer rows than are stored shows that the read was really interrupted and that no
        // further row was appended for the new record.
        EXPECT_LT(c.dataset().rowCount(), c.stored);
        EXPECT_EQ(c.dataset().pendingCount(), 0);
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

        // The next "Novo" reads the rest, each row once, and opens the dialog.
        cancel = false;
        button(c.list(), "btnNovo")->click();
        EXPECT_EQ(opened, 1);
        // One more than is stored, because the count is taken while the dialog is open and the new
        // empty row is in the dataset. After "btnFechar" it is gone again, as the next check
        // shows.
        EXPECT_EQ(listed, c.stored + 1);
        ASSERT_EQ(c.dataset().rowCount(), c.stored);
        // The row count alone would not notice one row read twice and another skipped. As many
        // different codes as rows rules that out.
        QSet<int> codes;
        for (int row = 0; row < c.stored; ++row)
            codes.insert(std::get<qint32>(c.dataset().value(row, 0)));
        EXPECT_EQ(codes.size(), c.stored);
        TearDown();
    }
}

// Takes one state through a dropped edit, a saved edit, a refused deletion and a confirmed one.
// The buttons act on the dataset's current row, so moving the dataset once selects Alagoas for all
// four.
TEST_F(ProgramTest, ChangingAndDeletingAState)
{
    start();
    action("mnuEstados")->trigger();
    QWidget* list = frmEstadosVisao;
    qryEstado().next(); // Alagoas
    whenModal(frmEstadoEdicao, [this] {
        type(estado("dedNome"), "Outro nome");
        // "btnFechar" gives up what was typed: the dataset is back in Browse and the name is the
        // stored one, which the checks below confirm.
        button(frmEstadoEdicao, "btnFechar")->click(); // nothing kept
    });
    button(list, "btnAlterar")->click();
    EXPECT_EQ(qryEstado().field(1)->text(), "Alagoas");
    EXPECT_EQ(qryEstado().state(), State::Browse);

    whenModal(frmEstadoEdicao, [this] {
        type(estado("dedNome"), "Alagoas (AL)");
        button(frmEstadoEdicao, "btnSalvar")->click();
    });
    button(list, "btnAlterar")->click();
    EXPECT_EQ(stored("select est_nom from \"Estado\" where est_cod = 27"), "Alagoas (AL)");

    messages.clear();
    messages.answer({QMessageBox::No});
    button(list, "btnExcluir")->click();
    // A declined deletion shows two boxes, the question and the notice that nothing was deleted; a
    // confirmed one, further down, shows only the question.
    ASSERT_EQ(messages.requests().size(), 2);
    EXPECT_EQ(messages.requests()[0].title, QString::fromUtf8("Questão"));
    EXPECT_EQ(messages.requests()[0].text, QString::fromUtf8("Confirma exclusão do registro!"));
    EXPECT_EQ(messages.requests()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(messages.requests()[1].text, QString::fromUtf8("Registro não excluído!"));
    EXPECT_EQ(stored("select count(*) from \"Estado\""), "3");

    messages.clear();
    messages.answer({QMessageBox::Yes});
    button(list, "btnExcluir")->click();
    EXPECT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(grid(list, "dgrEstados")->model()->rowCount(), 2);
    // The remaining codes in order, "12,35", show that it was 27 that went and not a neighbouring
    // row.
    EXPECT_EQ(stored("select string_agg(est_cod::text, ',' order by est_cod) from \"Estado\""),
              "12,35");
}

// A refused insert is not lost: the row stays in the grid as a pending change and is sent again
// with each later save. Only "Atualizar" gives it up, by reading the table anew.
TEST_F(ProgramTest, ARefusedStateStaysPendingUntilAtualizar)
{
    start();
    action("mnuEstados")->trigger();
    QWidget* list = frmEstadosVisao;
    bool stillOpen = false;
    // The first save posts the row to the dataset, which leaves the insert state, and only then
    // does the server refuse the code 12. That is why the second save reports that the dataset is
    // not being edited, and why closing the dialog does not remove the row.
    whenModal(frmEstadoEdicao, [&] {
        type(estado("dedCodigo"), "12"); // Acre's code
        type(estado("dedNome"), "Repetido");
        type(estado("dedSigla"), "RP");
        button(frmEstadoEdicao, "btnSalvar")->click();
        stillOpen = frmEstadoEdicao->isVisible();
        button(frmEstadoEdicao, "btnSalvar")->click(); // the row is stored: not editing any more
        button(frmEstadoEdicao, "btnFechar")->click(); // and does not take it away
    });
    button(list, "btnNovo")->click();
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(messages.texts().size(), 2);
    // Only the beginning is compared, up to SqlState 23505, PostgreSQL's code for a unique
    // violation; the driver's own wording follows it.
    EXPECT_TRUE(messages.texts()[0].startsWith(
        "An error occured while applying the updates in a record: Could not execute statement. "
        "ODBC error details: LastReturnCode: SQL_ERROR; Record 1: SqlState: 23505;"))
        << messages.texts()[0].toStdString();
    EXPECT_TRUE(messages.texts()[1].startsWith("qryEstado : Operation not allowed, dataset "
                                               "\"qryEstado\" is not in an edit or insert state."));
    EXPECT_EQ(grid(list, "dgrEstados")->model()->rowCount(), 4);
    EXPECT_EQ(qryEstado().pendingCount(), 1);

    // The next save sends it again first.
    messages.clear();
    testsupport::TraceRecorder trace;
    whenModal(frmEstadoEdicao, [this] {
        type(estado("dedCodigo"), "8");
        type(estado("dedNome"), "Oito");
        type(estado("dedSigla"), "OI");
        button(frmEstadoEdicao, "btnSalvar")->click();
        button(frmEstadoEdicao, "btnFechar")->click();
    });
    button(list, "btnNovo")->click();
    // The row with the code 12 goes first and is refused again, so the state 8 does not get stored
    // either and both are pending. Taking value(0) of the filtered list gives an empty text, not a
    // crash, if no insert was sent.
    EXPECT_TRUE(trace.statements().filter("insert").value(0).endsWith("| 12, 'Repetido', 'RP'"));
    EXPECT_EQ(qryEstado().pendingCount(), 2);

    button(list, "btnAtualizar")->click();
    EXPECT_EQ(grid(list, "dgrEstados")->model()->rowCount(), 3);
    EXPECT_EQ(qryEstado().pendingCount(), 0);
    // Back to the three rows of SetUp: neither the repeated 12 nor the new 8 reached the table.
    EXPECT_EQ(stored("select count(*) from \"Estado\""), "3");
}

TEST_F(ProgramTest, NewCustomersWithAStatePickedByNameOrWithCodeAndNameOnly)
{
    start();
    action("mnuClientes")->trigger();
    QWidget* list = frmClientesVisao;
    whenModal(frmClienteEdicao, [this] {
        type(cliente("dedCodigo"), "100");
        type(cliente("dedNome"), "Ana");
        type(cliente("dedMunicipio"), "Santos");
        clienteEstado()->setFocus();
        // Mixed case is typed on purpose: the box has to find "Alagoas" whatever the case and
        // store its code, 27. The click that follows does not move the focus, so the name must be
        // taken over at the save and not only on leaving the box.
        QTest::keyClicks(clienteEstado()->lineEdit(), "aLAgoas");
        button(frmClienteEdicao, "btnSalvar")->click();
    });
    button(list, "btnNovo")->click();
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso."}));
    EXPECT_EQ(stored("select concat_ws('|', cli_nom, cli_mun, est_cod) from \"Cliente\" where "
                     "cli_cod = 100"),
              "Ana|Santos|27");

    testsupport::TraceRecorder trace;
    whenModal(frmClienteEdicao, [this] {
        type(cliente("dedCodigo"), "101");
        type(cliente("dedNome"), "Bia");
        button(frmClienteEdicao, "btnSalvar")->click();
    });
    button(list, "btnNovo")->click();
    // The insert names only the two columns that were typed; the state is left out of the
    // statement and is null in the table, as the next check shows.
    EXPECT_EQ(trace.statements().filter("insert"),
              QStringList(
                  {"insert into \"Cliente\" (\"cli_cod\",\"cli_nom\") values (?,?) | 101, 'Bia'"}));
    EXPECT_EQ(stored("select count(*) from \"Cliente\" where cli_cod = 101 and est_cod is null"),
              "1");
}

TEST_F(ProgramTest, TheStateListOpensAsWideAsItsLongestNameAndTheBoxKeepsItsSize)
{
    // Listed last among four states, at index 3, and much longer than the others, so it is the
    // name that decides how wide the list must be.
    psql("insert into \"Estado\" values (24, 'Rio Grande do Norte', 'RN')");
    start();
    action("mnuClientes")->trigger();
    whenModal(frmClienteEdicao, [this] {
        dbwidgets::DBLookupComboBox* box = clienteEstado();
        box->showPopup();
        QAbstractItemView* list = box->view();
        EXPECT_TRUE(list->isVisible());
        const QModelIndex longest = list->model()->index(3, 0);
        ASSERT_EQ(longest.data().toString(), "Rio Grande do Norte");
        // Measured against both the item's size hint and the bare text, so the name must fit
        // whether or not the view adds margins.
        EXPECT_GE(list->viewport()->width(), list->sizeHintForIndex(longest).width());
        EXPECT_GE(list->viewport()->width(),
                  list->fontMetrics().horizontalAdvance("Rio Grande do Norte"));
        // The box itself stays at 124 by 23 while its list is open; only the list grows.
        EXPECT_EQ(box->size(), QSize(124, 23));
        box->hidePopup();
        button(frmClienteEdicao, "btnFechar")->click();
    });
    button(frmClientesVisao, "btnAlterar")->click();
    EXPECT_FALSE(frmClienteEdicao->isVisible());
}

TEST_F(ProgramTest, ChangingACustomersCodeFindsItByTheOldOne)
{
    // The foreign key is dropped so that customer 5 can hold the code 99, which no state has.
    // Saving must carry such a value through unchanged even though the state box can only show it
    // as empty.
    psql("alter table \"Cliente\" drop constraint \"Cliente_est_cod_fkey\"; "
         "update \"Cliente\" set est_cod = 99 where cli_cod = 5");
    start();
    action("mnuClientes")->trigger();
    // The order of the rows is the server's, and in PostgreSQL an updated row may come after
    // others, so customer 5 is searched for and not assumed to be first.
    while (qryCliente().findField("cli_cod")->text() != "5") // the server's order
        qryCliente().next();
    QString shownState = "?";
    whenModal(frmClienteEdicao, [&] {
        shownState = clienteEstado()->currentText();
        type(cliente("dedCodigo"), "6");
        button(frmClienteEdicao, "btnSalvar")->click();
    });
    button(frmClientesVisao, "btnAlterar")->click();
    EXPECT_EQ(shownState, ""); // no state has the code 99
    // "6:99" without any 5 shows that the update looked for the old code and set the new one, and
    // that the unknown state 99 was kept. The dash stands for customer 9's null state.
    EXPECT_EQ(stored("select string_agg(cli_cod || ':' || coalesce(est_cod::text, '-'), ',' order "
                     "by cli_cod) "
                     "from \"Cliente\""),
              "6:99,9:-");
}

TEST_F(ProgramTest, DeletingWithNothingListedAsksNothing)
{
    // Customers are deleted before states because they refer to them.
    psql("delete from \"Cliente\"; delete from \"Estado\"");
    start();
    action("mnuEstados")->trigger();
    button(frmEstadosVisao, "btnExcluir")->click();
    action("mnuClientes")->trigger();
    button(frmClientesVisao, "btnExcluir")->click();
    // The two windows word this notice with and without a comma after "excluir", so each text is
    // compared as its own window has it.
    EXPECT_EQ(messages.texts(), QStringList({"Antes de tentar excluir, selecione um registro.",
                                             "Antes de tentar excluir selecione um registro."}));
    // A customer deletion answered No or Ignore shows nothing more.
    psql("insert into \"Cliente\" (cli_cod) values (1)");
    button(frmClientesVisao, "btnAtualizar")->click();
    messages.clear();
    // One answer for each of the two clicks below. Both leave the row alone, and two boxes in all
    // means that no notice follows the question.
    messages.answer({QMessageBox::No, QMessageBox::Ignore});
    button(frmClientesVisao, "btnExcluir")->click();
    button(frmClientesVisao, "btnExcluir")->click();
    EXPECT_EQ(messages.requests().size(), 2);
    EXPECT_EQ(messages.requests()[0].buttons,
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Ignore);
    EXPECT_EQ(stored("select count(*) from \"Cliente\""), "1");
}

// Maximized, the buttons and the search are where they were designed;
// restored, or made as small as it goes, the window still shows each of them
// whole, and the count beside the search has the width its text needs.
TEST_F(ProgramTest, AListWindowShowsItsButtonsAndItsSearchWholeAtAnySize)
{
    start();
    frmPrincipal->resize(1000, 600);
    const struct
    {
        QAction* menu;
        QWidget* const& window;
        const char* bar;
        const char* grid;
        QSize restored;
        QRect search; // designed
        // The designed place of the count: the right edge of the search plus a gap of ten pixels,
        // 432 + 240 + 10 = 682 for states and 415 + 240 + 10 = 665 for customers.
        int found;
    } lists[] = {
        {action("mnuEstados"), frmEstadosVisao, "pnlBotoesEstados", "pnlGridEstados",
         QSize(537, 240), QRect(432, 12, 240, 25), 682},
        {action("mnuClientes"), frmClientesVisao, "pnlBotoesClientes", "pnlGridClientes",
         QSize(464, 240), QRect(415, 9, 240, 25), 665},
    };
    for (const auto& l : lists) {
        l.menu->trigger();
        QWidget* window = l.window;
        SCOPED_TRACE(window->objectName().toStdString());
        auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        ASSERT_NE(sub, nullptr);
        QWidget* bar = child<QWidget>(window, l.bar);
        auto* found = child<QLabel>(window, "lblEncontrados");
        QWidget* label = child<QWidget>(window, "lblLocalizar");
        QWidget* edit = child<QWidget>(window, "edtLocalizar");
        QList<QWidget*> controls = {label, edit, found};
        for (const char* name : {"btnNovo", "btnAlterar", "btnExcluir", "btnAtualizar"})
            controls << button(window, name);
        // Checks the layout as it stands now: each control lies fully inside the window and
        // overlaps no other, the grid starts below the button bar, and the count is at least as
        // wide as its text needs. Events are processed first so that a resize or a new text has
        // been laid out.
        auto seenWhole = [&](const char* how) {
            SCOPED_TRACE(how);
            QCoreApplication::processEvents();
            QList<QRect> places;
            for (QWidget* c : controls) {
                // The controls sit in different parents, so their places are mapped to the
                // window's coordinates before they are compared.
                const QRect place(c->mapTo(window, QPoint()), c->size());
                EXPECT_TRUE(window->rect().contains(place)) << c->objectName().toStdString();
                for (const QRect& other : places)
                    EXPECT_FALSE(place.intersects(other)) << c->objectName().toStdString();
                // Added only after the comparison, so a control is not compared with itself and
                // each pair is compared once.
                places << place;
            }
            // QRect::bottom is the last row inside the rectangle, so the first free row below the
            // bar is one more.
            EXPECT_GE(child<QWidget>(window, l.grid)->y(), bar->geometry().bottom() + 1);
            EXPECT_GE(found->width(), found->sizeHint().width());
        };
        ASSERT_TRUE(sub->isMaximized());
        EXPECT_EQ(bar->height(), 50);
        // Where designed, unless the label's text needs more than its
        // designed 56 pixels (under wine's offscreen fonts, 108).
        const int wider = qMax(0, label->sizeHint().width() - 56);
        EXPECT_EQ(edit->geometry(), l.search.translated(wider, 0));
        EXPECT_EQ(button(window, "btnNovo")->size(), QSize(75, 25));
        found->setText(dbwidgets::SearchBox::foundText(100, true));
        EXPECT_EQ(found->x(), l.found + wider);
        seenWhole("maximized");
        // Seven digits make the text much longer than the count of 100, to show that the label
        // grows with it and still stays inside the window.
        found->setText(dbwidgets::SearchBox::foundText(1234567, true));
        seenWhole("maximized, a long count");
        sub->showNormal();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), l.restored);
        EXPECT_EQ(sub->pos(), QPoint(318, 170));
        seenWhole("restored");
        // The sub-window's own minimum hint is the least its layout accepts, so the long count set
        // above has to fit here too. The empty count that follows checks the other extreme.
        sub->resize(sub->minimumSizeHint());
        seenWhole("as small as it goes");
        found->setText(QString());
        seenWhole("as small as it goes, no count");
        // Puts the window back to maximized before the next list is opened and checked.
        sub->showMaximized();
    }
}

// The list window is made anew after it is closed, while the dataset lives on in the data module.
// The current row belongs to the dataset, and the new window takes its position from there.
TEST_F(ProgramTest, AClosedListWindowComesBackNewOnTheSameRow)
{
    start();
    QMdiArea* area = frmPrincipal->mdiArea();
    action("mnuClientes")->trigger();
    TfrmClientesVisao* first = frmClientesVisao;
    action("mnuClientes")->trigger();
    // Choosing the menu item again while the window is open must bring up the same object, not a
    // second sub-window.
    EXPECT_EQ(frmClientesVisao, first);
    EXPECT_EQ(area->subWindowList().size(), 1);
    qryCliente().next();
    area->activeSubWindow()->close();
    // A closed sub-window is deleted through a deferred event, which does not run until control is
    // back in the event loop. Sending it here makes the deletion happen now, so that the null
    // pointer can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(frmClientesVisao, nullptr);
    EXPECT_TRUE(qryCliente().isActive());
    action("mnuClientes")->trigger();
    ASSERT_NE(frmClientesVisao, nullptr);
    EXPECT_EQ(area->subWindowList().size(), 1);
    // Row 1 is where next() left the dataset before the window was closed.
    EXPECT_EQ(grid(frmClientesVisao, "dgrClientes")->currentIndex().row(), 1);
    EXPECT_EQ(
        grid(frmClientesVisao, "dgrClientes")->model()->headerData(0, Qt::Horizontal).toString(),
        "cli_cod");
}

TEST_F(ProgramTest, AboutComesUpModallyEachTime)
{
    start();
    // After each turn the pointer is null, so the second and third turns show that the menu item
    // makes a new window when the last one is gone.
    for (int i = 0; i < 3; ++i) {
        bool modal = false;
        whenModal(frmSobre, [&] {
            // Either sign counts as modal: the main window disabled, or this window being the
            // application's active modal one.
            modal = !frmPrincipal->isEnabled() || QApplication::activeModalWidget() == frmSobre;
            frmSobre->close();
        });
        action("mnuSobre")->trigger();
        EXPECT_TRUE(modal);
        EXPECT_EQ(frmSobre, nullptr);
        // Lets the closed window be deleted before the next turn makes another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A screen reader must hear the three dialogs as dialogs, with their captions as names, but not
// the list windows inside the main one. In an ordinary dialog Enter would press the default button
// and Escape would close it; here both must do nothing.
TEST_F(ProgramTest, DialogsAreAnnouncedAsDialogsAndEnterAndEscapeDoNothing)
{
    start();
    action("mnuEstados")->trigger();
    action("mnuClientes")->trigger();
    for (QWidget* dialog :
         {static_cast<QWidget*>(frmEstadoEdicao), static_cast<QWidget*>(frmClienteEdicao),
          static_cast<QWidget*>(frmSobre)}) {
        // Goes through the accessibility interface, so it checks what assistive programs are told
        // and not merely a property of the widget.
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(dialog);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->role(), QAccessible::Dialog) << dialog->objectName().toStdString();
        EXPECT_EQ(shown->text(QAccessible::Name), dialog->windowTitle());
    }
    for (QWidget* list :
         {static_cast<QWidget*>(frmEstadosVisao), static_cast<QWidget*>(frmClientesVisao)})
        EXPECT_NE(QAccessible::queryAccessibleInterface(list)->role(), QAccessible::Dialog)
            << list->objectName().toStdString();

    // No button is the default or the cancel button.
    bool stillUp = false;
    whenModal(frmEstadoEdicao, [&] {
        type(estado("dedNome"), "Oito");
        // Three keys on each of three widgets, an edit box and both buttons, because a focused
        // button could react to Enter where a box would not.
        for (QWidget* w : {static_cast<QWidget*>(estado("dedNome")),
                           static_cast<QWidget*>(button(frmEstadoEdicao, "btnSalvar")),
                           static_cast<QWidget*>(button(frmEstadoEdicao, "btnFechar"))}) {
            w->setFocus();
            for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
                QTest::keyClick(w, k);
        }
        stillUp = frmEstadoEdicao->isVisible();
        button(frmEstadoEdicao, "btnFechar")->click();
    });
    button(frmEstadosVisao, "btnAlterar")->click();
    EXPECT_TRUE(stillUp);
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    // The name typed in the dialog was not stored: no key had saved it, and "btnFechar" then
    // dropped it.
    EXPECT_EQ(stored("select est_nom from \"Estado\" where est_cod = 12"), "Acre");
}

// Each control of the dialogs and the lists has a letter of its own for Alt;
// the main menu has none. The text and the name on the accessibility bus stay
// the plain caption. Alt and a label's letter puts the focus in its box, and
// a button's letter presses it.
TEST_F(ProgramTest, EachControlHasALetterOfItsOwnAndAltWithItActs)
{
    start();
    action("mnuEstados")->trigger();
    action("mnuClientes")->trigger();
    const QStringList lists = {"&Novo", "A&lterar", "&Excluir", "A&tualizar", "L&ocalizar"};
    const struct
    {
        QWidget* window;
        QStringList captions;
    } windows[] = {
        {frmEstadoEdicao, {"&Código", "&Nome", "S&igla", "&Salvar", "&Fechar"}},
        {frmClienteEdicao,
         {"&Código", "&Nome", "&Logradouro", "Nú&mero", "&Bairro", "Mun&icípio", "C.&E.P.",
          "Es&tado", "&Salvar", "Sal&var e novo", "&Fechar"}},
        {frmEstadosVisao, lists},
        {frmClientesVisao, lists},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window->objectName().toStdString());
        QStringList captions;
        QSet<QString> letters;
        // Collects the caption and the letter of one control and compares its accessible name with
        // the caption without the mark: "A&lterar" has to be heard as "Alterar". Texts with no
        // mark, such as the count beside the search, are passed over.
        auto check = [&](QWidget* control, const QString& text, QWidget* named) {
            if (!text.contains(u'&'))
                return;
            captions << text;
            // A mnemonic reads like "Alt+L". The set keeps equal ones once, so two controls
            // sharing a letter make it smaller than the list of captions, which the last check of
            // the loop notices.
            letters << QKeySequence::mnemonic(text).toString();
            QString plain = text;
            plain.remove(u'&');
            EXPECT_EQ(QAccessible::queryAccessibleInterface(named)->text(QAccessible::Name), plain)
                << control->objectName().toStdString();
        };
        // For a label the name is read from the box it belongs to, since that is the widget that
        // gets the focus and is read out.
        for (QLabel* label : w.window->findChildren<QLabel*>())
            check(label, label->text(), label->buddy() ? label->buddy() : label);
        for (QPushButton* b : w.window->findChildren<QPushButton*>())
            check(b, b->text(), b);
        // Both lists are sorted because the children are found in the order of the object tree,
        // which is not the order on the screen.
        captions.sort();
        QStringList expected = w.captions;
        expected.sort();
        EXPECT_EQ(captions, expected);
        EXPECT_EQ(letters.size(), w.captions.size()) << "a letter is used twice";
    }
    for (QAction* top : frmPrincipal->menuBar()->actions()) {
        EXPECT_FALSE(top->text().contains(u'&')) << top->text().toStdString();
        for (QAction* a : top->menu()->actions())
            EXPECT_FALSE(a->text().contains(u'&')) << a->text().toStdString();
    }

    // A customer typed in by keyboard alone: Alt+N on the list, Alt+C, Alt+N
    // and Alt+S in the dialog. A button's letter presses it as a click shows
    // it, a moment later.
    auto until = [](const std::function<bool()>& done) {
        // Waits at most 500 times 10 ms, about five seconds, while events go on being handled, and
        // ends as soon as the condition holds.
        for (int turn = 0; turn < 500 && !done(); ++turn)
            QTest::qWait(10);
        return done();
    };
    qryCliente().last();
    bool codeFocused = false, nameFocused = false, saved = false;
    whenModal(frmClienteEdicao, [&] {
        activate(frmClienteEdicao);
        QTest::keyClick(frmClienteEdicao, Qt::Key_C, Qt::AltModifier);
        codeFocused = frmClienteEdicao->focusWidget() == cliente("dedCodigo");
        QTest::keyClicks(frmClienteEdicao->focusWidget(), "77");
        QTest::keyClick(frmClienteEdicao, Qt::Key_N, Qt::AltModifier);
        nameFocused = frmClienteEdicao->focusWidget() == cliente("dedNome");
        QTest::keyClicks(frmClienteEdicao->focusWidget(), "Setenta e Sete");
        QTest::keyClick(frmClienteEdicao, Qt::Key_S, Qt::AltModifier);
        // The save is recognised by the dialog going away, whether it is hidden or already
        // deleted.
        saved = until([&] { return !frmClienteEdicao || !frmClienteEdicao->isVisible(); });
    });
    // A list's letters act in the list window that has the focus.
    activate(frmPrincipal);
    // Both lists are open and both use Alt+N for "Novo", so the focus has to be in the customers'
    // window for the letter to reach the right button.
    grid(frmClientesVisao, "dgrClientes")->setFocus();
    QTest::keyClick(frmClientesVisao, Qt::Key_N, Qt::AltModifier);
    // The button is pressed a moment after the key, so the dialog's whole run, from opening to
    // saving, takes place inside this wait.
    EXPECT_TRUE(until([&] { return saved; }));
    EXPECT_TRUE(codeFocused);
    EXPECT_TRUE(nameFocused);
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso."}));
    EXPECT_EQ(stored("select cli_nom from \"Cliente\" where cli_cod = 77"), "Setenta e Sete");
}

// Enter acts like Tab in the customer dialog. Seven boxes are filled with Enter after each, the
// state is picked from its list, and Enter on "Salvar" must still not press it; the save at the
// end is Alt+S.
TEST_F(ProgramTest, EnterMovesOnThroughTheCustomerDialogAndPressesNoButton)
{
    start();
    action("mnuClientes")->trigger();
    qryCliente().last();
    QStringList visited;
    bool stillUp = false;
    QString stateTaken;
    whenModal(frmClienteEdicao, [&] {
        activate(frmClienteEdicao);
        cliente("dedCodigo")->setFocus();
        const QStringList typed = {"78",     "Setenta e Oito", "Rua A",    "10",
                                   "Centro", "Xanxere",        "89800-000"};
        for (const QString& text : typed) {
            QTest::keyClicks(frmClienteEdicao->focusWidget(), text);
            QTest::keyClick(frmClienteEdicao->focusWidget(), Qt::Key_Return);
            // Noted after Enter, so the list holds where the focus arrived, beginning with the
            // second box.
            visited << frmClienteEdicao->focusWidget()->objectName();
        }
        // The list open, Enter takes the highlighted state; with it closed, Enter moves on.
        clienteEstado()->showPopup();
        QTest::keyClick(clienteEstado()->view(), Qt::Key_Down);
        QTest::keyClick(clienteEstado()->view(), Qt::Key_Enter);
        stateTaken = clienteEstado()->currentText();
        // Sent with the keypad modifier, as the Enter key of the number block arrives; the earlier
        // boxes were left with the main Return key.
        QTest::keyClick(clienteEstado()->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
        visited << frmClienteEdicao->focusWidget()->objectName();
        QTest::keyClick(frmClienteEdicao->focusWidget(), Qt::Key_Return); // on "Salvar"
        stillUp = frmClienteEdicao->isVisible();
        // Saves and closes the dialog, without which the click on "btnNovo" below would not
        // return.
        QTest::keyClick(frmClienteEdicao, Qt::Key_S, Qt::AltModifier);
    });
    button(frmClientesVisao, "btnNovo")->click();
    EXPECT_EQ(visited, QStringList({"dedNome", "dedLogradouro", "dedNumero", "dedBairro",
                                    "dedMunicipio", "dedCEP", "dlcEstado", "btnSalvar"}));
    EXPECT_TRUE(stillUp);
    EXPECT_EQ(stateTaken, "Alagoas");
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso."}));
    EXPECT_EQ(stored("select concat_ws('|', cli_nom, cli_lgd, cli_num, cli_bai, cli_mun, cli_cep, "
                     "est_cod) from \"Cliente\" where cli_cod = 78"),
              "Setenta e Oito|Rua A|10|Centro|Xanxere|89800-000|27");
}

// Customers of one place typed in a row: "Salvar e novo" saves, then starts
// the next one with the place carried over and the next code proposed, the
// focus in Nome; the steady state costs Enter three times, Alt+V and the Enter
// that closes the message. A refused save stops there, and a proposed row
// that nothing was typed into goes with the dialog.
TEST_F(ProgramTest, SalvarENovoCarriesThePlaceAndProposesTheNextCode)
{
    testsupport::ProgramHost host; // as the program runs: reads end when it is idle
    start();
    action("mnuClientes")->trigger();
    qryCliente().last();
    // Taken after last() has read the list to its end, so that the growth by three at the end
    // counts only the customers saved here.
    const int listed = qryCliente().rowCount();
    auto until = [](const std::function<bool()>& done) {
        for (int turn = 0; turn < 500 && !done(); ++turn)
            QTest::qWait(10);
        return done();
    };
    QStringList proposed; // the dialog as each next customer starts
    auto next = [&] {
        // One line for each customer started: code, municipality, postal code, state, focused
        // widget, name. The bar at the end of an expected line such as
        // "21|Chapeco|89801-000|Acre|dedNome|" means that the name is empty.
        proposed << QStringList{cliente("dedCodigo")->text(),
                                cliente("dedMunicipio")->text(),
                                cliente("dedCEP")->text(),
                                clienteEstado()->currentText(),
                                frmClienteEdicao->focusWidget()->objectName(),
                                cliente("dedNome")->text()}
                        .join('|');
    };
    bool refusedKeptTheDialog = false;
    testsupport::TraceRecorder trace;
    whenModal(frmClienteEdicao, [&] {
        activate(frmClienteEdicao);
        type(cliente("dedCodigo"), "20");
        type(cliente("dedNome"), "Primeiro");
        type(cliente("dedMunicipio"), "Chapeco");
        type(cliente("dedCEP"), "89801-000");
        clienteEstado()->setFocus();
        QTest::keyClicks(clienteEstado()->lineEdit(), "acre");
        button(frmClienteEdicao, "btnSalvarNovo")->click();
        next();
        // The steady state, by keyboard alone.
        for (const char* text : {"Segundo", "Rua B", "12"}) {
            QTest::keyClicks(frmClienteEdicao->focusWidget(), text);
            QTest::keyClick(frmClienteEdicao->focusWidget(), Qt::Key_Return);
        }
        QTest::keyClicks(frmClienteEdicao->focusWidget(), "Centro");
        QTest::keyClick(frmClienteEdicao, Qt::Key_V, Qt::AltModifier);
        // Alt+V presses the button a moment later, and the success message comes in between. The
        // code turning to 22 is the sign that the next customer has been started.
        until([&] { return cliente("dedCodigo")->text() == "22"; });
        next();
        // Another clerk takes the code proposed meanwhile: the save is refused.
        psql("insert into \"Cliente\" (cli_cod, cli_nom) values (22, 'Outro')");
        type(cliente("dedNome"), "Terceiro");
        button(frmClienteEdicao, "btnSalvarNovo")->click();
        // Both the open dialog and the typed name must survive the refusal, since the user only
        // has to change the code to go on.
        refusedKeptTheDialog =
            frmClienteEdicao->isVisible() && cliente("dedNome")->text() == "Terceiro";
        type(cliente("dedCodigo"), "23");
        button(frmClienteEdicao, "btnSalvarNovo")->click();
        next();
        frmClienteEdicao->close(); // the title-bar close box, nothing typed
    });
    button(frmClientesVisao, "btnNovo")->click();
    EXPECT_EQ(proposed, QStringList({"21|Chapeco|89801-000|Acre|dedNome|",
                                     "22|Chapeco|89801-000|Acre|dedNome|",
                                     "24|Chapeco|89801-000|Acre|dedNome|"}));
    EXPECT_TRUE(refusedKeptTheDialog);
    const QStringList texts = messages.texts();
    // Two saves, the refusal of 22 by the primary key, and the save as 23. Nothing is said about
    // the last proposed row, which is dropped in silence.
    ASSERT_EQ(texts.size(), 4) << texts.join('|').toStdString();
    EXPECT_EQ(texts[0], "Dados salvos com sucesso.");
    EXPECT_EQ(texts[1], "Dados salvos com sucesso.");
    EXPECT_TRUE(texts[2].contains("Cliente_pkey")) << texts[2].toStdString();
    EXPECT_EQ(texts[3], "Dados salvos com sucesso.");
    // Customer 20 has no street, number or district, and concat_ws leaves nulls out, so its line
    // is shorter than that of 21, which has all three.
    EXPECT_EQ(stored("select string_agg(concat_ws('|', cli_cod, cli_nom, cli_lgd, cli_num, "
                     "cli_bai, cli_mun, cli_cep, est_cod), ' ' order by cli_cod) from \"Cliente\" "
                     "where cli_cod >= 20"),
              "20|Primeiro|Chapeco|89801-000|12 21|Segundo|Rua B|12|Centro|Chapeco|89801-000|12 "
              "22|Outro 23|Terceiro|Chapeco|89801-000|12");
    // The check of the name read each insert's transaction id, for a
    // commit whose answer would be lost: no round trip of its own. The one
    // sent again after its refusal, its name as posted, asked nothing and
    // read the id itself.
    EXPECT_EQ(trace.statements().filter("insert into").size(), 4);
    EXPECT_EQ(trace.statements().filter("'varnelo.sessao', true))").size(), 1);
    // The proposed row left with the dialog; the saved ones stay listed.
    EXPECT_EQ(qryCliente().state(), State::Browse);
    // The three saved here are 20, 21 and 23. The other clerk's 22 is in the table but has not
    // been read into this list.
    EXPECT_EQ(qryCliente().rowCount(), listed + 3);
    EXPECT_EQ(qryCliente().pendingCount(), 0);
}

// The next code is the largest plus one, read from the server each time.
TEST_F(ProgramTest, TheProposedCodeIsTheLargestPlusOne)
{
    start();
    const struct
    {
        const char* table;
        // No value when there is no next code: 2147483647 is the largest 32-bit integer, and one
        // more would overflow. An empty table gives 1, but a largest code of -5 gives -4, so 1 is
        // not a lower bound.
        std::optional<qint32> proposed;
    } cases[] = {
        {"", 1},
        {"(41, 'A'), (7, 'B')", 42},
        {"(2147483646, 'A')", 2147483647},
        {"(2147483647, 'A')", std::nullopt},
        {"(-5, 'A')", -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // The rows change through psql while the program runs, so a code remembered from an
        // earlier call would give a wrong answer in the next case.
        psql("delete from \"Cliente\"");
        if (*c.table)
            psql(QString("insert into \"Cliente\" (cli_cod, cli_nom) values %1").arg(c.table));
        EXPECT_EQ(dmlPrincipal->proximoCodigoCliente(), c.proposed);
    }
}

// Before a new customer, or a changed name, is saved, customers stored with
// the same name (case and accents ignored) are listed and the user decides;
// No sends nothing and keeps what was typed. The question is one indexed
// read, and it is shown with no transaction open.
TEST_F(ProgramTest, ASecondCustomerOfTheSameNameIsAskedAboutFirst)
{
    // 30 and 31 are the same name once case and accents are ignored. 32 lacks the last surname and
    // must not be listed, which shows that whole names are compared and not their beginnings.
    psql("insert into \"Cliente\" (cli_cod, cli_nom, cli_mun, est_cod) values "
         "(30, 'Maria Aparecida dos Santos Araújo', 'Chapecó', 35), "
         "(31, 'maria aparecida dos santos araujo', null, null), "
         "(32, 'Maria Aparecida dos Santos', 'Chapecó', 35)");
    start();
    action("mnuClientes")->trigger();
    qryCliente().last();
    QStringList sessionStates; // the program's session, as each box is up
    // Asks from psql's own session what state the program's session is in while a box is up, and
    // registers itself again so that the next box is watched as well.
    std::function<void()> watch = [&] {
        sessionStates << stored("select state from pg_stat_activity where pid = " +
                                dmlPrincipal->pqcODBCVarnelo.session().pid);
        messages.whileShown(watch);
    };
    messages.whileShown(watch);
    testsupport::TraceRecorder trace;
    messages.answer({QMessageBox::No, QMessageBox::Yes});
    bool keptAfterNo = false, sentAfterNo = true;
    whenModal(frmClienteEdicao, [&] {
        type(cliente("dedCodigo"), "40");
        type(cliente("dedNome"), "MARIA APARECIDA DOS SANTOS ARAUJO");
        button(frmClienteEdicao, "btnSalvar")->click();
        // After No the dataset is still in Insert: the row was not even posted, so the same dialog
        // can be corrected or saved again.
        keptAfterNo = frmClienteEdicao->isVisible() &&
                      cliente("dedNome")->text() == "MARIA APARECIDA DOS SANTOS ARAUJO" &&
                      qryCliente().state() == State::Insert;
        sentAfterNo = !trace.statements().filter("insert").isEmpty();
        // The second save asks the same question again and takes the Yes queued above.
        button(frmClienteEdicao, "btnSalvar")->click();
    });
    button(frmClientesVisao, "btnNovo")->click();
    EXPECT_TRUE(keptAfterNo);
    EXPECT_FALSE(sentAfterNo);
    ASSERT_EQ(messages.requests().size(), 3);
    for (int i : {0, 1}) {
        const gui::MessageRequest& asked = messages.requests()[i];
        EXPECT_EQ(asked.kind, gui::MessageRequest::Confirmation);
        EXPECT_EQ(asked.title, "Questão");
        EXPECT_EQ(asked.icon, QMessageBox::Question);
        EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(asked.defaultButton, QMessageBox::Yes);
        QStringList lines = asked.text.split('\n');
        ASSERT_EQ(lines.size(), 6) << asked.text.toStdString();
        // The customers come in no agreed order, so just their two lines, after the heading and
        // the blank one, are sorted before the comparison.
        std::sort(lines.begin() + 2, lines.begin() + 4);
        EXPECT_EQ(lines, QStringList({"Já existem clientes com este nome:", "",
                                      "30 - Maria Aparecida dos Santos Araújo - Chapecó/SP",
                                      "31 - maria aparecida dos santos araujo", "",
                                      "Gravar assim mesmo?"}));
    }
    EXPECT_EQ(messages.texts().last(), "Dados salvos com sucesso.");
    // One entry for each box, two questions and the success message. PostgreSQL reports "idle"
    // only outside a transaction; with one open it would be "idle in transaction".
    EXPECT_EQ(sessionStates, QStringList({"idle", "idle", "idle"}));
    // Takes the self-renewing watch off, so that the boxes further down do not add to the list.
    messages.whileShown({});
    EXPECT_EQ(stored("select cli_nom from \"Cliente\" where cli_cod = 40"),
              "MARIA APARECIDA DOS SANTOS ARAUJO");

    // The check is one statement, and the index of db/schema.sql serves it.
    const QStringList checks = trace.statements().filter("cli_cod is distinct from");
    ASSERT_EQ(checks.size(), 2);
    // Cuts off the traced values and keeps the statement. The loops below then replace the first
    // remaining placeholder each time, which fills them from left to right: name, null, name,
    // null.
    QString sql = checks[0].section(" | ", 0, 0);
    for (const char* value : {"'MARIA APARECIDA DOS SANTOS ARAUJO'", "null"})
        sql.replace(sql.indexOf('?'), 1, value); // the name, then the row itself (none)
    for (const char* value : {"'MARIA APARECIDA DOS SANTOS ARAUJO'", "null"})
        sql.replace(sql.indexOf('?'), 1, value); // again, for the count
    // With so few rows the planner would prefer to read the whole table. Forbidding that shows
    // whether the index can serve this condition at all.
    EXPECT_TRUE(stored("set enable_seqscan = off; explain " + sql).contains("Cliente_nome_dobrado"))
        << sql.toStdString();

    // A name left as it was asks nothing; one changed to a stored one asks,
    // and never lists the row itself.
    const struct
    {
        qint32 code;
        const char* name; // null: the name left alone
        // The cases build on one another: 32 takes the common name in the third case, so the
        // fourth lists it under that name. Customer 40, stored earlier in this test, appears in
        // both.
        QStringList listed;
    } edits[] = {
        {5, nullptr, {}},
        {5, "Cinco B", {}},
        {32,
         "maria aparecida dos santos araújo",
         {"30 - Maria Aparecida dos Santos Araújo - Chapecó/SP",
          "31 - maria aparecida dos santos araujo", "40 - MARIA APARECIDA DOS SANTOS ARAUJO"}},
        {30,
         "MARIA APARECIDA DOS SANTOS ARAÚJO",
         {"31 - maria aparecida dos santos araujo",
          "32 - maria aparecida dos santos araújo - Chapecó/SP",
          "40 - MARIA APARECIDA DOS SANTOS ARAUJO"}},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.code);
        messages.clear();
        messages.answer({QMessageBox::Yes});
        // Finds the row by its code, as the position in the list depends on the order the server
        // gave.
        for (int row = 0; row < qryCliente().rowCount(); ++row)
            if (qryCliente().value(row, 0) == odbc::Value(e.code))
                qryCliente().setCurrentRow(row);
        whenModal(frmClienteEdicao, [&] {
            if (e.name)
                type(cliente("dedNome"), QString::fromUtf8(e.name));
            button(frmClienteEdicao, "btnSalvar")->click();
        });
        button(frmClientesVisao, "btnAlterar")->click();
        QStringList listed;
        // Two boxes mean that the question came before the success message; with one box the list
        // stays empty, as the first two cases expect. The customers are the lines after the
        // heading and its blank line, up to the next blank one.
        if (messages.requests().size() == 2) {
            listed = messages.requests()[0].text.split('\n').mid(2);
            listed = listed.mid(0, listed.indexOf(""));
            listed.sort();
        }
        EXPECT_EQ(listed, e.listed);
        EXPECT_EQ(messages.texts().last(), "Dados salvos com sucesso.");
    }

    // More than five: five are listed, and the question says there are others.
    psql("insert into \"Cliente\" (cli_cod, cli_nom) select i, 'Jose da Silva' "
         "from generate_series(50, 56) i");
    messages.clear();
    whenModal(frmClienteEdicao, [&] {
        type(cliente("dedCodigo"), "60");
        type(cliente("dedNome"), "José da Silva");
        button(frmClienteEdicao, "btnSalvar")->click();
        // The save has stopped at the question, so the dialog is still open and is closed here;
        // the check at the end shows that customer 60 was not stored.
        button(frmClienteEdicao, "btnFechar")->click();
    });
    button(frmClientesVisao, "btnNovo")->click();
    ASSERT_EQ(messages.requests().size(), 1);
    const QStringList lines = messages.requests()[0].text.split('\n');
    // Heading and blank line, five of the seven customers stored as 50 to 56, the line for the
    // others, then a blank line and the question: ten in all.
    EXPECT_EQ(lines.size(), 2 + 5 + 1 + 2) << lines.join('|').toStdString();
    EXPECT_EQ(lines.filter("Jose da Silva").size(), 5);
    EXPECT_EQ(lines.mid(7), QStringList({"(e outros)", "", "Gravar assim mesmo?"}));
    EXPECT_EQ(stored("select count(*) from \"Cliente\" where cli_cod = 60"), "0");
}

TEST_F(ProgramTest, SairClosesCustomersStatesThenTheConnection)
{
    start();
    QStringList order;
    // Notes a dataset's name at the moment it becomes inactive, which gives the order in which the
    // two are closed.
    for (dataset::QueryDataset* ds : {&qryEstado(), &qryCliente()})
        QObject::connect(ds, &dataset::QueryDataset::stateChanged, [&order, ds] {
            if (!ds->isActive())
                order << ds->name();
        });
    testsupport::TraceRecorder trace;
    // Taken before the program is told to end, because it is needed when the main window is gone;
    // the connection in the data module can still be asked then.
    dataset::Connection* connection = &dmlPrincipal->pqcODBCVarnelo;
    action("mnuSair")->trigger();
    EXPECT_EQ(order, QStringList({"qryCliente", "qryEstado"}));
    EXPECT_FALSE(connection->isOpen());
    ASSERT_FALSE(trace.events().isEmpty());
    // Disconnecting is the last thing traced, so no statement follows the closing of the datasets.
    EXPECT_EQ(trace.events().last().kind, odbc::TraceEvent::Disconnect);
    EXPECT_EQ(frmPrincipal, nullptr);
}

TEST_F(ProgramTest, WithTheServerDownTheProgramRunsAndTriesAgain)
{
    // Declared before the program starts and alive to the end of the test, so whatever the data
    // source is made to use in this folder stays there meanwhile.
    QTemporaryDir dir;
    // Where the data source cannot be redirected, the test ends here with nothing checked.
    if (!testsupport::pointDataSourceAtNoServer(dir))
        return;
    start();
    // A single report although two datasets could not be opened.
    ASSERT_EQ(messages.texts().size(), 1);
    EXPECT_TRUE(messages.texts()[0].startsWith(
        "Could not connect with connection string \"DSN=PostgreSQL35W;UID=" +
        settings::readConfiguration().userName.value + ";PWD=;\"."));
    EXPECT_TRUE(frmPrincipal->isVisible());
    EXPECT_FALSE(qryEstado().isActive());
    EXPECT_FALSE(qryCliente().isActive());
    action("mnuEstados")->trigger();
    EXPECT_EQ(grid(frmEstadosVisao, "dgrEstados")->model()->columnCount(), 0);
    messages.clear();
    button(frmEstadosVisao, "btnAtualizar")->click();
    button(frmEstadosVisao, "btnNovo")->click();
    button(frmEstadosVisao, "btnAlterar")->click();
    // One message for each click: "Atualizar" tries to connect again and fails as at the start,
    // while "Novo" and "Alterar" stop at the inactive dataset before any dialog is opened.
    ASSERT_EQ(messages.texts().size(), 3);
    EXPECT_TRUE(messages.texts()[0].startsWith("Could not connect with connection string"));
    EXPECT_TRUE(
        messages.texts()[1].startsWith("Operation cannot be performed on an inactive dataset."));
    EXPECT_TRUE(
        messages.texts()[2].startsWith("Operation cannot be performed on an inactive dataset."));
    EXPECT_FALSE(frmEstadoEdicao->isVisible());
}

// The title-bar close differs from "btnFechar": it keeps the typed row in the dataset, still in
// Insert, and nothing is sent. The next "Novo" posts and stores that row before it starts another,
// and "btnFechar" then drops only the new one.
TEST_F(ProgramTest, TheTitleBarCloseLeavesTheTypedRowPending)
{
    start();
    action("mnuEstados")->trigger();
    whenModal(frmEstadoEdicao, [this] {
        type(estado("dedCodigo"), "8");
        type(estado("dedNome"), "Oito");
        type(estado("dedSigla"), "OI");
        frmEstadoEdicao->close(); // the title-bar close box
    });
    button(frmEstadosVisao, "btnNovo")->click();
    EXPECT_EQ(qryEstado().state(), State::Insert);
    EXPECT_EQ(grid(frmEstadosVisao, "dgrEstados")->model()->index(3, 2).data().toString(), "OI");
    whenModal(frmEstadoEdicao, [this] { button(frmEstadoEdicao, "btnFechar")->click(); });
    button(frmEstadosVisao, "btnNovo")->click(); // settles the typed row first: posted
    EXPECT_EQ(stored("select est_nom from \"Estado\" where est_cod = 8"), "Oito");
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(ProgramTest, TheTitleBarCloseReportsABadNumberOnce)
{
    start();
    action("mnuEstados")->trigger();
    whenModal(frmEstadoEdicao, [this] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(frmEstadoEdicao)); // the focus moves as typed
        type(estado("dedNome"), "Oito");
        // Typed last, so the bad number is in the box that has the focus when the dialog is
        // closed.
        type(estado("dedCodigo"), "99999999999"); // not a 32-bit integer
        frmEstadoEdicao->close();
    });
    button(frmEstadosVisao, "btnNovo")->click();
    // As a desktop does once the dialog is gone: the main window is active again.
    frmPrincipal->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frmPrincipal));
    // Exactly one report: neither closing the dialog nor the main window becoming active again may
    // check the same text a second time.
    EXPECT_EQ(messages.texts(),
              QStringList({gui::errorReportText("\"99999999999\" is not a valid integer")}));
    EXPECT_EQ(qryEstado().state(), State::Insert);
    EXPECT_EQ(qryEstado().field(1)->text(), "Oito");
}

TEST(PlaceTest, ADialogGoesWhereAskedUnlessThatPutsItPartlyOffTheScreen)
{
    const struct
    {
        const char* what;
        QPoint asked;
        QSize frame;
        QRect available;
        // The position moves only as far as needed. With 506 rows available and a frame 385 high,
        // y becomes 506 - 385 = 121 while x stays, as 318 + 449 = 767 fits into 853. An area of
        // 767 by 555 is the exact limit at which nothing moves. A position left of the area goes
        // to its left edge, and a frame larger than the area goes to its top left corner.
        QPoint placed;
    } cases[] = {
        {"fits", {318, 170}, {449, 385}, {0, 0, 1280, 760}, {318, 170}},
        {"just fits", {318, 170}, {449, 385}, {0, 0, 767, 555}, {318, 170}},
        {"150 % of 1280 x 800, a taskbar below",
         {318, 170},
         {449, 385},
         {0, 0, 853, 506},
         {318, 121}},
        {"too far right and down", {318, 170}, {449, 385}, {0, 0, 640, 480}, {191, 95}},
        {"a taskbar on the left", {10, 170}, {313, 258}, {40, 0, 813, 533}, {40, 170}},
        {"a second screen", {318, 170}, {449, 385}, {1280, 0, 1024, 768}, {1280, 170}},
        {"bigger than the area", {318, 170}, {900, 600}, {0, 0, 853, 506}, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeWithin(c.asked, c.frame, c.available), c.placed) << c.what;
}

// In a child process on a screen of 1280 x 720 pixels at 150 %.
TEST(SmallScreenChild, DISABLED_TheCustomerDialogIsMovedOntoTheScreen)
{
    // The dialog is made on its own, without starting the program, since only its placement on the
    // screen matters here.
    TfrmClienteEdicao dialog;
    dialog.show();
    QCoreApplication::processEvents();
    const QRect available = dialog.screen()->availableGeometry();
    // The 1280 by 720 pixels divided by 1.5: 853 by 480. It also proves that the screen
    // description was read, without which the checks below would say nothing.
    ASSERT_EQ(available, QRect(0, 0, 853, 480));
    const QRect frame = dialog.frameGeometry();
    EXPECT_TRUE(available.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_NEAR(frame.x(), 318, 1); // it fitted across (1.5 pixels of frame round down)
    EXPECT_EQ(frame.bottom(), available.bottom()); // and was moved up just enough
    // The dialog was only moved; its size is not reduced to make it fit.
    EXPECT_EQ(dialog.size(), QSize(445, 355));
}

// The platform's screens are fixed when the application object is made, so another screen needs
// another process. This test writes the screen description, runs the disabled test above in a
// child, and takes its exit code as the result.
TEST(SmallScreenTest, TheCustomerDialogIsMovedOntoASmallScreenAt150Percent)
{
    // Named from the child's folder: the platform's options are split at
    // colons, as in a Windows path.
    const QString config = "screen-1280x720-150.json";
    const QString folder = QCoreApplication::applicationDirPath();
    QFile file(folder + "/" + config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A logical resolution of 144 against a base of 96 gives the scale of 150 percent.
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 720,
                   "logicalDpi": 144, "logicalBaseDpi": 96}]})");
    file.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    child.setProcessEnvironment(env);
    // Joins the child's two output streams, so that a failure here shows all that the child
    // reported.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The description is named without a path, so the child has to run in the folder where it was
    // written.
    child.setWorkingDirectory(folder);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=SmallScreenChild.*"});
    ASSERT_TRUE(child.waitForFinished(20000));
    file.remove();
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

// In a child process: start-up fails while the objects are made.
TEST(StartupChild, DISABLED_CreationFails)
{
    // Answers the error box as the parent asked through the environment: OK if it said so,
    // otherwise the box's own escape button.
    gui::setResponder([](const gui::MessageRequest& r) {
        return qEnvironmentVariable("VARNELO_ANSWER") == "OK" ? QMessageBox::Ok : r.escapeButton;
    });
    // Throwing when the data module's name is passed makes the creation fail at that object.
    createObjects([](const QString& name) {
        if (name == "dmlPrincipal")
            throw std::runtime_error("no memory for the data module");
    });
    // An exit code other than 217, so that a return from createObjects would fail the parent's
    // check.
    std::_Exit(1); // not reached
}

// The failure ends the process itself, so it is provoked in a child and seen only by its exit
// code. Both answers to the error box are tried, as neither may let the program carry on.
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
