/*
 * Asks PostgreSQL's own catalogues, through psql(), which columns and keys the loaded tables have.
 * Every test starts from resetSchema(), so rows left by one do not reach another. The catalogue
 * queries build one line of text for each row, and the lines are compared as a list, so order
 * counts as well as content.
 */
#include "support/testdatabase.h"

#include <gtest/gtest.h>

using testsupport::psql;

namespace {

class SchemaTest : public ::testing::Test
{
protected:
    void SetUp() override { testsupport::resetSchema(); }
};

TEST_F(SchemaTest, TablesHaveTheExpectedColumnsInOrder)
{
    // In SQL, joining a null with || makes the whole line null, so coalesce() puts '-' where a
    // type has no length, as in "Estado est_cod integer - NO". The descending order of table names
    // puts Estado before Cliente.
    const QString columns =
        psql("select table_name || ' ' || column_name || ' ' || data_type || ' ' ||"
             " coalesce(character_maximum_length::text, '-') || ' ' || is_nullable"
             " from information_schema.columns where table_schema = 'public'"
             " order by table_name desc, ordinal_position");
    EXPECT_EQ(columns.split('\n'), QStringList({
                                       "Estado est_cod integer - NO",
                                       "Estado est_nom character varying 30 NO",
                                       "Estado est_sgl character varying 2 NO",
                                       "Cliente cli_cod integer - NO",
                                       "Cliente cli_nom character varying 100 YES",
                                       "Cliente cli_lgd character varying 80 YES",
                                       "Cliente cli_num character varying 10 YES",
                                       "Cliente cli_bai character varying 60 YES",
                                       "Cliente cli_mun character varying 80 YES",
                                       "Cliente cli_cep character varying 9 YES",
                                       "Cliente est_cod integer - YES",
                                   }));
}

TEST_F(SchemaTest, KeysAndTheStateReference)
{
    // PostgreSQL also lists NOT NULL columns as CHECK constraints here; they have no row in
    // key_column_usage, so the join leaves only the keys. Sorting by the whole line puts FOREIGN
    // before PRIMARY within Cliente.
    const QString keys = psql(
        "select tc.table_name || ' ' || tc.constraint_type || ' ' || kcu.column_name"
        " from information_schema.table_constraints tc"
        " join information_schema.key_column_usage kcu using (constraint_schema, constraint_name)"
        " where tc.table_schema = 'public' order by 1");
    EXPECT_EQ(keys.split('\n'),
              QStringList({"Cliente FOREIGN KEY est_cod", "Cliente PRIMARY KEY cli_cod",
                           "Estado PRIMARY KEY est_cod"}));
    // The names are case-sensitive: the lower-case tables do not exist.
    EXPECT_EQ(psql("select count(*) from pg_tables where tablename in ('estado', 'cliente')"), "0");
}

TEST_F(SchemaTest, SchemaLoadsAgainOverItself)
{
    // The row must come through the second load as it was: a load that made the tables anew would
    // leave nothing to select.
    psql("insert into \"Estado\" values (35, 'São Paulo', 'SP')");
    testsupport::loadSchema();
    EXPECT_EQ(psql("select est_nom from \"Estado\""), QString::fromUtf8("São Paulo"));
}

} // namespace
