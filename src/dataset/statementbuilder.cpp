#include "dataset/statementbuilder.h"

#include "dataset/error.h"
#include "dataset/field.h"
#include "dataset/sqlparameters.h"

#include <QRegularExpression>
#include <QStringList>

namespace dataset {

namespace {

QString quoted(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

Error error(const StatementContext& context, const QString& message)
{
    return Error(context.datasetName + QStringLiteral(" : ") + message);
}

int indexOf(const StatementContext& context, const QString& name)
{
    for (size_t i = 0; i < context.fields.size(); ++i)
        if (context.fields[i]->name().compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The key's columns matched by the values of `key`: old ones as "OLD_"
// parameters, or the row's own. A null takes no parameter: "is null".
QString whereClause(const StatementContext& context, const RowData& key,
                    const QString& statementKind, bool byOldValues)
{
    QStringList items;
    for (size_t i = 0; i < context.fields.size(); ++i) {
        const Field* f = context.fields[i];
        if (!f->isKey())
            continue;
        if (odbc::isNull(key.value(int(i))))
            items << quoted(f->name()) + QStringLiteral(" is null");
        else
            items << QStringLiteral("(%1= :%2)")
                         .arg(quoted(f->name()),
                              quoted(byOldValues ? "OLD_" + f->name() : f->name()));
    }
    if (items.isEmpty())
        throw error(context, QStringLiteral("No %1 query specified and failed to generate one. (No "
                                            "fields for inclusion in where statement found)")
                                 .arg(statementKind));
    return items.join(QStringLiteral(" and "));
}

QString noFieldsMessage(const QString& statementKind)
{
    return QStringLiteral("No %1 query specified and failed to generate one. (No fields found for "
                          "insert- or update-statement found)")
        .arg(statementKind);
}

QString builtInsert(const StatementContext& context, const RowData& row)
{
    QStringList columns, values;
    for (size_t i = 0; i < context.fields.size(); ++i) {
        const Field* f = context.fields[i];
        if (f->isReadOnly() || odbc::isNull(row.value(int(i))))
            continue;
        columns << quoted(f->name());
        values << QLatin1Char(':') + quoted(f->name());
    }
    if (columns.isEmpty())
        throw error(context, noFieldsMessage(QStringLiteral("insert")));
    return QStringLiteral("insert into %1 (%2) values (%3)")
        .arg(context.table, columns.join(u','), values.join(u','));
}

QString builtUpdate(const StatementContext& context, const RowData& key, bool byOldValues)
{
    QStringList set;
    for (const Field* f : context.fields)
        if (!f->isReadOnly())
            set << quoted(f->name()) + QStringLiteral("=:") + quoted(f->name());
    const QString where = whereClause(context, key, QStringLiteral("update"), byOldValues);
    if (set.isEmpty())
        throw error(context, noFieldsMessage(QStringLiteral("update")));
    return QStringLiteral("update %1 set %2 where %3").arg(context.table, set.join(u','), where);
}

QString builtDelete(const StatementContext& context, const RowData& old)
{
    return QStringLiteral("delete from %1 where %2")
        .arg(context.table, whereClause(context, old, QStringLiteral("delete"), true));
}

SqlStatement bind(const StatementContext& context, const QString& text, const RowData& old,
                  const RowData& current)
{
    const ParsedStatement parsed = parseParameters(joinStatement({text}));
    SqlStatement statement{parsed.sql, {}};
    for (const QString& p : parsed.parameters) {
        // "OLD_x" is x's old value, unless a field is itself named so.
        const bool old_ = p.startsWith(QStringLiteral("OLD_"), Qt::CaseInsensitive);
        int field = indexOf(context, old_ ? p.mid(4) : p);
        bool useOld = old_ && field >= 0;
        if (field < 0)
            field = indexOf(context, p);
        if (field < 0)
            throw error(context, QStringLiteral("Parameter \"%1\" not found").arg(p));
        const Field* f = context.fields[size_t(field)];
        statement.parameters.append({(useOld ? old : current).value(field), f->type()});
    }
    return statement;
}

} // namespace

SqlStatement changeStatement(const StatementContext& context, ChangeKind kind, const RowData& old,
                             const RowData& current)
{
    const StatementTexts& texts = context.texts;
    switch (kind) {
    case ChangeKind::Insert:
        return bind(context, texts.insert.isEmpty() ? builtInsert(context, current) : texts.insert,
                    old, current);
    case ChangeKind::Modify:
        return bind(context,
                    texts.update.isEmpty() ? builtUpdate(context, old, true) : texts.update, old,
                    current);
    case ChangeKind::Delete:
        // The row as the server holds it: a changed key never sent is not there.
        return bind(context, texts.remove.isEmpty() ? builtDelete(context, old) : texts.remove, old,
                    old);
    }
    return {};
}

SqlStatement updateByNewKey(const StatementContext& context, const RowData& current)
{
    return bind(context, builtUpdate(context, current, false), current, current);
}

SqlStatement rowByKey(const StatementContext& context, const RowData& row, bool lock)
{
    QStringList columns;
    for (const Field* f : context.fields)
        columns << quoted(f->name());
    const QString where = whereClause(context, row, QStringLiteral("select"), false);
    QString sql =
        QStringLiteral("select %1 from %2 where %3").arg(columns.join(u','), context.table, where);
    if (lock)
        sql += QStringLiteral(" for update");
    return bind(context, sql, row, row);
}

bool hasKey(const StatementContext& context)
{
    for (const Field* f : context.fields)
        if (f->isKey())
            return true;
    return false;
}

bool keyChanged(const StatementContext& context, const RowData& old, const RowData& current)
{
    for (size_t i = 0; i < context.fields.size(); ++i)
        if (context.fields[i]->isKey() && old.value(int(i)) != current.value(int(i)))
            return true;
    return false;
}

QString tableOfSelect(const QString& select)
{
    static const QRegularExpression from(QStringLiteral(R"(\bfrom\s+("(?:[^"]|"")+"|[\w.$]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = from.match(select);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString catalogueName(const QString& table)
{
    if (table.size() >= 2 && table.startsWith(u'"') && table.endsWith(u'"'))
        return table.mid(1, table.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return table;
}

} // namespace dataset
