#include "dataset/changesender.h"

#include "dataset/error.h"
#include "dataset/field.h"
#include "odbc/error.h"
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

bool ChangeSender::storedAsSent(odbc::Connection& connection, const StatementContext& context,
                                const RowData& row)
{
    SqlStatement query;
    try {
        query = rowByKey(context, row);
    } catch (const Error&) {
        return false; // no key to look it up by
    }
    odbc::Statement s(connection);
    s.execute(query.sql, query.parameters);
    if (!s.fetch())
        return false;
    for (size_t i = 0; i < context.fields.size(); ++i) {
        const Field* f = context.fields[i];
        const int column = int(i) + 1;
        const odbc::Value stored = f->isInteger() ? s.integer(column) : s.text(column);
        if (!f->isReadOnly() && stored != row.value(int(i)))
            return false;
    }
    return true;
}

void ChangeSender::send(odbc::Connection& connection, const StatementContext& context,
                        const ChangeLog::Entry& entry, bool& executed)
{
    const RowData& current = entry.row->data;
    const SqlStatement statement = changeStatement(context, entry.kind, entry.old, current);
    odbc::Statement& s = prepared(connection, statement.sql);
    try {
        s.execute(statement.parameters);
    } catch (const odbc::Error& e) {
        // An insert whose commit was never answered may have been committed:
        // if the server holds its key with what was sent, it was, and the rest
        // of the run goes on. Any other row under that key is a duplicate.
        if (entry.kind == ChangeKind::Insert && entry.uncertain && e.sqlState() == u"23505" &&
            storedAsSent(connection, context, current))
            return;
        throw;
    }
    executed = true;
    if (entry.kind != ChangeKind::Modify || s.rowCount() > 0)
        return;
    // Sent before with a changed key and perhaps committed then: the row is
    // found under its new key, and the update is done again harmlessly.
    if (entry.uncertain && context.texts.update.isEmpty() &&
        keyChanged(context, entry.old, current)) {
        const SqlStatement again = updateByNewKey(context, current);
        odbc::Statement& retry = prepared(connection, again.sql);
        retry.execute(again.parameters);
        executed = true;
        if (retry.rowCount() > 0)
            return;
    }
    throw Error(kNotFound);
}

} // namespace dataset
