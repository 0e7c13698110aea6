/*
 * Turns a row change, or a lookup of a row by its key, into SQL with bound values in two steps.
 * First a text is chosen or built with named parameters, and plan() resolves each name to a
 * field's index and to the old or the current row; then boundStatement() reads the values at those
 * indexes. The signature functions give a string under which a plan can be kept and reused, so
 * whatever alters a built text must alter its signature as well. An index means the same field in
 * the context's list and in the rows, and a statement that can't be built ends in a thrown Error.
 */
#include "dataset/statementbuilder.h"

#include "dataset/connection.h"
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

// Only makes the error, with the dataset's name in front; the callers throw it.
Error error(const StatementContext& context, const QString& message)
{
    return Error(context.datasetName + QStringLiteral(" : ") + message);
}

// The first field of that name in any case, or -1, which plan() relies on to try a second reading
// of a name.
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
        // In SQL a comparison with null is never true, so "=" would miss the row. For a key field
        // ID holding 7, the old-value form is ("ID"= :"OLD_ID"), which plan() turns into ("ID"=
        // ?).
        if (odbc::isNull(key.value(int(i))))
            items << quoted(f->name()) + QStringLiteral(" is null");
        else
            items << QStringLiteral("(%1= :%2)")
                         .arg(quoted(f->name()),
                              quoted(byOldValues ? "OLD_" + f->name() : f->name()));
    }
    // With no key field there is no condition to write, so building stops here rather than yield a
    // statement that names no row.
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
        // A null field is left out of the column list, so the server fills in the column's
        // default. Which fields are null therefore shapes the text, and a row with nothing but
        // nulls in its writable fields throws below.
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
    // Every writable field is set, changed or not, and a null is bound like any other value. The
    // text thus doesn't depend on which fields were edited, and one plan serves many updates.
    for (const Field* f : context.fields)
        if (!f->isReadOnly())
            set << quoted(f->name()) + QStringLiteral("=:") + quoted(f->name());
    // Built before the check of the set list, so when both the key and the writable fields are
    // missing, the error speaks of the where clause.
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

StatementPlan plan(const StatementContext& context, const QString& text)
{
    const ParsedStatement parsed = parseParameters(joinStatement({text}));
    StatementPlan plan{parsed.sql, {}};
    for (const QString& p : parsed.parameters) {
        // "OLD_x" is x's old value, unless a field is itself named so.
        const bool old_ = p.startsWith(QStringLiteral("OLD_"), Qt::CaseInsensitive);
        // The name after the prefix is tried first, then the whole name as a current value. With
        // the fields ID and NAME, "OLD_ID" gives {0, true} and "NAME" gives {1, false}.
        int field = indexOf(context, old_ ? p.mid(4) : p);
        bool useOld = old_ && field >= 0;
        if (field < 0)
            field = indexOf(context, p);
        if (field < 0)
            throw error(context, QStringLiteral("Parameter \"%1\" not found").arg(p));
        plan.sources.push_back({field, useOld});
    }
    return plan;
}

// A built text depends on the fields' marks and on which values of `shape`
// are null; a configured one on itself alone.
QString signature(const StatementContext& context, char16_t purpose, const QString& text,
                  const RowData& shape)
{
    QString s(1, QChar(purpose));
    if (!text.isEmpty())
        return s + text;
    s.reserve(qsizetype(context.fields.size()) + 1);
    for (size_t i = 0; i < context.fields.size(); ++i) {
        const Field* f = context.fields[i];
        // One letter from a to h per field: 1 for a key, 2 for read-only, 4 for null. An update
        // whose first field is a filled key and whose second is a plain null gives "Ube".
        s += QChar(u'a' + (f->isKey() ? 1 : 0) + (f->isReadOnly() ? 2 : 0) +
                   (shape.isNull(int(i)) ? 4 : 0));
    }
    return s;
}

// Returns a reference into the context, so the context must outlive its use.
const QString& configuredText(const StatementContext& context, ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Insert:
        return context.texts.insert;
    case ChangeKind::Modify:
        return context.texts.update;
    case ChangeKind::Delete:
        break;
    }
    return context.texts.remove;
}

} // namespace

// Sources stand in the order of the "?" marks, so appending in that order lines the values up. The
// plan must come from a context with the same fields in the same order, as its indexes are used
// unchecked.
SqlStatement boundStatement(const StatementContext& context, const StatementPlan& plan,
                            const RowData& old, const RowData& current)
{
    SqlStatement statement{plan.sql, {}};
    statement.parameters.reserve(qsizetype(plan.sources.size()));
    for (const StatementPlan::Source& source : plan.sources)
        statement.parameters.append({(source.old ? old : current).value(source.field),
                                     context.fields[size_t(source.field)]->type()});
    return statement;
}

SqlStatement boundChange(const StatementContext& context, const StatementPlan& plan,
                         ChangeKind kind, const RowData& old, const RowData& current)
{
    // A deletion's row is the one the server holds: a changed key never
    // sent is not there.
    return boundStatement(context, plan, old, kind == ChangeKind::Delete ? old : current);
}

StatementPlan changePlan(const StatementContext& context, ChangeKind kind, const RowData& old,
                         const RowData& current)
{
    const QString& text = configuredText(context, kind);
    if (!text.isEmpty())
        return plan(context, text);
    switch (kind) {
    case ChangeKind::Insert:
        return plan(context, builtInsert(context, current));
    case ChangeKind::Modify:
        // The server still has the row under its old key: for a key changed from 5 to 9, the
        // statement sets 9 where the key is 5.
        return plan(context, builtUpdate(context, old, true));
    case ChangeKind::Delete:
        break;
    }
    return plan(context, builtDelete(context, old));
}

QString changeSignature(const StatementContext& context, ChangeKind kind, const RowData& old,
                        const RowData& current)
{
    // Indexed by ChangeKind, so the letters must follow the order of its enumerators.
    const char16_t purpose[] = {u'I', u'U', u'D'};
    // The row passed is the one whose nulls shape the built text: the new values for an insert's
    // column list, the old ones for a where clause.
    return signature(context, purpose[int(kind)], configuredText(context, kind),
                     kind == ChangeKind::Insert ? current : old);
}

SqlStatement changeStatement(const StatementContext& context, ChangeKind kind, const RowData& old,
                             const RowData& current)
{
    return boundChange(context, changePlan(context, kind, old, current), kind, old, current);
}

SqlStatement updateByNewKey(const StatementContext& context, const RowData& current)
{
    // For a key changed from 5 to 9, this looks for 9. The configured update text is not
    // consulted, and the current row serves as both rows.
    return boundStatement(context, plan(context, builtUpdate(context, current, false)), current,
                          current);
}

StatementPlan rowByKeyPlan(const StatementContext& context, const RowData& row, bool lock)
{
    QStringList columns;
    // Columns follow the fields' order, so a field's index is also its column's place in the
    // result; the lock's extra columns come after them and shift none.
    for (const Field* f : context.fields)
        columns << quoted(f->name());
    // The lock opens the change: the transaction's id comes with it, so that
    // a commit whose answer is lost can be asked about, and the session's
    // mark, so that nothing is sent on a server connection not the session's.
    if (lock)
        columns << QStringLiteral("txid_current()") << Connection::sessionColumn();
    const QString where = whereClause(context, row, QStringLiteral("select"), false);
    QString sql =
        QStringLiteral("select %1 from %2 where %3").arg(columns.join(u','), context.table, where);
    if (lock)
        sql += QStringLiteral(" for update");
    return plan(context, sql);
}

QString rowByKeySignature(const StatementContext& context, const RowData& row, bool lock)
{
    // Reads with and without the lock differ in text, hence the two letters; the empty text makes
    // the signature come from the fields' marks.
    return signature(context, lock ? u'L' : u'S', {}, row);
}

SqlStatement rowByKey(const StatementContext& context, const RowData& row, bool lock)
{
    return boundStatement(context, rowByKeyPlan(context, row, lock), row, row);
}

// Lets a caller find out beforehand whether a where clause can be built, which otherwise throws.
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
    // The word boundary keeps a column such as "valid_from" from matching. Where a parenthesis
    // follows "from", the search goes on to a later one, so a subquery gives its inner table.
    static const QRegularExpression from(QStringLiteral(R"(\bfrom\s+("(?:[^"]|"")+"|[\w.$]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = from.match(select);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString catalogueName(const QString& table)
{
    // The length check keeps a lone quote, which both starts and ends the text, from counting as a
    // pair. "a""b" in quotes comes out as a"b.
    if (table.size() >= 2 && table.startsWith(u'"') && table.endsWith(u'"'))
        return table.mid(1, table.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return table;
}

} // namespace dataset
