// The statements a change is sent with, built without a server: each case is
// the exact text and values the driver is given.

#include "dataset/error.h"
#include "dataset/field.h"
#include "dataset/querydataset.h"
#include "dataset/statementbuilder.h"
#include "odbc/value.h"
#include "varnelo/dmdprincipal.h"

#include <gtest/gtest.h>

using dataset::ChangeKind;
using dataset::Field;
using dataset::RowData;
using dataset::StatementContext;
using odbc::Value;
using odbc::ValueType;

namespace {

// As the statement trace shows it: "text | value, value".
QString shown(const dataset::SqlStatement& s)
{
    // The values are listed in the order of s.parameters. The markers in the text are bare ?,
    // bound by position, so comparing this one string checks the order of binding along with the
    // text.
    QStringList values;
    for (const odbc::Parameter& p : s.parameters)
        values << odbc::describe(p.value);
    return s.sql + QStringLiteral(" | ") + values.join(QStringLiteral(", "));
}

// The program's own state dataset, as configured: no server behind it.
struct States
{
    // The dataset has to be set up first: its fields and its three texts are read from it
    // afterwards. The context keeps pointers to the dataset's fields, so it is usable just as long
    // as the dataset lives; declaring `dataset` before `context` makes it the last of the two to
    // be destroyed.
    States()
    {
        setUpEstadoDataset(dataset);
        for (int i = 0; i < dataset.fieldCount(); ++i)
            context.fields.push_back(dataset.field(i));
        context.datasetName = dataset.name();
        context.table = "\"Estado\"";
        // Filled by position: insert, update, then the delete text, whose member is called
        // `remove`. With all three given, the builder has nothing to generate for this table.
        context.texts = {dataset.insertSql(), dataset.updateSql(), dataset.deleteSql()};
    }
    dataset::QueryDataset dataset{"qryEstado"};
    StatementContext context;
};

// The customer table's columns as the dataset makes them at open.
struct Customers
{
    // The counterpart of States: just the delete has a configured text, so inserts and updates are
    // generated from the fields, and the tests cover both ways through the builder.
    Customers()
    {
        const std::pair<const char*, ValueType> columns[] = {
            {"cli_cod", ValueType::Integer}, {"cli_nom", ValueType::Text},
            {"cli_lgd", ValueType::Text},    {"cli_num", ValueType::Text},
            {"cli_bai", ValueType::Text},    {"cli_mun", ValueType::Text},
            {"cli_cep", ValueType::Text},    {"est_cod", ValueType::Integer},
        };
        for (const auto& [name, type] : columns) {
            // Each Field is allocated on its own, so the raw pointers put in the context stay good
            // while the vector grows.
            fields.push_back(std::make_unique<Field>(name, type));
            // The key mark decides which columns go into a generated where clause; here cli_cod
            // alone.
            fields.back()->setKey(fields.back()->name() == u"cli_cod");
            context.fields.push_back(fields.back().get());
        }
        context.datasetName = "qryCliente";
        context.table = "\"Cliente\"";
        // The line break and the spaces are part of the text. They are expected back as they are,
        // with just the named parameter turned into a ?.
        context.texts.remove = "delete from \"Cliente\"\r\n      where cli_cod = :cli_cod";
    }
    std::vector<std::unique_ptr<Field>> fields;
    StatementContext context;
};

RowData row(const QList<Value>& values)
{
    return RowData(values);
}

const Value null;
// Values stand in the order of the columns in Customers: the code, the name, then six nulls.
const QList<Value> cinco = {qint32(5), QString("Cinco"), null, null, null, null, null, null};
// A generated update sets every column, the key and the null ones included, whereas an insert
// names just the columns that hold a value. That makes nine markers: eight for the new values in
// column order, then one for the key in the where clause.
const QString customerUpdate =
    "update \"Cliente\" set \"cli_cod\"=?,\"cli_nom\"=?,\"cli_lgd\"=?,\"cli_num\"=?,\"cli_bai\"=?,"
    "\"cli_mun\"=?,\"cli_cep\"=?,\"est_cod\"=? where (\"cli_cod\"= ?)";

// The cases hold references to the two contexts, so `states` and `customers` are declared before
// them and outlive them.
TEST(StatementBuilderTest, EachChangeIsSentWithItsTextAndValues)
{
    const States states;
    const Customers customers;
    struct Case
    {
        const char* what;
        const StatementContext& context;
        ChangeKind kind;
        // `old` is the row as stored and `current` the row as edited. A where clause takes its key
        // from the first and the new values come from the second: with the code changed from 5 to
        // 6, the update begins with 6 and ends with 5. An insert has no stored row, so its `old`
        // is empty or all nulls.
        QList<Value> old, current;
        QString expected;
    } cases[] = {
        {"state insert",
         states.context,
         ChangeKind::Insert,
         {null, null, null},
         {qint32(7), QString("Acre"), QString("AC")},
         "insert into \"Estado\"\r\n     values (?, ?, ?) | 7, 'Acre', 'AC'"},
        {"state update",
         states.context,
         ChangeKind::Modify,
         {qint32(7), QString("Acre"), QString("AC")},
         {qint32(7), QString("Acre (AC)"), QString("AC")},
         "update \"Estado\"\r\n   set est_nom = ?,\r\n       est_sgl = ?\r\n where est_cod = ? "
         "| 'Acre (AC)', 'AC', 7"},
        {"state delete binds the row as stored",
         states.context,
         ChangeKind::Delete,
         {qint32(7), QString("Acre"), QString("AC")},
         {qint32(8), QString("Outro"), QString("OU")},
         "delete from \"Estado\"\r\n      where est_cod = ? | 7"},
        {"customer insert of every field",
         customers.context,
         ChangeKind::Insert,
         {},
         {qint32(1), QString("Ana"), QString("Rua A"), QString("10"), QString("Centro"),
          QString("Santos"), QString("11010-000"), qint32(35)},
         "insert into \"Cliente\" (\"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\",\"cli_bai\","
         "\"cli_mun\",\"cli_cep\",\"est_cod\") values (?,?,?,?,?,?,?,?) "
         "| 1, 'Ana', 'Rua A', '10', 'Centro', 'Santos', '11010-000', 35"},
        {"customer insert of the fields set",
         customers.context,
         ChangeKind::Insert,
         {},
         {qint32(2), QString("Bia"), null, null, null, null, null, null},
         "insert into \"Cliente\" (\"cli_cod\",\"cli_nom\") values (?,?) | 2, 'Bia'"},
        {"an empty text is set, not null",
         customers.context,
         ChangeKind::Insert,
         {},
         {qint32(3), QString(""), null, null, null, null, null, null},
         "insert into \"Cliente\" (\"cli_cod\",\"cli_nom\") values (?,?) | 3, ''"},
        {"customer update by the old code",
         customers.context,
         ChangeKind::Modify,
         cinco,
         {qint32(6), QString("Cinco"), null, null, null, null, null, null},
         customerUpdate + " | 6, 'Cinco', null, null, null, null, null, null, 5"},
        {"customer delete", customers.context, ChangeKind::Delete, cinco, cinco,
         "delete from \"Cliente\"\r\n      where cli_cod = ? | 5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(changeStatement(c.context, c.kind, row(c.old), row(c.current))), c.expected)
            << c.what;
}

TEST(StatementBuilderTest, ANullOldKeyIsMatchedWithIsNull)
{
    // The context points at these two local fields. It has no configured texts, so both statements
    // below are generated.
    Field k("k", ValueType::Integer), v("v", ValueType::Text);
    k.setKey(true);
    const StatementContext context{"qryLivre", "\"Livre\"", {&k, &v}, {}};
    // In SQL a comparison with null by = is never true, so `"k"= ?` bound to null would find no
    // row. The `is null` form takes no marker, which leaves two values, the new k and v, and no
    // third for the key. The text thus depends on the old values and not just on the fields.
    EXPECT_EQ(shown(changeStatement(context, ChangeKind::Modify, row({null, QString("a")}),
                                    row({null, QString("b")}))),
              "update \"Livre\" set \"k\"=?,\"v\"=? where \"k\" is null | null, 'b'");
    // The same dataset with a key that is not null: a parameter again.
    EXPECT_EQ(shown(changeStatement(context, ChangeKind::Delete, row({qint32(1), QString("a")}),
                                    row({qint32(1), QString("a")}))),
              "delete from \"Livre\" where (\"k\"= ?) | 1");
}

TEST(StatementBuilderTest, ARowSentBeforeIsFoundUnderItsNewKey)
{
    const Customers customers;
    // The same row as `cinco` with its code changed from 5 to 6.
    const QList<Value> seis = {qint32(6), QString("Cinco"), null, null, null, null, null, null};
    EXPECT_TRUE(keyChanged(customers.context, row(cinco), row(seis)));
    EXPECT_FALSE(keyChanged(customers.context, row(cinco), row(cinco)));
    // Just the new row is passed in, so 6 is bound twice: first as the value set, last as the key
    // looked for. The text is the same as for an ordinary update, which would end with 5 here.
    EXPECT_EQ(shown(updateByNewKey(customers.context, row(seis))),
              customerUpdate + " | 6, 'Cinco', null, null, null, null, null, null, 6");
    // And an insert sent again is looked up under its key.
    EXPECT_EQ(shown(rowByKey(customers.context, row(seis))),
              "select \"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\",\"cli_bai\",\"cli_mun\","
              "\"cli_cep\",\"est_cod\" from \"Cliente\" where (\"cli_cod\"= ?) | 6");
}

TEST(StatementBuilderTest, WhatCannotBeBuiltIsRefusedWithItsMessage)
{
    Field code("cli_cod", ValueType::Integer), name("cli_nom", ValueType::Text);
    // Neither field is marked as key and no text is configured, so an update or a delete has no
    // column for its where clause. It must be refused: a statement without the clause would touch
    // the whole table.
    const StatementContext noKey{"qryCliente", "\"Cliente\"", {&code, &name}, {}};
    // The insert text names a parameter that matches no field. It need not be valid SQL, as the
    // refusal comes while its parameters are resolved, before anything is sent.
    const StatementContext badParameter{"qryEstado", "\"Estado\"", {&code}, {":nada", {}, {}}};
    struct Case
    {
        const char* what;
        const StatementContext& context;
        ChangeKind kind;
        QList<Value> values;
        // Compared whole, so the wording, the dataset's name in front and the punctuation are all
        // fixed by these cases.
        QString message;
    } cases[] = {
        {"update without a key",
         noKey,
         ChangeKind::Modify,
         {qint32(1), QString("Ana")},
         "qryCliente : No update query specified and failed to generate one. (No fields for "
         "inclusion in where statement found)"},
        {"delete without a key",
         noKey,
         ChangeKind::Delete,
         {qint32(1), QString("Ana")},
         "qryCliente : No delete query specified and failed to generate one. (No fields for "
         "inclusion in where statement found)"},
        {"insert of nothing but nulls",
         noKey,
         ChangeKind::Insert,
         {null, null},
         "qryCliente : No insert query specified and failed to generate one. (No fields found "
         "for insert- or update-statement found)"},
        {"a parameter no field answers",
         badParameter,
         ChangeKind::Insert,
         {qint32(1)},
         "qryEstado : Parameter \"nada\" not found"},
    };
    for (const Case& c : cases) {
        // The result is of no interest: returning at all is the failure, which ADD_FAILURE records
        // before the loop goes on to the next case. An exception of another type is not caught
        // here and fails the whole test.
        try {
            changeStatement(c.context, c.kind, row(c.values), row(c.values));
            ADD_FAILURE() << c.what << ": built";
        } catch (const dataset::Error& e) {
            EXPECT_EQ(e.message(), c.message) << c.what;
        }
    }
}

TEST(StatementBuilderTest, ChangesOfTheSameShapeShareTheirPlan)
{
    // Not const, unlike in the other tests, because a field is marked read-only further down. The
    // context holds pointers to the fields, so `c` sees that change without being rebuilt.
    Customers customers;
    const StatementContext& c = customers.context;
    const QList<Value> seis = {qint32(6), QString("Seis"), QString("Rua B"), null, null, null,
                               null,      qint32(35)};
    const QList<Value> sete = {qint32(7), QString("Sete"), null, null, null, null, null, null};
    auto signature = [&](ChangeKind kind, const QList<Value>& old, const QList<Value>& current) {
        return dataset::changeSignature(c, kind, row(old), row(current));
    };
    // A plan made for one change sends another of the same signature as its own would be.
    EXPECT_EQ(signature(ChangeKind::Modify, cinco, seis),
              signature(ChangeKind::Modify, sete, cinco));
    // A plan holds what depends on the shape of a change; boundChange() then supplies the values
    // of one particular change. The plan is made here from 5 becoming 6 and used for 7 becoming 5,
    // and must give what changeStatement() builds directly: 5 and 'Cinco' set, 7 as the key.
    const dataset::StatementPlan update =
        dataset::changePlan(c, ChangeKind::Modify, row(cinco), row(seis));
    EXPECT_EQ(shown(dataset::boundChange(c, update, ChangeKind::Modify, row(sete), row(cinco))),
              shown(changeStatement(c, ChangeKind::Modify, row(sete), row(cinco))));
    const dataset::StatementPlan remove =
        dataset::changePlan(c, ChangeKind::Delete, row(cinco), row(cinco));
    // The key comes from the old row, 7. The 6 of the current row must not appear.
    EXPECT_EQ(shown(dataset::boundChange(c, remove, ChangeKind::Delete, row(sete), row(seis))),
              "delete from \"Cliente\"\r\n      where cli_cod = ? | 7");

    // What shapes a built text shapes the signature: the nulls of the key a
    // row is found by, the values an insert sets, the fields' marks.
    const QList<Value> noKey = {null, QString("Sem"), null, null, null, null, null, null};
    // A null old key turns the where clause into `is null`, with one marker fewer. If both changes
    // had one signature, a plan kept for the first would be bound wrongly for the second.
    EXPECT_NE(signature(ChangeKind::Modify, cinco, seis),
              signature(ChangeKind::Modify, noKey, seis));
    EXPECT_EQ(signature(ChangeKind::Insert, {}, cinco), signature(ChangeKind::Insert, {}, sete));
    // `cinco` and `sete` both set the code and the name, so their inserts name two columns. `seis`
    // also sets cli_lgd and est_cod, which makes four columns and another text.
    EXPECT_NE(signature(ChangeKind::Insert, {}, cinco), signature(ChangeKind::Insert, {}, seis));
    EXPECT_NE(signature(ChangeKind::Modify, cinco, seis),
              signature(ChangeKind::Insert, cinco, seis));
    const QString before = signature(ChangeKind::Modify, cinco, seis);
    // Index 1 is cli_nom. The values stay the same, so the field's mark alone has to change the
    // signature; otherwise a plan made before the mark would still be used after it.
    customers.fields[1]->setReadOnly(true);
    EXPECT_NE(signature(ChangeKind::Modify, cinco, seis), before);
    // The flag is part of the signature while the key's value is not: the codes 5 and 7 give the
    // same one below.
    EXPECT_NE(dataset::rowByKeySignature(c, row(cinco), true),
              dataset::rowByKeySignature(c, row(cinco), false));
    EXPECT_EQ(dataset::rowByKeySignature(c, row(cinco)), dataset::rowByKeySignature(c, row(sete)));

    // A configured text is its own signature, whatever the values.
    States states;
    const QList<Value> acre = {qint32(12), QString("Acre"), QString("AC")};
    // Both texts are null, which would change the signature of a generated insert; a configured
    // text keeps its markers whatever is bound to them.
    const QList<Value> nada = {qint32(13), null, null};
    const QString configured =
        dataset::changeSignature(states.context, ChangeKind::Modify, row(acre), row(acre));
    EXPECT_EQ(dataset::changeSignature(states.context, ChangeKind::Modify, row(nada), row(nada)),
              configured);
    // Replacing the text must change the signature, or a plan made from the former text would go
    // on being used.
    states.context.texts.update =
        "update \"Estado\" set est_nom = :est_nom where est_cod = :est_cod";
    EXPECT_NE(dataset::changeSignature(states.context, ChangeKind::Modify, row(acre), row(acre)),
              configured);
}

TEST(StatementBuilderTest, TheTableIsTakenFromTheSelectAsWritten)
{
    // The name is returned with its quotes and its schema, ready to be put into another statement.
    // In the third case neither the space nor the doubled quotes inside end the name, just the
    // closing quote does. A select without a from gives an empty name.
    const std::pair<QString, QString> cases[] = {
        {"select * from \"Estado\"", "\"Estado\""},
        {"SELECT a FROM public.cliente where x", "public.cliente"},
        {"select * from \"um \"\"dois\"\"\" order by 1", "\"um \"\"dois\"\"\""},
        {"select 1", ""},
    };
    for (const auto& [select, table] : cases)
        EXPECT_EQ(dataset::tableOfSelect(select), table) << select.toStdString();
    // The catalogue stores a name bare, so the outer quotes go and each doubled quote inside
    // becomes one. A name that is not quoted comes back unchanged, its schema included.
    EXPECT_EQ(dataset::catalogueName("\"um \"\"dois\"\"\""), "um \"dois\"");
    EXPECT_EQ(dataset::catalogueName("public.cliente"), "public.cliente");
}

} // namespace
