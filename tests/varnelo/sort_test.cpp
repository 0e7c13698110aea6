// A click on a column's title in the list windows: the list read again from
// the server in that column's order, the key after it, and reversed by the
// next click; with a search shown, its rows only.

#include "dataset/querydataset.h"
#include "dbwidgets/datasetmodel.h"
#include "dbwidgets/dbedit.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/dblookupcombobox.h"
#include "dbwidgets/searchbox.h"
#include "support/messagerecorder.h"
#include "support/programhost.h"
#include "support/programrun.h"
#include "support/testdatabase.h"
#include "support/tracerecorder.h"
#include "support/windowdriver.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"
#include "varnelo/formclientesvisao.h"
#include "varnelo/formestadoedicao.h"
#include "varnelo/formestadosvisao.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::child;
using testsupport::psql;
using testsupport::type;
using testsupport::whenModal;

namespace {

// The arrow on a grid's titles: the section, and whether it points down
// (-1, false: none).
using Arrow = std::pair<int, bool>;

class SortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::resetSchema();
        psql("insert into \"Estado\" values (35, 'São Paulo', 'SP'), (15, 'Pará', 'PA'), "
             "(41, 'Paraná', 'PR'), (33, 'Rio de Janeiro', 'RJ')");
        // Two customers of one name and two of one town, for the key to tie.
        psql("insert into \"Cliente\" (cli_cod, cli_nom, cli_mun, est_cod) values "
             "(3, 'Maria Souza', 'Santos', 35), (1, 'Ana Lima', 'Belém', 15), "
             "(4, 'Maria Souza', 'Curitiba', 41), (2, 'Bruno Dias', null, null), "
             "(5, 'Joana Lima', 'Santos', 35)");
        ASSERT_TRUE(testsupport::startProgram({"mnuClientes", "mnuEstados"}));
    }
    void TearDown() override { testsupport::stopProgram(); }

    static dataset::QueryDataset& clientes() { return dmlPrincipal->qryCliente; }
    static dataset::QueryDataset& estados() { return dmlPrincipal->qryEstado; }
    static dbwidgets::DBGrid* clientesGrid()
    {
        return child<dbwidgets::DBGrid>(frmClientesVisao, "dgrClientes");
    }
    static dbwidgets::DBGrid* estadosGrid()
    {
        return child<dbwidgets::DBGrid>(frmEstadosVisao, "dgrEstados");
    }
    static QPushButton* button(QWidget* window, const char* name)
    {
        return child<QPushButton>(window, name);
    }
    // A user's click on the title of the field's column.
    static void clickTitle(dbwidgets::DBGrid* grid, const char* field)
    {
        dataset::QueryDataset* ds = grid->datasetModel()->dataset();
        const int section = ds->findField(field)->index();
        QHeaderView* header = grid->horizontalHeader();
        grid->scrollTo(grid->model()->index(0, section));
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    static Arrow arrow(dbwidgets::DBGrid* grid)
    {
        const QHeaderView* header = grid->horizontalHeader();
        const int section = header->sortIndicatorSection();
        return {section, section >= 0 && header->sortIndicatorOrder() == Qt::DescendingOrder};
    }
    // A column of the rows listed, in order, as psql prints them.
    static QString listed(dataset::QueryDataset& qry, const char* field)
    {
        const int f = qry.findField(field)->index();
        QStringList all;
        for (int row = 0; row < qry.rowCount(); ++row) {
            const odbc::Value v = qry.value(row, f);
            all << (odbc::isNull(v)                     ? QString()
                    : std::holds_alternative<qint32>(v) ? QString::number(std::get<qint32>(v))
                                                        : std::get<QString>(v));
        }
        return all.join('\n');
    }
    // The selects of the table sent, each as "text | values" ("text" with none).
    static QStringList selects(const testsupport::TraceRecorder& trace, const char* table)
    {
        QStringList sent = trace.statements().filter(QString("select * from \"%1\"").arg(table));
        for (QString& s : sent)
            if (s.endsWith(" | "))
                s.chop(3);
        return sent;
    }
    static void search(QWidget* list, const QString& text)
    {
        auto* box = child<QLineEdit>(list, "edtLocalizar");
        box->setFocus();
        box->setText(text);
        QTest::keyClick(box, Qt::Key_Return);
    }
    static QString found(QWidget* list) { return child<QLabel>(list, "lblEncontrados")->text(); }

    testsupport::MessageRecorder messages;
};

// Each list sorted by a column and reversed, the key breaking ties in the
// same direction; the column names are the fields' own, quoted.
TEST_F(SortTest, ATitleClickSortsOnTheServerAndTheNextReversesIt)
{
    const struct
    {
        const char* table;
        const char* field;
        const char* key;
    } cases[] = {
        {"Cliente", "cli_nom", "cli_cod"}, {"Cliente", "cli_mun", "cli_cod"},
        {"Cliente", "cli_cod", nullptr}, // the key alone: nothing to tie
        {"Estado", "est_nom", "est_cod"},  {"Estado", "est_sgl", "est_cod"},
    };
    // Before any click, the table's order and the select as it always was.
    EXPECT_EQ(clientes().selectSql(), "select * from \"Cliente\"");
    EXPECT_EQ(estados().selectSql(), "select * from \"Estado\"");
    EXPECT_EQ(arrow(clientesGrid()), Arrow(-1, false));
    EXPECT_EQ(listed(clientes(), "cli_cod"), psql("select cli_cod from \"Cliente\""));
    for (const auto& c : cases) {
        const bool customers = c.table == std::string("Cliente");
        dataset::QueryDataset& qry = customers ? clientes() : estados();
        dbwidgets::DBGrid* grid = customers ? clientesGrid() : estadosGrid();
        const int section = qry.findField(c.field)->index();
        const char* key = customers ? "cli_cod" : "est_cod";
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(std::string(c.field) + (descending ? " desc" : ""));
            const QString direction = descending ? " desc" : "";
            const QString order = QString("\"%1\"%2").arg(c.field, direction) +
                                  (c.key ? QString(", \"%1\"%2").arg(c.key, direction) : "");
            testsupport::TraceRecorder trace;
            testsupport::ProgramHost host; // as the program runs
            clickTitle(grid, c.field);
            QStringList sent{QString("select * from \"%1\" order by %2").arg(c.table, order)};
            // The state box's list is read again first, in the table's order.
            if (!customers)
                sent.prepend("select * from \"Estado\"");
            EXPECT_EQ(selects(trace, c.table), sent);
            EXPECT_EQ(listed(qry, key),
                      psql(QString("select %1 from \"%2\" order by %3").arg(key, c.table, order)));
            EXPECT_EQ(arrow(grid), Arrow(section, descending));
            EXPECT_EQ(qry.currentRow(), 0);
        }
    }
    // Atualizar reads the same order again.
    testsupport::TraceRecorder trace;
    button(frmClientesVisao, "btnAtualizar")->click();
    EXPECT_EQ(selects(trace, "Cliente"),
              QStringList({"select * from \"Cliente\" order by \"cli_cod\" desc"}));
    EXPECT_EQ(arrow(clientesGrid()), Arrow(0, true));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// The search and the order combine: sorting keeps the found rows only, and
// a search, its end and Atualizar keep the order.
TEST_F(SortTest, WithASearchShownOnlyTheFoundRowsAreSortedAndEachKeepsTheOther)
{
    QWidget* list = frmClientesVisao;
    search(list, "lima");
    ASSERT_EQ(listed(clientes(), "cli_cod"), "1\n5");
    // A column the user moved sorts by its own field.
    QHeaderView* header = clientesGrid()->horizontalHeader();
    header->moveSection(header->visualIndex(clientes().findField("cli_nom")->index()), 0);
    testsupport::TraceRecorder trace;
    clickTitle(clientesGrid(), "cli_nom");
    clickTitle(clientesGrid(), "cli_nom");
    EXPECT_EQ(listed(clientes(), "cli_cod"), "5\n1");
    EXPECT_EQ(found(list), "2 registros encontrados");
    const QStringList sent = selects(trace, "Cliente");
    ASSERT_EQ(sent.size(), 2);
    // The typed text still comes as a parameter, the order after the where.
    EXPECT_TRUE(sent[1].startsWith("select * from \"Cliente\" where lower(translate(cli_nom, "))
        << sent[1].toStdString();
    // The pattern once for each of the four text columns searched.
    EXPECT_TRUE(sent[1].endsWith(" order by \"cli_nom\" desc, \"cli_cod\" desc | '%lima%', "
                                 "'%lima%', '%lima%', '%lima%'"))
        << sent[1].toStdString();

    trace.clear();
    search(list, "maria");
    EXPECT_EQ(listed(clientes(), "cli_cod"), "4\n3");
    button(list, "btnAtualizar")->click();
    EXPECT_EQ(listed(clientes(), "cli_cod"), "4\n3");
    QTest::keyClick(child<QLineEdit>(list, "edtLocalizar"), Qt::Key_Escape);
    EXPECT_EQ(listed(clientes(), "cli_cod"),
              psql("select cli_cod from \"Cliente\" order by cli_nom desc, cli_cod desc"));
    EXPECT_EQ(found(list), "");
    for (const QString& statement : selects(trace, "Cliente"))
        EXPECT_TRUE(statement.contains(" order by \"cli_nom\" desc, \"cli_cod\" desc"))
            << statement.toStdString();
    EXPECT_EQ(arrow(clientesGrid()), Arrow(clientes().findField("cli_nom")->index(), true));
}

// Rows saved while the list is sorted stay where the list has them (a new
// one at the end) until the list is read again.
TEST_F(SortTest, ASavedRowStaysInPlaceAndANewOneAtTheEndUntilTheListIsReadAgain)
{
    QWidget* list = frmClientesVisao;
    clickTitle(clientesGrid(), "cli_nom");
    ASSERT_EQ(listed(clientes(), "cli_cod"), psql("select cli_cod from \"Cliente\" order by "
                                                  "cli_nom, cli_cod"));
    const QString before = listed(clientes(), "cli_cod");
    // The first row renamed to sort last.
    whenModal(frmClienteEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedNome"), "Zulmira Lima");
        child<QPushButton>(frmClienteEdicao, "btnSalvar")->click();
    });
    button(list, "btnAlterar")->click();
    EXPECT_EQ(psql("select cli_nom from \"Cliente\" where cli_cod = 1"), "Zulmira Lima");
    // And a new one that sorts first.
    whenModal(frmClienteEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedCodigo"), "9");
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedNome"), "Aaron");
        child<QPushButton>(frmClienteEdicao, "btnSalvar")->click();
    });
    button(list, "btnNovo")->click();
    EXPECT_EQ(listed(clientes(), "cli_cod"), before + "\n9");
    EXPECT_EQ(clientes().pendingCount(), 0);

    button(list, "btnAtualizar")->click();
    EXPECT_EQ(listed(clientes(), "cli_cod"),
              psql("select cli_cod from \"Cliente\" order by cli_nom, cli_cod"));
    EXPECT_TRUE(listed(clientes(), "cli_cod").startsWith("9\n"));
    EXPECT_TRUE(listed(clientes(), "cli_cod").endsWith("\n1"));
    EXPECT_EQ(messages.texts(),
              QStringList({"Dados salvos com sucesso.", "Dados salvos com sucesso."}));
}

// A change the server refused ("!") is asked about as a search asks; No
// leaves the rows, the order and the arrow as they were.
TEST_F(SortTest, ASortAsksBeforeItDropsAChangeTheServerRefused)
{
    QWidget* list = frmEstadosVisao;
    clickTitle(estadosGrid(), "est_nom");
    const QString sorted = listed(estados(), "est_cod");
    const Arrow arrowBefore = arrow(estadosGrid());
    whenModal(frmEstadoEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedCodigo"), "15"); // taken
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome"), "Repetido");
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedSigla"), "RP");
        child<QPushButton>(frmEstadoEdicao, "btnSalvar")->click();
        child<QPushButton>(frmEstadoEdicao, "btnFechar")->click();
    });
    button(list, "btnNovo")->click();
    ASSERT_EQ(estados().pendingCount(), 1);

    messages.clear();
    messages.answer({QMessageBox::No});
    Arrow whileAsked;
    messages.whileShown([&] { whileAsked = arrow(estadosGrid()); });
    testsupport::TraceRecorder trace;
    clickTitle(estadosGrid(), "est_nom");
    ASSERT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(messages.requests()[0].text,
              QString::fromUtf8("Há alterações não salvas no banco de dados (marcadas com \"!\"). "
                                "Localizar assim mesmo e descartá-las?"));
    EXPECT_EQ(messages.requests()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(whileAsked, arrowBefore);
    EXPECT_EQ(arrow(estadosGrid()), arrowBefore);
    EXPECT_EQ(estados().pendingCount(), 1);
    EXPECT_EQ(listed(estados(), "est_cod"), sorted + "\n15");
    EXPECT_TRUE(selects(trace, "Estado").isEmpty());
    EXPECT_EQ(estados().selectSql(), "select * from \"Estado\" order by \"est_nom\", \"est_cod\"");

    messages.clear();
    messages.answer({QMessageBox::Yes});
    clickTitle(estadosGrid(), "est_nom");
    EXPECT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(estados().pendingCount(), 0);
    EXPECT_EQ(listed(estados(), "est_cod"),
              psql("select est_cod from \"Estado\" order by est_nom desc, est_cod desc"));
    EXPECT_EQ(arrow(estadosGrid()), Arrow(arrowBefore.first, true));
}

// A sort that fails is reported as any handler's error, and the grid shows
// no arrow over the empty list.
TEST_F(SortTest, ASortThatFailsShowsTheErrorReport)
{
    psql("alter table \"Cliente\" rename to \"ClienteAntigo\"");
    clickTitle(clientesGrid(), "cli_mun");
    psql("alter table \"ClienteAntigo\" rename to \"Cliente\"");
    ASSERT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(messages.requests()[0].kind, gui::MessageRequest::ErrorReport);
    EXPECT_TRUE(messages.requests()[0].text.contains("ODBC error details"))
        << messages.requests()[0].text.toStdString();
    EXPECT_TRUE(messages.terminations().isEmpty());
    EXPECT_FALSE(clientes().isActive());
    EXPECT_EQ(arrow(clientesGrid()), Arrow(-1, false));
    // Atualizar reads the order asked for.
    button(frmClientesVisao, "btnAtualizar")->click();
    EXPECT_EQ(listed(clientes(), "cli_cod"),
              psql("select cli_cod from \"Cliente\" order by cli_mun, cli_cod"));
    EXPECT_EQ(arrow(clientesGrid()), Arrow(clientes().findField("cli_mun")->index(), false));
}

// While the state list is sorted, the customer's state box lists the states
// in the table's order, read as the database holds them.
TEST_F(SortTest, TheStateBoxKeepsTheTablesOrderWhileTheStatesAreSorted)
{
    const QStringList tableOrder = psql("select est_nom from \"Estado\"").split('\n');
    auto boxLists = [] {
        QStringList all;
        whenModal(frmClienteEdicao, [&all] {
            auto* box = child<dbwidgets::DBLookupComboBox>(frmClienteEdicao, "dlcEstado");
            for (int i = 0; i < box->count(); ++i)
                all << box->itemText(i);
            child<QPushButton>(frmClienteEdicao, "btnFechar")->click();
        });
        button(frmClientesVisao, "btnAlterar")->click();
        return all;
    };
    ASSERT_EQ(boxLists(), tableOrder);
    clickTitle(estadosGrid(), "est_nom");
    clickTitle(estadosGrid(), "est_nom");
    ASSERT_NE(listed(estados(), "est_nom").split('\n'), tableOrder);
    EXPECT_EQ(dmlPrincipal->dsEstadoLista.dataset(), &dmlPrincipal->qryEstadoLista);
    EXPECT_EQ(dmlPrincipal->qryEstadoLista.selectSql(), "select * from \"Estado\"");
    EXPECT_EQ(boxLists(), tableOrder);

    // A state saved in the sorted list comes in the box at once, where the
    // table has it.
    whenModal(frmEstadoEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedCodigo"), "12");
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome"), "Acre");
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedSigla"), "AC");
        child<QPushButton>(frmEstadoEdicao, "btnSalvar")->click();
    });
    button(frmEstadosVisao, "btnNovo")->click();
    EXPECT_EQ(listed(estados(), "est_nom").split('\n').last(), "Acre");
    EXPECT_EQ(boxLists(), psql("select est_nom from \"Estado\"").split('\n'));
    // Sorted and searched alike.
    search(frmEstadosVisao, "para");
    EXPECT_EQ(listed(estados(), "est_nom"),
              psql("select est_nom from \"Estado\" where est_nom like 'Par%' "
                   "order by est_nom desc, est_cod desc"));
    EXPECT_EQ(boxLists(), psql("select est_nom from \"Estado\"").split('\n'));
    EXPECT_EQ(messages.texts(), QStringList({"Dados salvos com sucesso!"}));
}

} // namespace
