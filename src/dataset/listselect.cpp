/*
 * Builds a list's select as text, without state: sortedBy turns a title click into a SortOrder,
 * and listSelect joins table, filter and orderByClause's text, quoting table and column names
 * through quotedIdentifier.
 */
#include "dataset/listselect.h"

namespace dataset {

SortOrder sortedBy(const SortOrder& current, const QString& field, const QStringList& keys)
{
    SortOrder order{field, {}, false};
    if (current.isSorted() && current.field == field)
        order.descending = !current.descending;
    // Sorted by the key itself, nothing is left to tie.
    for (const QString& key : keys)
        if (key != field)
            order.tieBreak << key;
    return order;
}

QString quotedIdentifier(const QString& name)
{
    // replace() edits in place, so it works on a copy: a"b becomes "a""b".
    return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

QString orderByClause(const SortOrder& order)
{
    // The empty text lets listSelect append the result unconditionally.
    if (!order.isSorted())
        return {};
    const QString direction = order.descending ? QStringLiteral(" desc") : QString();
    QStringList columns;
    // SQL applies desc to one column only, so each column carries its own.
    for (const QString& column : QStringList{order.field} + order.tieBreak)
        columns << quotedIdentifier(column) + direction;
    return QStringLiteral(" order by ") + columns.join(QStringLiteral(", "));
}

QString listSelect(const QString& table, const std::optional<SearchFilter>& filter,
                   const SortOrder& order)
{
    QString select = QStringLiteral("select * from ") + quotedIdentifier(table);
    if (filter)
        select += QStringLiteral(" where ") + filter->where;
    return select + orderByClause(order);
}

} // namespace dataset
