#include "dataset/primarykey.h"

#include "odbc/error.h"
#include "odbc/statement.h"

namespace dataset {

// The columns of the table's primary index, by their place in it (an index's
// own attributes are numbered in index order; included columns come after
// the key's). pg_table_is_visible picks the table the select's unqualified
// name names: the first of that name along the search path.
const char* const primaryKeyQuery =
    "select a.attname from pg_catalog.pg_class c "
    "join pg_catalog.pg_index i on i.indrelid = c.oid and i.indisprimary "
    "join pg_catalog.pg_attribute k on k.attrelid = i.indexrelid and k.attnum <= i.indnkeyatts "
    "join pg_catalog.pg_attribute a on a.attrelid = c.oid and a.attnum = i.indkey[k.attnum - 1] "
    "where c.relname = ? and pg_catalog.pg_table_is_visible(c.oid) and not a.attisdropped "
    "order by k.attnum";

QStringList readPrimaryKey(odbc::Connection& connection, const QString& table)
{
    try {
        QStringList key;
        odbc::Statement s(connection);
        s.prepare(QString::fromLatin1(primaryKeyQuery));
        // The rows come with the execute, and the cursor is closed: one
        // wait on the server.
        for (const QList<odbc::Value>& row : s.readRows({{table}}, {odbc::ValueType::Text}))
            if (const auto* name = std::get_if<QString>(&row.front()))
                key << *name;
        return key;
    } catch (const odbc::Error& e) {
        throw odbc::Error(QStringLiteral("Could not retrieve primary key metadata for table %1 "
                                         "using SQLPrimaryKeys.")
                                  .arg(table) +
                              e.diagnostics().text(),
                          e.diagnostics());
    }
}

} // namespace dataset
