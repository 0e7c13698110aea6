/*
 * Checks the SQL text and parameter values that the dataset layer sends to PostgreSQL when rows
 * are inserted, updated and deleted. The parsing of named parameters is tested alone, from a table
 * of texts. The other tests share a fixture with a trace recorder: they open a dataset, clear the
 * trace so that the reading of the list is left out, change a row, and compare what was recorded
 * with literal strings. Most then read the table through psql to see that the row was stored as
 * sent.
 */
#include "dataset/sqlparameters.h"
#include "datasetfixture.h"

using dataset::parseParameters;
using testsupport::psql;
using testsupport::TraceRecorder;

namespace {

// A marker becomes ? and its name joins the list in order of appearance, without its quotes. A
// colon inside a literal, a quoted identifier or a comment stays as written, as do a :: cast and a
// colon with no name after it. A name may hold letters beyond ASCII.
TEST(ParametersTest, NamedParametersBecomePositionalMarkers)
{
    struct Case
    {
        QString text, sql;
        QStringList names;
    } cases[] = {
        {"values (:a, :b_2, :\"OLD_c d\")", "values (?, ?, ?)", {"a", "b_2", "OLD_c d"}},
        {"where x = ':no' and \"col:umn\" = :yes", "where x = ':no' and \"col:umn\" = ?", {"yes"}},
        {"select 'it''s :no', :p::text", "select 'it''s :no', ?::text", {"p"}},
        {"select 1 -- :no\n, :p /* :no */", "select 1 -- :no\n, ? /* :no */", {"p"}},
        {"select a::integer, ': ', :", "select a::integer, ': ', :", {}},
        {"set x=:ação", "set x=?", {QString::fromUtf8("ação")}},
    };
    for (const Case& c : cases) {
        const auto parsed = parseParameters(c.text);
        EXPECT_EQ(parsed.sql, c.sql) << c.text.toStdString();
        EXPECT_EQ(parsed.parameters, c.names) << c.text.toStdString();
    }
    // The spaces before a and after b are gone, and the empty last line leaves no line break
    // behind; the lines left are joined with CR LF.
    EXPECT_EQ(dataset::joinStatement({"  a", "b  ", ""}), "a\r\nb");
}

// Sets both register datasets to write through once the base has set them up, so that a post or a
// remove sends its statement at once and the trace can be compared right after it.
class StatementsTest : public DatasetTest
{
protected:
    void SetUp() override
    {
        DatasetTest::SetUp();
        testsupport::writeThrough(qryEstado, transaction);
        testsupport::writeThrough(qryCliente, transaction);
    }
    // An entry is the SQL, then " | ", then the parameter values: text in single quotes, numbers
    // bare, null as null. A statement without parameters ends after the bar.
    QStringList sent() const { return trace.statements(); }
    // Cleared by the tests after open, so that the compared lists begin with the first save.
    TraceRecorder trace;
    // Before an insert no read brought: the transaction's id and the session's mark.
    const QString transactionId =
        "values (case when pg_is_in_recovery() then null else txid_current()::text end, "
        "current_setting('varnelo.sessao', true)) | ";
};

TEST_F(StatementsTest, StateInsertUpdateAndDeleteAreSentAsWritten)
{
    qryEstado.open();
    trace.clear();
    // One row goes through all three statements. The appended row stays current after its post, so
    // edit and remove act on it without a move.
    appendRow(qryEstado, {qint32(7), QString("Acre"), QString("AC")});
    qryEstado.edit();
    qryEstado.field(1)->setValue(QString::fromUtf8("Acre (AC)"));
    qryEstado.post();
    qryEstado.remove();
    // An update and a delete first read and lock the row by its key, and
    // learn the transaction's id and the session's mark with it; an insert
    // asks for them first.
    const QString check = "select "
                          "\"est_cod\",\"est_nom\",\"est_sgl\",txid_current(),current_setting('"
                          "varnelo.sessao', true) from "
                          "\"Estado\" where (\"est_cod\"= ?) for update | 7";
    // The check appears twice because the delete reads and locks the row again. The update sends
    // 'AC' too, though the name alone changed: its text is fixed and sets both columns.
    EXPECT_EQ(sent(), QStringList({
                          transactionId,
                          "insert into \"Estado\"\r\n     values (?, ?, ?) | 7, 'Acre', 'AC'",
                          check,
                          "update \"Estado\"\r\n   set est_nom = ?,\r\n       est_sgl = ?\r\n "
                          "where est_cod = ? | 'Acre (AC)', 'AC', 7",
                          check,
                          "delete from \"Estado\"\r\n      where est_cod = ? | 7",
                      }));
    EXPECT_EQ(storedStates(), "");
}

TEST_F(StatementsTest, ASaveAfterReadsCommitsOnceAfterItsStatement)
{
    // The list is read in the transaction the open began; a save needs no
    // commit of its own before it: one round trip less for every first save.
    // The insert's one more learns the transaction's id.
    qryEstado.open();
    // A second list is read before the save, so that an early commit caused by either read would
    // show in the trace.
    qryCliente.open();
    trace.clear();
    appendRow(qryEstado, {qint32(7), QString("Acre"), QString("AC")});
    QList<odbc::TraceEvent::Kind> kinds;
    for (const odbc::TraceEvent& e : trace.events())
        kinds << e.kind;
    // The first execute asks for the transaction's id and the second is the insert. A commit
    // before them would make the list four long.
    EXPECT_EQ(kinds, QList({odbc::TraceEvent::Execute, odbc::TraceEvent::Execute,
                            odbc::TraceEvent::Commit}));
    EXPECT_EQ(storedStates(), "7|Acre|AC");
}

TEST_F(StatementsTest, CustomerInsertHoldsOnlyTheFieldsThatAreSet)
{
    // The first customer refers to state 35, which must exist for the foreign key to accept the
    // row.
    psql("insert into \"Estado\" values (35, 'São Paulo', 'SP')");
    qryCliente.open();
    trace.clear();
    appendRow(qryCliente, {qint32(1), QString("Ana"), QString("Rua A"), QString("10"),
                           QString("Centro"), QString("Santos"), QString("11010-000"), qint32(35)});
    // Two fields are set, so two columns are named and the database leaves the other six null. The
    // id is asked for again because the save before this one committed its transaction.
    appendRow(qryCliente, {qint32(2), QString("Bia")});
    appendRow(qryCliente, {qint32(3), QString("")}); // typed and erased: empty, not null
    EXPECT_EQ(sent(),
              QStringList({
                  transactionId,
                  "insert into \"Cliente\" (\"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\","
                  "\"cli_bai\",\"cli_mun\",\"cli_cep\",\"est_cod\") values (?,?,?,?,?,?,?,?) "
                  "| 1, 'Ana', 'Rua A', '10', 'Centro', 'Santos', '11010-000', 35",
                  transactionId,
                  "insert into \"Cliente\" (\"cli_cod\",\"cli_nom\") values (?,?) | 2, 'Bia'",
                  transactionId,
                  "insert into \"Cliente\" (\"cli_cod\",\"cli_nom\") values (?,?) | 3, ''",
              }));
    EXPECT_EQ(psql("select count(*) from \"Cliente\" where cli_nom = '' and cli_lgd is null"), "1");
}

TEST_F(StatementsTest, CustomerUpdateFindsTheRowByItsOldCode)
{
    psql("insert into \"Cliente\" (cli_cod, cli_nom) values (5, 'Cinco'), (7, 'Sete')");
    qryCliente.open();
    trace.clear();
    qryCliente.edit();
    // The key itself changes from 5 to 6: the update sets cli_cod to 6 but looks for the row by 5,
    // its value before the edit.
    qryCliente.findField("cli_cod")->setValue(qint32(6));
    qryCliente.post();
    qryCliente.next();
    qryCliente.edit(); // nothing changed: the row is sent as it is
    qryCliente.post();
    // Unlike the insert, the update names all eight columns, so unset fields go as null. The ninth
    // value is the old key.
    const QString update =
        "update \"Cliente\" set \"cli_cod\"=?,\"cli_nom\"=?,\"cli_lgd\"=?,\"cli_num\"=?,"
        "\"cli_bai\"=?,\"cli_mun\"=?,\"cli_cep\"=?,\"est_cod\"=? where (\"cli_cod\"= ?)";
    const QString check = "select \"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\",\"cli_bai\","
                          "\"cli_mun\",\"cli_cep\",\"est_cod\",txid_current(),current_setting('"
                          "varnelo.sessao', true) from \"Cliente\" where "
                          "(\"cli_cod\"= ?) for update | ";
    EXPECT_EQ(
        sent(),
        QStringList({check + "5", update + " | 6, 'Cinco', null, null, null, null, null, null, 5",
                     check + "7", update + " | 7, 'Sete', null, null, null, null, null, null, 7"}));
    EXPECT_EQ(psql("select string_agg(cli_cod || cli_nom, ',' order by cli_cod) from \"Cliente\""),
              "6Cinco,7Sete");
}

TEST_F(StatementsTest, CustomerDeleteByCode)
{
    psql("insert into \"Cliente\" (cli_cod, cli_nom) values (5, 'Cinco')");
    qryCliente.open();
    trace.clear();
    qryCliente.remove();
    EXPECT_EQ(sent(),
              QStringList({"select \"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\",\"cli_bai\","
                           "\"cli_mun\",\"cli_cep\",\"est_cod\",txid_current(),current_setting('"
                           "varnelo.sessao', true) from "
                           "\"Cliente\" where (\"cli_cod\"= ?) for update | 5",
                           "delete from \"Cliente\"\r\n      where cli_cod = ? | 5"}));
    EXPECT_EQ(psql("select count(*) from \"Cliente\""), "0");
}

// In SQL "= null" matches no row, so a null old key must be written as "is null". It then takes no
// parameter: the check has none, and the update has two instead of three.
TEST_F(StatementsTest, NullOldKeyIsMatchedWithIsNull)
{
    // A key the program marks itself on a column that allows nulls.
    psql("create table \"Livre\" (k integer, v text); insert into \"Livre\" values (null, 'a')");
    testsupport::grantToClerks("\"Livre\"");
    dataset::QueryDataset qry("qryLivre");
    qry.setConnection(&connection);
    qry.setSelectSql("select * from \"Livre\"");
    testsupport::writeThrough(qry, transaction);
    qry.open();
    // The mark puts k into the where clause of both statements; the table declares no primary key.
    qry.field(0)->setKey(true);
    trace.clear();
    qry.edit();
    qry.field(1)->setValue(QString("b"));
    qry.post();
    EXPECT_EQ(sent(),
              QStringList({"select \"k\",\"v\",txid_current(),current_setting('varnelo.sessao', "
                           "true) from \"Livre\" where "
                           "\"k\" is null for update | ",
                           "update \"Livre\" set \"k\"=?,\"v\"=? where \"k\" is null "
                           "| null, 'b'"}));
    EXPECT_EQ(psql("select v from \"Livre\""), "b");
}

} // namespace
