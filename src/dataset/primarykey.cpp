#include "dataset/primarykey.h"

#include "odbc/error.h"
#include "odbc/statement.h"

#include <map>

namespace dataset {

namespace {
QString textOf(const odbc::Value& v)
{
    const auto* s = std::get_if<QString>(&v);
    return s ? *s : QString();
}
} // namespace

QStringList readPrimaryKey(odbc::Connection& connection, const QString& table)
{
    try {
        // SQLPrimaryKeys names the key and its columns; SQLStatistics gives the
        // columns of the unique index behind it in index order.
        std::map<qint32, QString> byPosition;
        QString keyName;
        {
            odbc::Statement s(connection);
            s.primaryKeys(table);
            while (s.fetch()) {
                const QString column = textOf(s.text(4));
                const odbc::Value seq = s.integer(5);
                keyName = textOf(s.text(6));
                byPosition[odbc::isNull(seq) ? qint32(byPosition.size()) : std::get<qint32>(seq)] =
                    column;
            }
        }
        QStringList key;
        for (const auto& [position, column] : byPosition)
            key << column;
        if (key.isEmpty() || keyName.isEmpty())
            return key;
        std::map<qint32, QString> indexed;
        odbc::Statement s(connection);
        s.uniqueIndexes(table);
        while (s.fetch()) {
            const QString index = textOf(s.text(6));
            const odbc::Value position = s.integer(8);
            const QString column = textOf(s.text(9));
            if (index == keyName && !odbc::isNull(position))
                indexed[std::get<qint32>(position)] = column;
        }
        if (indexed.size() == byPosition.size()) {
            key.clear();
            for (const auto& [position, column] : indexed)
                key << column;
        }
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
