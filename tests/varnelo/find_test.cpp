// "Localizar" in the list windows: the rows that match what is typed, read
// from the server, and the found list used as the whole list is.

#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/search.h"
#include "dataset/transaction.h"
#include "dbwidgets/dbedit.h"
#include "dbwidgets/dbgrid.h"
#include "dbwidgets/dblookupcombobox.h"
#include "dbwidgets/searchbox.h"
#include "odbc/statement.h"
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

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::child;
using testsupport::psql;
using testsupport::type;
using testsupport::whenModal;

namespace {

class FindTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::resetSchema();
        psql("insert into \"Estado\" values (15, 'Pará', 'PA'), (41, 'Paraná', 'PR'), "
             "(35, 'São Paulo', 'SP'), (33, 'Rio de Janeiro', 'RJ')");
        psql("insert into \"Cliente\" (cli_cod, cli_nom, cli_mun, est_cod) values "
             "(1, 'João Carlos Mendes', 'Belém', 15), (2, 'Maria JOÃO', 'Curitiba', 41), "
             "(3, 'Ana Souza', 'Santos', 35), (4, 'Joana 50% Ltda', null, null), "
             "(5, 'Jo_o Sem Acento', null, null)");
        ASSERT_TRUE(testsupport::startProgram({"mnuClientes", "mnuEstados"}));
    }
    void TearDown() override { testsupport::stopProgram(); }

    static QLineEdit* box(QWidget* list) { return child<QLineEdit>(list, "edtLocalizar"); }
    static QString found(QWidget* list) { return child<QLabel>(list, "lblEncontrados")->text(); }
    static QPushButton* button(QWidget* window, const char* name)
    {
        return child<QPushButton>(window, name);
    }
    // Typed as a user types, key by key (any letter, which QTest's own
    // keys do not all have), then the pause after it.
    static void typeAndPause(QWidget* list, const QString& text)
    {
        box(list)->setFocus();
        box(list)->selectAll();
        if (text.isEmpty())
            QTest::keyClick(box(list), Qt::Key_Backspace);
        typeKeys(box(list), text);
        QTest::qWait(dbwidgets::SearchBox::pauseMs + 150);
    }
    static void typeKeys(QWidget* widget, const QString& text)
    {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QApplication::sendEvent(widget, &release);
        }
    }
    // Pasted into the box, as a text holding what no key types would be,
    // then searched with Enter.
    static void pasteAndSearch(QWidget* list, const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        box(list)->setFocus();
        box(list)->selectAll();
        QTest::keyClick(box(list), Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(box(list), Qt::Key_Return);
    }
    // The names listed, in order.
    static QStringList names(dataset::QueryDataset& qry, int field)
    {
        QStringList all;
        for (int row = 0; row < qry.rowCount(); ++row)
            all << std::get<QString>(qry.value(row, field));
        return all;
    }
    static QStringList items(const QComboBox* box)
    {
        QStringList all;
        for (int i = 0; i < box->count(); ++i)
            all << box->itemText(i);
        return all;
    }
    // Opens the customer's dialog from the list with "Alterar", runs `act` in it.
    static void alterCustomer(int code, std::function<void(dbwidgets::DBLookupComboBox*)> act)
    {
        for (int row = 0; row < clientes().rowCount(); ++row)
            if (clientes().value(row, 0) == odbc::Value(qint32(code)))
                clientes().setCurrentRow(row);
        ASSERT_EQ(clientes().currentValue(0), odbc::Value(qint32(code)));
        whenModal(frmClienteEdicao, [act] {
            act(child<dbwidgets::DBLookupComboBox>(frmClienteEdicao, "dlcEstado"));
        });
        button(frmClientesVisao, "btnAlterar")->click();
    }
    static dataset::QueryDataset& clientes() { return dmlPrincipal->qryCliente; }
    static dataset::QueryDataset& estados() { return dmlPrincipal->qryEstado; }
    static int nome(dataset::QueryDataset& qry, const char* field)
    {
        return qry.findField(field)->index();
    }

    testsupport::MessageRecorder messages;
};

TEST_F(FindTest, TheBoxIsNamedByItsLabelAndCtrlFPutsTheFocusThere)
{
    for (QWidget* list :
         {static_cast<QWidget*>(frmClientesVisao), static_cast<QWidget*>(frmEstadosVisao)}) {
        EXPECT_EQ(child<QLabel>(list, "lblLocalizar")->buddy(), box(list));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box(list));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::EditableText);
        EXPECT_EQ(a->text(QAccessible::Name), "Localizar");
    }
    QWidget* list = frmClientesVisao;
    child<dbwidgets::DBGrid>(list, "dgrClientes")->setFocus();
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(box(list)->hasFocus());
}

TEST_F(FindTest, NamesAreFoundWhateverTheirCaseAndAccentsAndCodesByNumber)
{
    const struct
    {
        const char* typed;
        QStringList names;
        const char* found;
    } cases[] = {
        {"joao", {"João Carlos Mendes", "Maria JOÃO"}, "2 registros encontrados"},
        {"JOÃO", {"João Carlos Mendes", "Maria JOÃO"}, "2 registros encontrados"},
        {"souza", {"Ana Souza"}, "1 registro encontrado"},
        {"3", {"Ana Souza"}, "1 registro encontrado"},
        {"50%", {"Joana 50% Ltda"}, "1 registro encontrado"},
        {"jo_o", {"Jo_o Sem Acento"}, "1 registro encontrado"},
        {"xyz", {}, "0 registros encontrados"},
        {"",
         {"João Carlos Mendes", "Maria JOÃO", "Ana Souza", "Joana 50% Ltda", "Jo_o Sem Acento"},
         ""},
    };
    // The server's own lower() leaves "Ã" alone in a C locale: the same
    // finds in both.
    for (const char* collation : {"default", "C"}) {
        testsupport::stopProgram();
        psql(
            QString("alter table \"Cliente\" alter column cli_nom type varchar(100) collate \"%1\"")
                .arg(collation));
        ASSERT_TRUE(testsupport::startProgram({"mnuClientes"}));
        QWidget* list = frmClientesVisao;
        const int cli_nom = nome(clientes(), "cli_nom");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(collation) + ": " + c.typed);
            typeAndPause(list, QString::fromUtf8(c.typed));
            EXPECT_EQ(names(clientes(), cli_nom), c.names);
            EXPECT_EQ(found(list), QString::fromUtf8(c.found));
        }
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

// Each kind of customer search beside the rows that look like a match and
// are not: found rows come in the table's order.
TEST_F(FindTest, CustomersAreFoundByStreetNeighbourhoodCityCodeAndCep)
{
    psql("insert into \"Cliente\" (cli_cod, cli_nom, cli_lgd, cli_bai, cli_mun, cli_cep) values "
         "(10, 'Ana Lima', 'Rua Chapecó', 'Centro', 'Joinville', '89201-000'), "
         "(11, 'Bruno Reis', 'Av. Brasil', 'Vila Chapecozinho', 'Xanxerê', '89820000'), "
         "(12, 'Carla Dias', 'Rua XV', 'Centro', 'CHAPECÓ', '89801-000'), "
         "(13, 'Davi Melo', 'Rua Sete', 'Efapi', 'Blumenau', '89801000'), "
         "(14, 'Elisa 89801000 Souza', 'Rua Um', 'Centro', 'Lages', '89801-001'), "
         "(15, 'Transportes Chapecó', null, null, null, null), "
         "(16, 'Gil Prado', 'Rua Dois', null, 'Lages', '89801 000'), "
         "(17, 'Ivo Neto', '89801-000 Rua', 'Centro', 'Lages', '89.801000'), "
         "(89801000, 'Hugo Costa', 'Rua Três', 'Centro', 'Lages', '88500-000'), "
         "(18, 'Jair Dias', 'Rua Quatro', 'Centro', 'Lages', '89.801001')");
    QWidget* list = frmClientesVisao;
    const int cli_nom = nome(clientes(), "cli_nom");
    const QStringList byCep{"Carla Dias", "Davi Melo", "Gil Prado", "Ivo Neto"};
    const struct
    {
        const char* typed;
        QStringList names;
    } cases[] = {
        // The street, the neighbourhood, the city, the name.
        {"chapeco", {"Ana Lima", "Bruno Reis", "Carla Dias", "Transportes Chapecó"}},
        {"CHAPECÓ", {"Ana Lima", "Bruno Reis", "Carla Dias", "Transportes Chapecó"}},
        {"xanxere", {"Bruno Reis"}},
        {"efapi", {"Davi Melo"}},
        // Eight digits: the CEP whatever its separators, and the code.
        {"89801000", byCep + QStringList{"Hugo Costa"}},
        // A CEP typed with its separators: the CEP alone.
        {"89801-000", byCep},
        {"89.801-000", byCep},
        {"89801001", {"Elisa 89801000 Souza", "Jair Dias"}},
        // A shorter number is a code, which no row has.
        {"89801", {}},
        {"12", {"Carla Dias"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        typeAndPause(list, QString::fromUtf8(c.typed));
        EXPECT_EQ(names(clientes(), cli_nom), c.names);
        EXPECT_EQ(found(list), dbwidgets::SearchBox::foundText(int(c.names.size()), false));
    }
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
}

TEST_F(FindTest, StatesAreFoundByNameOrAbbreviationAndEnterSearchesAtOnce)
{
    QWidget* list = frmEstadosVisao;
    const int est_nom = nome(estados(), "est_nom");
    testsupport::TraceRecorder trace;
    box(list)->setFocus();
    QTest::keyClicks(box(list), "PARA");
    QTest::keyClick(box(list), Qt::Key_Return); // before the pause ends
    // Enter did not wait for the pause; the pause after it finds nothing new to do.
    EXPECT_EQ(names(estados(), est_nom), QStringList({"Pará", "Paraná"}));
    EXPECT_EQ(trace.statements().filter("select * from \"Estado\" where").size(), 1);
    QTest::qWait(dbwidgets::SearchBox::pauseMs + 150);
    EXPECT_EQ(trace.statements().filter("select * from \"Estado\" where").size(), 1);
    // The typed text reaches the server only as a parameter.
    EXPECT_FALSE(trace.statements().filter("where").value(0).contains("PARA |"));
    EXPECT_TRUE(trace.statements().filter("where").value(0).endsWith("| '%PARA%', '%PARA%'"))
        << trace.statements().join('\n').toStdString();

    typeAndPause(list, "sp");
    EXPECT_EQ(names(estados(), est_nom), QStringList({"São Paulo"}));
    // Escape lists every row again.
    QTest::keyClick(box(list), Qt::Key_Escape);
    EXPECT_EQ(estados().rowCount(), 4);
    EXPECT_TRUE(box(list)->text().isEmpty());
    EXPECT_EQ(found(list), "");
}

// A search still waiting on the server when the user types on is stopped:
// what it looks for is stale, and the search of what is typed now follows.
TEST_F(FindTest, ASearchWaitingWhenTheUserTypesOnIsStoppedAndTheNewTextSearched)
{
    QWidget* list = frmClientesVisao;
    const int cli_nom = nome(clientes(), "cli_nom");
    // Another session holds the table, so that a search waits for it.
    dataset::Connection other;
    dataset::Transaction holding{&other};
    other.open();
    holding.start();
    // Let go by the server after a while should the search not be stopped.
    odbc::Statement(other.handle())
        .execute("set idle_in_transaction_session_timeout = '5s'; set lock_timeout = '5s'");
    odbc::Statement(other.handle()).execute(R"(lock table "Cliente" in access exclusive mode)");
    testsupport::ProgramHost host; // as the program runs
    testsupport::TraceRecorder trace;
    // A key typed into the box while the search waits, as a user types on.
    QTimer typeOn; // nobody's: it fires during the wait
    typeOn.setSingleShot(true);
    QObject::connect(&typeOn, &QTimer::timeout, [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier, "o");
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_O, Qt::NoModifier, "o");
        QApplication::sendEvent(box(list), &press);
        QApplication::sendEvent(box(list), &release);
    });
    box(list)->setFocus();
    QTest::keyClicks(box(list), "joa");
    typeOn.start(400);
    QTest::keyClick(box(list), Qt::Key_Return); // waits on the lock until stopped
    EXPECT_FALSE(typeOn.isActive());
    EXPECT_EQ(box(list)->text(), "joao");
    // The searches, not the key's catalogue query each open makes first.
    const QString search = "select * from \"Cliente\" where";
    EXPECT_EQ(trace.statements().filter(search).size(), 1);
    EXPECT_EQ(clientes().rowCount(), 0); // nothing of the stale search is listed
    // No error said: the stop was the user's.
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();

    // The table let go, the pause in typing runs the search of what is typed now.
    holding.commitRetaining();
    QTest::qWait(dbwidgets::SearchBox::pauseMs + 150);
    testsupport::idleAsBetweenActions();
    EXPECT_EQ(names(clientes(), cli_nom), QStringList({"João Carlos Mendes", "Maria JOÃO"}));
    EXPECT_EQ(found(list), "2 registros encontrados");
    const QStringList searches = trace.statements().filter(search);
    ASSERT_EQ(searches.size(), 2);
    EXPECT_TRUE(searches[0].endsWith("'%joa%'")) << searches[0].toStdString();
    EXPECT_TRUE(searches[1].endsWith("'%joao%'")) << searches[1].toStdString();
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    // And every row is listed again as before.
    QTest::keyClick(box(list), Qt::Key_Escape);
    EXPECT_EQ(clientes().rowCount(), 5);
}

TEST_F(FindTest, TheFoundListIsChangedAddedToAndReadAgainAsTheWholeListIs)
{
    QWidget* list = frmClientesVisao;
    const int cli_nom = nome(clientes(), "cli_nom");
    typeAndPause(list, "joão");
    ASSERT_EQ(names(clientes(), cli_nom), QStringList({"João Carlos Mendes", "Maria JOÃO"}));

    // Alterar on the second row found.
    clientes().setCurrentRow(1);
    whenModal(frmClienteEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedNome"), "Maria Joao Souza");
        child<QPushButton>(frmClienteEdicao, "btnSalvar")->click();
    });
    button(list, "btnAlterar")->click();
    EXPECT_EQ(psql("select cli_nom from \"Cliente\" where cli_cod = 2"), "Maria Joao Souza");

    // Novo appends to the list shown.
    whenModal(frmClienteEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedCodigo"), "8");
        type(child<dbwidgets::DBEdit>(frmClienteEdicao, "dedNome"), "Outro");
        child<QPushButton>(frmClienteEdicao, "btnSalvar")->click();
    });
    button(list, "btnNovo")->click();
    EXPECT_EQ(names(clientes(), cli_nom),
              QStringList({"João Carlos Mendes", "Maria Joao Souza", "Outro"}));
    EXPECT_EQ(found(list), "3 registros encontrados");

    // Excluir removes from it.
    clientes().setCurrentRow(0);
    messages.answer({QMessageBox::Yes});
    button(list, "btnExcluir")->click();
    EXPECT_EQ(psql("select count(*) from \"Cliente\" where cli_cod = 1"), "0");
    EXPECT_EQ(found(list), "2 registros encontrados");

    // Atualizar reads the found rows again, with the same search.
    psql("insert into \"Cliente\" (cli_cod, cli_nom) values (9, 'joão nove')");
    button(list, "btnAtualizar")->click();
    EXPECT_EQ(names(clientes(), cli_nom), QStringList({"Maria Joao Souza", "joão nove"}));
    EXPECT_EQ(box(list)->text(), QString::fromUtf8("joão"));
}

TEST_F(FindTest, ASearchAsksBeforeItDropsAChangeTheServerRefused)
{
    QWidget* list = frmEstadosVisao;
    // A state with a taken code: refused, and left pending with its "!".
    whenModal(frmEstadoEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedCodigo"), "15");
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome"), "Repetido");
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedSigla"), "RP");
        child<QPushButton>(frmEstadoEdicao, "btnSalvar")->click();
        child<QPushButton>(frmEstadoEdicao, "btnFechar")->click();
    });
    button(list, "btnNovo")->click();
    ASSERT_EQ(estados().pendingCount(), 1);

    messages.clear();
    messages.answer({QMessageBox::No});
    typeAndPause(list, "rio");
    ASSERT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(messages.requests()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(messages.requests()[0].text.contains("não salvas"));
    EXPECT_EQ(estados().pendingCount(), 1);
    EXPECT_EQ(estados().rowCount(), 5);

    messages.clear();
    messages.answer({QMessageBox::Yes});
    QTest::keyClick(box(list), Qt::Key_Return);
    EXPECT_EQ(messages.requests().size(), 1);
    EXPECT_EQ(estados().pendingCount(), 0);
    EXPECT_EQ(names(estados(), nome(estados(), "est_nom")), QStringList({"Rio de Janeiro"}));
}

TEST_F(FindTest, TheOptionalIndexesServeTheSearchesExpressions)
{
    testsupport::runSqlFile(testsupport::sourcePath("db/search.sql"));
    testsupport::runSqlFile(testsupport::sourcePath("db/search.sql")); // safe to load again
    // The program's own conditions, their parameters written in: the plan
    // shows whether the indexes can serve them, every one of them at once.
    const struct
    {
        const char* typed;
        QStringList indexes;
    } cases[] = {
        {"joao",
         {"Cliente_busca_nome", "Cliente_busca_logradouro", "Cliente_busca_bairro",
          "Cliente_busca_municipio"}},
        {"89801000", {"Cliente_pkey", "Cliente_busca_cep"}},
        {"89801-000", {"Cliente_busca_cep"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto filter = dataset::searchFilter(c.typed, colunasLocalizarClientes());
        ASSERT_TRUE(filter.has_value());
        QString where = filter->where;
        where.replace(":padrao", "'%joao%'").replace(":codigo", "89801000");
        where.replace(":cep", "'89801000'");
        const QString plan =
            psql("set enable_seqscan = off; explain select * from \"Cliente\" where " + where);
        for (const QString& index : c.indexes)
            EXPECT_TRUE(plan.contains("\"" + index + "\"")) << plan.toStdString();
    }
    // And the program finds with them in place.
    QWidget* list = frmClientesVisao;
    typeAndPause(list, "joao");
    EXPECT_EQ(found(list), "2 registros encontrados");
    psql("update \"Cliente\" set cli_cep = '89801-000' where cli_cod = 3");
    typeAndPause(list, "89801000");
    EXPECT_EQ(found(list), "1 registro encontrado");
}

// The customer's state box lists every state whatever the state list shows,
// and a state saved, deleted or read again there is listed so at once.
TEST_F(FindTest, TheStateBoxListsEveryStateWhileTheStatesShowASearch)
{
    QWidget* states = frmEstadosVisao;
    typeAndPause(states, "para");
    ASSERT_EQ(names(estados(), nome(estados(), "est_nom")), QStringList({"Pará", "Paraná"}));
    QStringList listed;
    auto listedFor = [&](int customer) {
        alterCustomer(customer, [&](dbwidgets::DBLookupComboBox* box) {
            listed = items(box);
            button(frmClienteEdicao, "btnFechar")->click();
        });
        return listed;
    };
    alterCustomer(4, [&](dbwidgets::DBLookupComboBox* box) {
        listed = items(box);
        box->setFocus();
        box->lineEdit()->selectAll();
        typeKeys(box->lineEdit(), QString::fromUtf8("São Paulo"));
        button(frmClienteEdicao, "btnSalvar")->click();
    });
    // In the table's order, as the list without a search has them.
    EXPECT_EQ(listed, QStringList({"Pará", "Paraná", "São Paulo", "Rio de Janeiro"}));
    EXPECT_EQ(psql("select est_cod from \"Cliente\" where cli_cod = 4"), "35");

    whenModal(frmEstadoEdicao, [] {
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedCodigo"), "25");
        auto* name = child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedNome");
        name->setFocus();
        typeKeys(name, QString::fromUtf8("Paraíba"));
        type(child<dbwidgets::DBEdit>(frmEstadoEdicao, "dedSigla"), "PB");
        child<QPushButton>(frmEstadoEdicao, "btnSalvar")->click();
    });
    button(states, "btnNovo")->click();
    alterCustomer(5, [&](dbwidgets::DBLookupComboBox* box) {
        listed = items(box);
        box->showPopup();
        QAbstractItemView* view = box->view();
        const QRect item = view->visualRect(view->model()->index(3, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        button(frmClienteEdicao, "btnSalvar")->click();
    });
    EXPECT_EQ(listed, QStringList({"Pará", "Paraná", "São Paulo", "Rio de Janeiro", "Paraíba"}));
    EXPECT_EQ(psql("select est_cod from \"Cliente\" where cli_cod = 5"), "33");

    // Another clerk's state comes with "Atualizar"; one deleted in the list goes.
    psql("insert into \"Estado\" values (50, 'Mato Grosso do Sul', 'MS')");
    button(states, "btnAtualizar")->click();
    EXPECT_EQ(found(states), "3 registros encontrados");
    EXPECT_EQ(listedFor(2), QStringList({"Pará", "Paraná", "São Paulo", "Rio de Janeiro", "Paraíba",
                                         "Mato Grosso do Sul"}));
    estados().last();
    ASSERT_EQ(estados().currentValue(0), odbc::Value(qint32(25)));
    messages.answer({QMessageBox::Yes});
    button(states, "btnExcluir")->click();
    EXPECT_EQ(listedFor(3), psql("select est_nom from \"Estado\"").split('\n'));
    EXPECT_EQ(listed.size(), 5);

    // The search gone, the box lists the state list's own rows again, with
    // no read of its own.
    QTest::keyClick(box(states), Qt::Key_Escape);
    EXPECT_EQ(dmlPrincipal->dsEstadoLista.dataset(), &estados());
    EXPECT_FALSE(dmlPrincipal->qryEstadoLista.isActive());
    testsupport::TraceRecorder trace;
    EXPECT_EQ(listedFor(1), names(estados(), nome(estados(), "est_nom")));
    EXPECT_EQ(listed.size(), 5);
    EXPECT_TRUE(trace.statements().filter("from \"Estado\"").isEmpty())
        << trace.statements().join('\n').toStdString();
    EXPECT_EQ(messages.texts(),
              QStringList({"Dados salvos com sucesso.", "Dados salvos com sucesso!",
                           "Dados salvos com sucesso.", "Confirma exclusão do registro!"}));
}

// A text no row can hold (a NUL, which the driver would cut; a character the
// database's encoding lacks, which the server refuses) finds nothing and
// says no error. SQL_ASCII keeps bytes: only A to Z lose their case there.
TEST_F(FindTest, WhatNoRowCanHoldFindsNothingAndEachEncodingFoldsWhatItCan)
{
    struct Restore
    {
        ~Restore()
        {
            testsupport::stopProgram();
            testsupport::recreateDatabase();
        }
    } restore;
    const QString nul(QChar(0));
    const QStringList both{"Zé Carlos", "ZÉ MARIA"};
    const QStringList none;
    const struct
    {
        QString typed;
        QStringList utf8, latin1, sqlAscii;
    } cases[] = {
        {"ze", both, both, none},
        {"zé", both, both, {"Zé Carlos"}},
        {"ZÉ", both, both, {"ZÉ MARIA"}},
        {"zao", none, none, none},
        {nul, none, none, none},
        {"a" + nul + "b", none, none, none},              // not the names ending in "a"
        {QChar(0xD800) + QString("a"), none, none, none}, // half a surrogate pair
        {"😀", none, none, none},
        {"Zé😀", none, none, none},
        {"\u200F", none, none, none},   // a right-to-left mark
        {"ze\u0301", none, none, none}, // "zé" with a combining accent
        {"maria", {"ZÉ MARIA"}, {"ZÉ MARIA"}, {"ZÉ MARIA"}},
        {"3", {"Ana Souza"}, {"Ana Souza"}, {"Ana Souza"}},
    };
    testsupport::TraceRecorder trace;
    for (const char* encoding : {"UTF8", "LATIN1", "SQL_ASCII"}) {
        testsupport::stopProgram();
        testsupport::recreateDatabase(encoding);
        psql("insert into \"Cliente\" (cli_cod, cli_nom) values "
             "(1, 'Zé Carlos'), (2, 'ZÉ MARIA'), (3, 'Ana Souza')");
        ASSERT_TRUE(testsupport::startProgram({"mnuClientes"}));
        QWidget* list = frmClientesVisao;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(encoding) + ": " + c.typed.toStdString());
            const QStringList& expected = encoding == std::string("UTF8")     ? c.utf8
                                          : encoding == std::string("LATIN1") ? c.latin1
                                                                              : c.sqlAscii;
            pasteAndSearch(list, c.typed);
            ASSERT_EQ(box(list)->text(), c.typed);
            ASSERT_TRUE(clientes().isActive());
            EXPECT_EQ(names(clientes(), nome(clientes(), "cli_nom")), expected);
            EXPECT_EQ(found(list), dbwidgets::SearchBox::foundText(int(expected.size()), false));
        }
        EXPECT_TRUE(messages.texts().isEmpty()) << messages.texts().join('|').toStdString();
    }
    for (const QString& statement : trace.statements())
        EXPECT_FALSE(statement.contains(nul)) << statement.toStdString();
}

} // namespace
