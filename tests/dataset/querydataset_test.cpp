#include "dataset/primarykey.h"
#include "datasetfixture.h"
#include "support/latecancel.h"
#include "support/waithost.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <clocale>

using dataset::QueryDataset;
using testsupport::messageOf;
using testsupport::psql;
using testsupport::writeThrough;
using State = dataset::QueryDataset::State;

namespace {

const QString kNotEditing =
    "qryEstado : Operation not allowed, dataset \"qryEstado\" is not in an edit or insert state.";
const QString kInactive = "Operation cannot be performed on an inactive dataset";

// The dataset reads rows in bound blocks when every column has a bounded size
// (integer, varchar(n)) and row by row when one has not (text): each test below
// runs on the schema as it is and with its text columns made `text`.
enum class TextColumns
{
    Varchar,
    Text
};

void PrintTo(TextColumns c, std::ostream* os)
{
    *os << (c == TextColumns::Text ? "Text" : "Varchar");
}

class QueryDatasetTest : public DatasetTest, public ::testing::WithParamInterface<TextColumns>
{
protected:
    void SetUp() override
    {
        DatasetTest::SetUp();
        if (GetParam() == TextColumns::Text)
            psql("alter table \"Estado\" alter est_nom type text, alter est_sgl type text; "
                 "alter table \"Cliente\" alter cli_nom type text, alter cli_lgd type text, "
                 "alter cli_num type text, alter cli_bai type text, alter cli_mun type text, "
                 "alter cli_cep type text");
    }
    bool textColumns() const { return GetParam() == TextColumns::Text; }
};

INSTANTIATE_TEST_SUITE_P(TextColumnsAs, QueryDatasetTest,
                         ::testing::Values(TextColumns::Varchar, TextColumns::Text),
                         ::testing::PrintToStringParamName());

void loadStates(int count)
{
    psql(QString("insert into \"Estado\" select n, 'Estado ' || n, 'E' || (n %% 10) "
                 "from generate_series(1, %1) n")
             .arg(count)
             .replace("%%", "%"));
}

TEST_P(QueryDatasetTest, WrongStateOperationsAreRefusedWithTheirMessages)
{
    struct Case
    {
        const char* what;
        std::function<void()> action;
        QString message;
    };
    const Case closed[] = {
        {"post", [&] { qryEstado.post(); }, kNotEditing},
        {"delete", [&] { qryEstado.remove(); }, "qryEstado : Dataset is read-only."},
        {"edit", [&] { qryEstado.edit(); }, kInactive},
        {"append", [&] { qryEstado.append(); }, kInactive},
    };
    for (const Case& c : closed)
        EXPECT_EQ(messageOf(c.action), c.message) << "closed: " << c.what;
    qryEstado.cancel(); // nothing to cancel: no error

    qryEstado.open();
    const Case empty[] = {
        {"delete", [&] { qryEstado.remove(); }, "qryEstado : The dataset is empty"},
        {"post", [&] { qryEstado.post(); }, kNotEditing},
        {"set", [&] { qryEstado.field(0)->setValue(qint32(1)); }, kNotEditing},
    };
    for (const Case& c : empty)
        EXPECT_EQ(messageOf(c.action), c.message) << "empty: " << c.what;
    EXPECT_EQ(qryEstado.state(), State::Browse);
}

TEST_P(QueryDatasetTest, PostNamesTheFirstMissingRequiredFieldByItsLabel)
{
    qryEstado.open();
    qryEstado.edit(); // on an empty dataset: appends
    EXPECT_EQ(qryEstado.state(), State::Insert);
    EXPECT_EQ(qryEstado.rowCount(), 1);
    EXPECT_EQ(messageOf([&] { qryEstado.post(); }),
              QString::fromUtf8("qryEstado : Field Código is required, but not supplied."));
    qryEstado.field(0)->setText("12");
    EXPECT_EQ(messageOf([&] { qryEstado.post(); }),
              "qryEstado : Field Nome is required, but not supplied.");
    qryEstado.field(1)->setText(""); // an empty text is not null
    EXPECT_EQ(messageOf([&] { qryEstado.post(); }),
              "qryEstado : Field Sigla is required, but not supplied.");
    EXPECT_EQ(qryEstado.state(), State::Insert);
    EXPECT_EQ(messageOf([&] { qryEstado.field(0)->setText("12a"); }),
              "\"12a\" is not a valid integer");
    EXPECT_EQ(qryEstado.field(0)->text(), "12"); // kept
    qryEstado.field(2)->setText("AC");
    qryEstado.post();
    EXPECT_EQ(qryEstado.state(), State::Browse);
    EXPECT_EQ(rows(qryEstado), QStringList({"12||AC"}));
    EXPECT_EQ(qryEstado.pendingCount(), 1); // nothing writes it through here
}

TEST_P(QueryDatasetTest, IntegerTextsAtAndBeyondTheLimits)
{
    const struct
    {
        const char* text;
        std::optional<qint32> value; // none: refused
    } cases[] = {{"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1},
                 {"+15", 15},
                 {"2147483648", {}},
                 {"-2147483649", {}},
                 {"-", {}},
                 {"+", {}},
                 {" 12", {}},
                 {"1e3", {}},
                 {"١٢", {}}};
    qryEstado.open();
    qryEstado.append();
    for (const auto& c : cases) {
        qryEstado.field(0)->setValue(qint32(99));
        if (c.value) {
            qryEstado.field(0)->setText(c.text);
            EXPECT_EQ(qryEstado.field(0)->value(), odbc::Value(*c.value)) << c.text;
        } else {
            EXPECT_EQ(messageOf([&] { qryEstado.field(0)->setText(c.text); }),
                      QString("\"%1\" is not a valid integer").arg(c.text));
            EXPECT_EQ(qryEstado.field(0)->value(), odbc::Value(qint32(99))) << c.text;
        }
    }
    qryEstado.field(0)->setText("");
    EXPECT_TRUE(qryEstado.field(0)->isNull());
}

TEST_P(QueryDatasetTest, RefusedInsertStaysPendingAndIsSentFirstByTheNextSave)
{
    writeThrough(qryEstado, transaction);
    psql("insert into \"Estado\" values (1, 'Um', 'UM')");
    qryEstado.open();
    const QString m = messageOf([&] {
        appendRow(qryEstado, {qint32(1), QString("Outro"), QString("OU")});
    });
    EXPECT_TRUE(m.startsWith("An error occured while applying the updates in a record: Could not "
                             "execute statement. ODBC error details: LastReturnCode: SQL_ERROR; "
                             "Record 1: SqlState: 23505;"))
        << m.toStdString();
    EXPECT_EQ(qryEstado.state(), State::Browse);
    EXPECT_EQ(rows(qryEstado), QStringList({"1|Um|UM", "1|Outro|OU"}));
    EXPECT_TRUE(qryEstado.isPending(1));
    EXPECT_EQ(messageOf([&] { qryEstado.post(); }),
              kNotEditing); // "Salvar" again in the still-open dialog

    // The next save sends the refused insert first; still refused, nothing of the run stays.
    testsupport::TraceRecorder trace;
    EXPECT_FALSE(messageOf([&] {
                     appendRow(qryEstado, {qint32(2), QString("Dois"), QString("DO")});
                 }).isEmpty());
    QStringList inserts = trace.statements().filter("insert");
    ASSERT_EQ(inserts.size(), 1);
    EXPECT_TRUE(inserts[0].endsWith("| 1, 'Outro', 'OU'"));
    EXPECT_EQ(qryEstado.pendingCount(), 2);
    EXPECT_EQ(storedStates(), "1|Um|UM");

    // Mended (a pending insert may change its code), both go through, oldest first.
    trace.clear();
    qryEstado.setCurrentRow(1);
    qryEstado.edit();
    qryEstado.field(0)->setValue(qint32(3));
    qryEstado.post();
    inserts = trace.statements().filter("insert");
    ASSERT_EQ(inserts.size(), 2);
    EXPECT_TRUE(inserts[0].endsWith("| 3, 'Outro', 'OU'"));
    EXPECT_TRUE(inserts[1].endsWith("| 2, 'Dois', 'DO'"));
    EXPECT_EQ(qryEstado.pendingCount(), 0);
    EXPECT_EQ(storedStates(), "1|Um|UM,2|Dois|DO,3|Outro|OU");
}

TEST_P(QueryDatasetTest, RefusedChangesAreDroppedByCloseOrByACancel)
{
    writeThrough(qryEstado, transaction);
    psql("insert into \"Estado\" values (1, 'Um', 'UM')");
    for (const bool byCancel : {false, true}) {
        qryEstado.open();
        messageOf([&] { appendRow(qryEstado, {qint32(1), QString("Outro"), QString("OU")}); });
        ASSERT_EQ(qryEstado.pendingCount(), 1);
        if (byCancel) {
            qryEstado.first();
            qryEstado.edit();
            qryEstado.cancel(); // after-cancel undoes every pending change
            EXPECT_EQ(rows(qryEstado), QStringList({"1|Um|UM"}));
            EXPECT_EQ(qryEstado.pendingCount(), 0);
        }
        qryEstado.close();
        qryEstado.open();
        EXPECT_EQ(rows(qryEstado), QStringList({"1|Um|UM"}));
        qryEstado.close();
    }
}

TEST_P(QueryDatasetTest, AFailedRunLeavesNothingBehindAndKeepsEveryEntry)
{
    psql("insert into \"Estado\" values (1, 'Um', 'UM'), (2, 'Dois', 'DO')");
    psql("insert into \"Cliente\" (cli_cod) select generate_series(1, 25)");
    qryCliente.open(); // a cursor with rows still to read
    qryEstado.open();
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Um mudado"));
    qryEstado.post();
    appendRow(qryEstado, {qint32(2), QString("Repetido"), QString("RE")}); // refused: duplicate
    EXPECT_FALSE(messageOf([&] { qryEstado.applyUpdates(); }).isEmpty());
    transaction.commitRetaining(); // what the next save's commit would do
    EXPECT_EQ(storedStates(), "1|Um|UM,2|Dois|DO");
    EXPECT_EQ(qryEstado.pendingCount(), 2);
    EXPECT_TRUE(qryEstado.isPending(0));
    EXPECT_EQ(rows(qryCliente).size(), 25); // the other dataset's rows are all still there

    qryEstado.last();
    qryEstado.edit();
    qryEstado.field(0)->setValue(qint32(3));
    qryEstado.post();
    qryEstado.applyUpdates();
    transaction.commitRetaining();
    EXPECT_EQ(storedStates(), "1|Um mudado|UM,2|Dois|DO,3|Repetido|RE");
    EXPECT_EQ(qryEstado.pendingCount(), 0);
}

TEST_P(QueryDatasetTest, UpdateOfARowAnotherUserRemovedIsAFailedSave)
{
    writeThrough(qryEstado, transaction);
    psql("insert into \"Estado\" values (1, 'Um', 'UM'), (2, 'Dois', 'DO')");
    qryEstado.open();
    psql("delete from \"Estado\"");
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Mudado"));
    EXPECT_EQ(messageOf([&] { qryEstado.post(); }),
              "An error occured while applying the updates in a record: The record to update was "
              "not found: another user may have changed or deleted it.");
    EXPECT_TRUE(qryEstado.isPending(0));
    qryEstado.cancelUpdates();
    // A deletion of a row that is already gone is done all the same.
    qryEstado.setCurrentRow(1);
    EXPECT_NO_THROW(qryEstado.remove());
    EXPECT_EQ(rows(qryEstado), QStringList({"1|Um|UM"}));
    EXPECT_EQ(qryEstado.pendingCount(), 0);
}

TEST_P(QueryDatasetTest, AStoredStateKeepsItsCode)
{
    writeThrough(qryEstado, transaction);
    psql("insert into \"Estado\" values (1, 'Um', 'UM'), (2, 'Dois', 'DO')");
    qryEstado.open();
    qryEstado.edit();
    qryEstado.field(0)->setValue(qint32(2));
    qryEstado.field(1)->setValue(QString("Trocado"));
    EXPECT_EQ(messageOf([&] { qryEstado.post(); }),
              QString::fromUtf8("qryEstado : Field Código identifies the record and cannot be "
                                "changed once it is stored."));
    EXPECT_EQ(qryEstado.state(), State::Edit);
    qryEstado.field(0)->setValue(qint32(1));
    qryEstado.post();
    EXPECT_EQ(storedStates(), "1|Trocado|UM,2|Dois|DO");
}

TEST_P(QueryDatasetTest, CancelUpdatesUndoesEveryKindOfChange)
{
    loadStates(5);
    qryEstado.open();
    const QStringList original = rows(qryEstado);
    qryEstado.setCurrentRow(1);
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Mudado"));
    qryEstado.post();
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Mudado de novo"));
    qryEstado.post();
    qryEstado.setCurrentRow(3);
    qryEstado.remove(); // code 4
    qryEstado.setCurrentRow(1);
    qryEstado.remove(); // the changed code 2
    appendRow(qryEstado, {qint32(9), QString("Nove"), QString("NO")});
    appendRow(qryEstado, {qint32(8), QString("Oito"), QString("OI")});
    qryEstado.remove(); // a pending insert deleted: nothing left of it
    EXPECT_EQ(rows(qryEstado),
              QStringList({"1|Estado 1|E1", "3|Estado 3|E3", "5|Estado 5|E5", "9|Nove|NO"}));
    EXPECT_EQ(qryEstado.pendingCount(), 3);
    ASSERT_EQ(qryEstado.currentRow(), 3);

    qryEstado.cancelUpdates(); // the cursor was on a removed insert: it goes to a neighbour
    EXPECT_EQ(rows(qryEstado), original);
    EXPECT_EQ(qryEstado.currentRow(), 4);
    EXPECT_EQ(qryEstado.pendingCount(), 0);

    qryEstado.setCurrentRow(2);
    qryEstado.remove();
    qryEstado.first();
    qryEstado.cancelUpdates(); // the cursor stays on its row
    EXPECT_EQ(qryEstado.currentRow(), 0);
    EXPECT_EQ(rows(qryEstado), original);
}

TEST_P(QueryDatasetTest, RowsAreFetchedAsTheyAreAskedFor)
{
    loadStates(10000);
    connection.open(); // the connect's own statement is not the dataset's
    testsupport::TraceRecorder trace;
    qryEstado.open();
    EXPECT_EQ(qryEstado.rowCount(), QueryDataset::packetRows);
    EXPECT_TRUE(qryEstado.canFetchMore());
    EXPECT_EQ(qryEstado.fetchMore(), 10);
    qryEstado.setCurrentRow(25);
    EXPECT_EQ(qryEstado.rowCount(), 30);
    qryEstado.append(); // needs every row first
    EXPECT_EQ(qryEstado.rowCount(), 10001);
    EXPECT_FALSE(qryEstado.canFetchMore());
    qryEstado.cancel();
    qryEstado.last();
    EXPECT_EQ(qryEstado.currentRow(), 9999);
    EXPECT_EQ(trace.statements().size(), 1); // one select, nothing else
}

TEST_P(QueryDatasetTest, AFullReadTellsViewsInBatchesAndKeepsTheServersOrder)
{
    loadStates(2500);
    qryEstado.open();
    // A view asking for more while the read is shown, and one reading
    // everything while it is told of rows.
    bool asked = false, read = false;
    testsupport::ReadWatch watch([&](int, bool) {
        if (!std::exchange(asked, true))
            qryEstado.fetchMore();
        return true;
    });
    std::vector<std::pair<int, int>> told;
    QObject::connect(&qryEstado, &QueryDataset::rowsInserted, [&](int first, int count) {
        EXPECT_EQ(first, qryEstado.rowCount() - count) << "rows told as they were added";
        told.emplace_back(first, count);
        if (asked && !std::exchange(read, true))
            qryEstado.fetchAll();
    });
    qryEstado.last();
    ASSERT_EQ(qryEstado.rowCount(), 2500);
    for (int r = 0; r < 2500; ++r)
        ASSERT_EQ(qryEstado.value(r, 0), odbc::Value{qint32(r + 1)}) << "row " << r;
    int expected = 10; // the first packet, read at open
    for (const auto& [first, count] : told) {
        EXPECT_EQ(first, expected);
        expected += count;
    }
    EXPECT_EQ(expected, 2500);
    EXPECT_LE(told.size(), 10u) << "told of every thousand rows, not every ten";
    EXPECT_EQ(qryEstado.currentRow(), 2499);
}

// A control bound to the dataset again replaces its writer: binding back and
// forth adds none, and a destroyed owner's goes.
TEST_F(DatasetTest, AnOwnerHasOneRecordWriter)
{
    auto owner = std::make_unique<QObject>();
    QStringList written;
    qryEstado.addRecordWriter(owner.get(), [&] { written << "first"; });
    qryEstado.addRecordWriter(owner.get(), [&] { written << "second"; });
    qryEstado.open();
    appendRow(qryEstado, {qint32(1), QString("Um"), QString("UM")});
    EXPECT_EQ(written, QStringList({"second"}));
    owner.reset();
    appendRow(qryEstado, {qint32(2), QString("Dois"), QString("DO")});
    EXPECT_EQ(written, QStringList({"second"}));
}

// Sizes read from varchar(n) columns: on the schema as it is only.
TEST_F(DatasetTest, CustomerFieldsComeFromTheTable)
{
    qryCliente.open();
    QStringList described;
    for (int i = 0; i < qryCliente.fieldCount(); ++i) {
        const dataset::Field* f = qryCliente.field(i);
        described << QString("%1 %2 %3 %4%5%6%7")
                         .arg(f->displayLabel(), f->isInteger() ? "int" : "text")
                         .arg(f->size())
                         .arg(f->displayWidth())
                         .arg(f->isRequired() ? " required" : "", f->isKey() ? " key" : "",
                              f->isReadOnly() ? " read-only" : "");
    }
    EXPECT_EQ(described,
              QStringList({"cli_cod int 0 10 required key", "cli_nom text 200 200",
                           "cli_lgd text 160 160", "cli_num text 20 20", "cli_bai text 120 120",
                           "cli_mun text 160 160", "cli_cep text 18 18", "est_cod int 0 10"}));
    qryCliente.close();
    EXPECT_EQ(qryCliente.fieldCount(), 0);
}

// The key is one catalogue query, the table's name bound: its columns in
// key order (not the table's), included columns left out, from the table
// of that name the search path finds, as the select finds it.
TEST_F(DatasetTest, ThePrimaryKeyIsReadInOneQueryInKeyOrder)
{
    psql("create table \"Chave\" (b integer, a integer, \"Maiúscula\" integer, "
         "primary key (\"Maiúscula\", a)); "
         "create table incluida (k integer, extra integer, primary key (k) include (extra)); "
         "create table sem_chave (n integer unique); "
         "drop schema if exists outro cascade; create schema outro; "
         "create table outro.\"Cliente\" (x integer primary key); "
         "grant usage on schema outro to " +
         testsupport::clerkRole);
    connection.open();
    odbc::Connection& c = connection.handle();
    const struct
    {
        QString table;
        QStringList key;
    } cases[] = {
        {"Cliente", {"cli_cod"}},
        {"Chave", {QString::fromUtf8("Maiúscula"), "a"}},
        {"chave", {}}, // names are exact, as quoted in the select
        {"incluida", {"k"}},
        {"sem_chave", {}},
        {"nenhuma", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.table.toStdString());
        testsupport::TraceRecorder trace;
        EXPECT_EQ(dataset::readPrimaryKey(c, k.table), k.key);
        ASSERT_EQ(trace.statements().size(), 1);
        EXPECT_TRUE(trace.statements()[0].endsWith(" | '" + k.table + "'"))
            << trace.statements()[0].toStdString();
    }
    odbc::Statement(c).execute("set search_path = outro, public");
    EXPECT_EQ(dataset::readPrimaryKey(c, "Cliente"), QStringList({"x"}));
    connection.close();
    psql("drop schema outro cascade");

    // A key that cannot be read fails with the driver's diagnostics.
    connection.open();
    psql("select pg_terminate_backend(pid) from pg_stat_activity where usename = '" +
         testsupport::clerkRole + "'");
    const QString m = messageOf([&] { dataset::readPrimaryKey(connection.handle(), "Cliente"); });
    EXPECT_TRUE(m.startsWith("Could not retrieve primary key metadata for table Cliente using "
                             "SQLPrimaryKeys. ODBC error details:"))
        << m.toStdString();
    EXPECT_TRUE(m.contains("SqlState: ")) << m.toStdString();
}

TEST_P(QueryDatasetTest, WithoutAPrimaryKeyInsertsWorkAndUpdatesCannot)
{
    writeThrough(qryCliente, transaction);
    psql("alter table \"Cliente\" drop constraint \"Cliente_pkey\", alter cli_cod drop not null");
    qryCliente.open();
    appendRow(qryCliente, {qint32(1), QString("Ana")});
    EXPECT_EQ(psql("select cli_nom from \"Cliente\""), "Ana");
    qryCliente.edit();
    qryCliente.field(1)->setValue(QString("Bia"));
    EXPECT_EQ(messageOf([&] { qryCliente.post(); }),
              "An error occured while applying the updates in a record: qryCliente : No update "
              "query specified and failed to generate one. (No fields for inclusion in where "
              "statement found)");
    qryCliente.edit();
    qryCliente.cancel(); // drops the pending update
    qryCliente.append();
    EXPECT_EQ(messageOf([&] { qryCliente.post(); }),
              "An error occured while applying the updates in a record: qryCliente : No insert "
              "query specified and failed to generate one. (No fields found for insert- or "
              "update-statement found)");
}

TEST_P(QueryDatasetTest, OpenFailsWhenTheTableIsNotAsExpected)
{
    psql("alter table \"Estado\" rename column est_sgl to sigla");
    EXPECT_EQ(messageOf([&] { qryEstado.open(); }),
              "Missing (compatible) underlying dataset, can not open");
    EXPECT_FALSE(qryEstado.isActive());
    connection.close(); // the failed open's transaction holds the table
    psql("drop table \"Cliente\", \"Estado\"; create table estado (est_cod integer, "
         "est_nom varchar(30), est_sgl varchar(2))");
    const QString m = messageOf([&] { qryEstado.open(); });
    EXPECT_TRUE(m.startsWith("Could not execute statement.")) << m.toStdString();
    EXPECT_TRUE(m.contains("SqlState: 42P01")) << m.toStdString();
    EXPECT_FALSE(qryEstado.isActive());
}

TEST_P(QueryDatasetTest, UnicodeTextComesBackUnchanged)
{
    writeThrough(qryEstado, transaction);
    const QString name = QString::fromUtf8("São Paulo 😀 𝄞 עברית \"';\\%s");
    qryEstado.open();
    appendRow(qryEstado, {qint32(35), name, QString::fromUtf8("ÇÃ")});
    EXPECT_EQ(psql("select est_nom || est_sgl from \"Estado\""), name + QString::fromUtf8("ÇÃ"));
    qryEstado.close();
    qryEstado.open();
    EXPECT_EQ(qryEstado.field(1)->value(), odbc::Value(name));
}

// Text is fetched in UTF-8 where the client's character set is UTF-8 and the
// database has an encoding, in UTF-16 elsewhere (the suite runs its text
// tests in a UTF-8 locale and in the C locale): either way every character
// comes back as stored, at the columns' full length too.
TEST_F(DatasetTest, TextComesBackUnchangedInEachEncodingFetchedAsTheClientAllows)
{
    struct Restore
    {
        dataset::Connection& connection;
        ~Restore()
        {
            connection.close();
            testsupport::recreateDatabase();
        }
    } restore{connection};
    const QString emoji = QString::fromUtf8("😀");
    const struct
    {
        const char* encoding;
        QStringList names; // each with its abbreviation after a "|"
        bool asUtf8;       // where the client's character set is UTF-8
    } cases[] = {
        {"UTF8",
         {QString::fromUtf8("São Paulo 😀 𝄞 עברית|ÇÃ"), emoji.repeated(30) + "|" + emoji.repeated(2),
          QString(30, QChar(0x4E2D)) + QString::fromUtf8("|中文"), "|",
          QString::fromUtf8("tab\tsino\x07 esc\x1b 'aspas\" \\%s|\x1f ")},
         true},
        {"LATIN1",
         {QString::fromUtf8("São Paulo|ÇÃ"), QString(30, QChar(0xFF)) + QString::fromUtf8("|ÿé")},
         true},
        // A length in bytes: fifteen two-byte letters fill a varchar(30).
        {"SQL_ASCII",
         {QString::fromUtf8("São Paulo|Ç"), QString(15, QChar(0xE7)) + QString::fromUtf8("|é")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        connection.close();
        testsupport::recreateDatabase(c.encoding);
        QStringList expected;
        for (int i = 0; i < c.names.size(); ++i) {
            const QStringList parts = c.names[i].split(u'|');
            psql(QString("insert into \"Estado\" values (%1, $$%2$$, $$%3$$)")
                     .arg(i + 1)
                     .arg(parts[0], parts[1]));
            expected << QString::number(i + 1) + "|" + c.names[i];
        }
        qryEstado.open();
        // As the connect left the locale: the driver sets it from the
        // environment then, whatever the program had switched it to.
        const bool clientUtf8 = odbc::clientCharsetIsUtf8();
        if (QByteArray(setlocale(LC_CTYPE, nullptr)) == "C") {
            EXPECT_FALSE(clientUtf8);
        }
        EXPECT_EQ(connection.fetchedText(),
                  c.asUtf8 && clientUtf8 ? odbc::TextEncoding::Utf8 : odbc::TextEncoding::Utf16);
        EXPECT_EQ(rows(qryEstado), expected);
        qryEstado.close();
    }
}

// Per variant: a varchar(30) refuses a longer name, a text column keeps it whole.
TEST_P(QueryDatasetTest, NamesAtTheColumnsLengthAndBeyondIt)
{
    writeThrough(qryEstado, transaction);
    // The varchar's length, each character two UTF-16 units: a full bound buffer.
    const QString full = QString::fromUtf8("😀").repeated(30);
    // Longer than any bound buffer, so only a row-by-row read gives it back
    // whole; two-byte letters and surrogate pairs at every offset of the
    // pieces a long text is read in.
    QString longer;
    for (int i = 0; longer.size() < 40000; ++i)
        longer += QString(i % 5, u'a') + QString::fromUtf8("é😀");
    qryEstado.open();
    appendRow(qryEstado, {qint32(1), full, QString("UM")});
    QStringList kept = {full};
    if (textColumns()) {
        appendRow(qryEstado, {qint32(2), longer, QString("DO")});
        kept << longer;
    } else {
        const QString m = messageOf([&] {
            appendRow(qryEstado, {qint32(2), longer, QString("DO")});
        });
        EXPECT_TRUE(m.contains("SqlState: 22001")) << m.toStdString();
    }
    QStringList lengths;
    for (const QString& name : kept)
        lengths << QString::number(name.toUcs4().size());
    EXPECT_EQ(
        psql("select string_agg(length(est_nom)::text, ',' order by est_cod) from \"Estado\""),
        lengths.join(u','));

    qryEstado.close();
    qryEstado.open();
    qryEstado.fetchAll();
    ASSERT_EQ(qryEstado.rowCount(), kept.size());
    for (int r = 0; r < kept.size(); ++r) {
        const QString read = std::get<QString>(qryEstado.value(r, 1));
        EXPECT_EQ(read.size(), kept[r].size()) << "row " << r;
        EXPECT_TRUE(read == kept[r]) << "row " << r;
    }
}

TEST_P(QueryDatasetTest, ClosingTheConnectionClosesItsDatasets)
{
    loadStates(3);
    qryEstado.open();
    qryCliente.open();
    qryEstado.setCurrentRow(2);
    connection.close();
    EXPECT_FALSE(qryEstado.isActive());
    EXPECT_FALSE(qryCliente.isActive());
    qryEstado.open(); // connects again
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(qryEstado.currentRow(), 0);
}

TEST_P(QueryDatasetTest, ANulCharacterIsRefusedWhereItIsSet)
{
    writeThrough(qryEstado, transaction);
    qryEstado.open();
    appendRow(qryEstado, {qint32(1), QString("Um"), QString("UM")});
    const QString withNul = QString("ab") + QChar(0) + QString("cd");
    qryEstado.edit();
    for (const auto& set : std::initializer_list<std::function<void()>>{
             [&] { qryEstado.field(1)->setValue(withNul); },
             [&] { qryEstado.field(1)->setText(withNul); }})
        EXPECT_EQ(messageOf(set), "qryEstado : Field Nome cannot hold the NUL character (code 0).");
    EXPECT_EQ(qryEstado.field(1)->text(), "Um"); // the field keeps its value
    qryEstado.post();
    EXPECT_EQ(psql("select est_nom from \"Estado\""), "Um");
    EXPECT_EQ(qryEstado.pendingCount(), 0);
}

TEST_P(QueryDatasetTest, TheListShowsTheBlanksTheServerKeeps)
{
    writeThrough(qryEstado, transaction);
    qryEstado.open();
    const QString emoji = QString::fromUtf8("😀");
    struct Case
    {
        QString name, abbreviation;
        QString storedName, storedAbbreviation; // in varchar(30) and varchar(2)
    } cases[] = {
        {"Um", "AB ", "Um", "AB"},
        {"Dois  ", "CD    ", "Dois  ", "CD"},
        // Thirty characters of two UTF-16 units each, then blanks.
        {emoji.repeated(30) + "   ", "E ", emoji.repeated(30), "E "},
    };
    int code = 0;
    for (const Case& c : cases) {
        ++code;
        appendRow(qryEstado, {qint32(code), c.name, c.abbreviation});
        const QString name = textColumns() ? c.name : c.storedName;
        const QString abbreviation = textColumns() ? c.abbreviation : c.storedAbbreviation;
        EXPECT_EQ(qryEstado.field(1)->text(), name) << code;
        EXPECT_EQ(qryEstado.field(2)->text(), abbreviation) << code;
        EXPECT_EQ(psql(QString("select est_nom || '|' || est_sgl || '|' from \"Estado\" "
                               "where est_cod = %1")
                           .arg(code)),
                  name + "|" + abbreviation + "|")
            << code;
    }
    // Anything but blanks past the length is still refused, and kept as typed.
    if (!textColumns()) {
        const QString m = messageOf([&] {
            appendRow(qryEstado, {qint32(9), QString("Nove"), QString("AB C")});
        });
        EXPECT_TRUE(m.contains("SqlState: 22001")) << m.toStdString();
        EXPECT_EQ(qryEstado.field(2)->text(), "AB C");
        EXPECT_EQ(qryEstado.pendingCount(), 1);
    }
}

TEST_P(QueryDatasetTest, AStoppedFullReadKeepsItsRowsAndGoesOnFromThere)
{
    // Blocks of 100, 1,000 and 10,000 rows: a stop comes once a block is in.
    constexpr int total = 25000;
    loadStates(total);
    qryEstado.open();
    int stopAt = 1000; // rows read when the user stops
    testsupport::ReadWatch watch(
        [&](int rows, bool finished) { return finished || rows < stopAt; });
    qryEstado.last();
    const int first = qryEstado.rowCount();
    EXPECT_GE(first, stopAt);
    EXPECT_LT(first, total);
    EXPECT_EQ(qryEstado.currentRow(), first - 1); // on the last row read
    EXPECT_TRUE(qryEstado.canFetchMore());
    // "Novo" stopped the same way appends nothing.
    stopAt = 2000;
    qryEstado.append();
    EXPECT_EQ(qryEstado.state(), State::Browse);
    const int second = qryEstado.rowCount();
    EXPECT_GE(second, stopAt);
    EXPECT_LT(second, total);
    // Read on to the end: every row once, in the server's order.
    stopAt = 1 << 30;
    qryEstado.last();
    ASSERT_EQ(qryEstado.rowCount(), total);
    for (int r = 0; r < total; ++r)
        ASSERT_EQ(qryEstado.value(r, 0), odbc::Value(qint32(r + 1))) << r;
    EXPECT_EQ(qryEstado.currentRow(), total - 1);
    qryEstado.append();
    EXPECT_EQ(qryEstado.state(), State::Insert);
}

// "Cancelar" pressed just as a save's statement ended reaches a finished
// statement: the driver then has no row count for it. Whether it reaches the
// read that locks the row or the update itself, the save is reported failed
// only if nothing of it is stored, reported saved only if it is, and a save
// reported failed leaves nothing of it for the next commit.
TEST_F(DatasetTest, ACancelThatReachesAFinishedStatementNeverMisreportsTheSave)
{
    writeThrough(qryEstado, transaction);
    for (const char* reached : {"", "update"}) {
        SCOPED_TRACE(*reached ? reached : "the save's first statement");
        connection.close();
        testsupport::resetSchema();
        psql("insert into \"Estado\" values (12, 'Acre', 'AC'), (27, 'Alagoas', 'AL')");
        connection.setEnvironmentFactory(&testsupport::lateCancelEnvironment);
        qryEstado.open();
        qryEstado.edit();
        qryEstado.field(1)->setValue(QString("Acre Novo"));
        testsupport::armLateCancel(1, reached);
        QString failure;
        try {
            qryEstado.post();
        } catch (const core::Error& e) {
            failure = e.message();
        }
        const int left = testsupport::lateCancelsLeft();
        testsupport::armLateCancel(0);
        ASSERT_EQ(left, 0) << "the cancel never came";
        if (failure.isEmpty()) {
            EXPECT_EQ(storedStates(), "12|Acre Novo|AC,27|Alagoas|AL");
            EXPECT_EQ(qryEstado.pendingCount(), 0);
        } else {
            EXPECT_EQ(storedStates(), "12|Acre|AC,27|Alagoas|AL") << failure.toStdString();
            EXPECT_EQ(qryEstado.pendingCount(), 1);
            EXPECT_TRUE(qryEstado.isPending(0));
        }
        // The next save sends what is still pending, once, and only that is stored.
        qryEstado.next();
        qryEstado.edit();
        qryEstado.field(1)->setValue(QString("Alagoas Nova"));
        EXPECT_NO_THROW(qryEstado.post());
        EXPECT_EQ(storedStates(), "12|Acre Novo|AC,27|Alagoas Nova|AL");
        EXPECT_EQ(qryEstado.pendingCount(), 0);
    }
}

// Sessions of the test database, psql's own aside, idle in a transaction
// once the program is idle again.
QString idleInTransaction()
{
    // The event loop runs until it waits for the user, as the program's
    // does. (With no wait host here, a read's transaction ends as soon as
    // its first rows are in; the program's host ends it there.)
    QEventLoop loop;
    const QMetaObject::Connection blocked =
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(blocked);
    return psql("select count(*) from pg_stat_activity where datname = current_database() "
                "and pid <> pg_backend_pid() and state = 'idle in transaction'");
}

TEST_P(QueryDatasetTest, NoSessionIsLeftIdleInATransaction)
{
    loadStates(500);
    writeThrough(qryEstado, transaction);
    qryEstado.open();
    EXPECT_EQ(idleInTransaction(), "0") << "after an open";
    qryEstado.setCurrentRow(150); // past the first block
    EXPECT_EQ(idleInTransaction(), "0") << "after reading on";
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString("Outro nome"));
    qryEstado.post();
    EXPECT_EQ(idleInTransaction(), "0") << "after a save";
    qryEstado.append();
    qryEstado.field(0)->setValue(qint32(1)); // stored already
    qryEstado.field(1)->setValue(QString("Repetido"));
    qryEstado.field(2)->setValue(QString("RE"));
    EXPECT_TRUE(messageOf([&] { qryEstado.post(); }).contains("SqlState: 23505"));
    EXPECT_EQ(idleInTransaction(), "0") << "after a refused save";
    qryEstado.close(); // "Atualizar"
    qryEstado.open();
    EXPECT_EQ(idleInTransaction(), "0") << "after reading the list again";
    // Another user's change to the table is not held back by the list.
    psql("set lock_timeout = '5s'; alter table \"Estado\" add column extra integer");
    qryEstado.last();
    EXPECT_EQ(qryEstado.rowCount(), 500);
}

} // namespace
