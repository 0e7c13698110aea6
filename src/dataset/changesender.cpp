#include "dataset/changesender.h"

#include "dataset/error.h"
#include "odbc/statement.h"

namespace dataset {

namespace {
const QString kNotFound = QStringLiteral(
    "The record to update was not found: another user may have changed or deleted it.");
} // namespace

ChangeSender::ChangeSender() = default;
ChangeSender::~ChangeSender() = default;

void ChangeSender::forget()
{
    m_prepared.clear();
}

odbc::Statement& ChangeSender::prepared(odbc::Connection& connection, const QString& sql)
{
    auto& s = m_prepared[sql];
    if (!s) {
        auto statement = std::make_unique<odbc::Statement>(connection);
        statement->prepare(sql);
        s = std::move(statement);
    }
    return *s;
}

void ChangeSender::send(odbc::Connection& connection, const StatementContext& context,
                        const ChangeLog::Entry& entry)
{
    const RowData& current = entry.row->data;
    const SqlStatement statement = changeStatement(context, entry.kind, entry.old, current);
    odbc::Statement& s = prepared(connection, statement.sql);
    s.execute(statement.parameters);
    if (entry.kind != ChangeKind::Modify || s.rowCount() > 0)
        return;
    // Sent before with a changed key and perhaps committed then: the row is
    // found under its new key, and the update is done again harmlessly.
    if (entry.uncertain && context.texts.update.isEmpty() &&
        keyChanged(context, entry.old, current)) {
        const SqlStatement again = updateByNewKey(context, current);
        odbc::Statement& retry = prepared(connection, again.sql);
        retry.execute(again.parameters);
        if (retry.rowCount() > 0)
            return;
    }
    throw Error(kNotFound);
}

} // namespace dataset
