#include "dataset/querydataset.h"

#include "dataset/connection.h"
#include "dataset/error.h"
#include "dataset/primarykey.h"
#include "dataset/sqlparameters.h"
#include "dataset/transaction.h"
#include "odbc/error.h"
#include "odbc/statement.h"

#include <QRegularExpression>
#include <algorithm>
#include <new>

namespace dataset {

namespace {
const QString kInactive = QStringLiteral("Operation cannot be performed on an inactive dataset");
const QString kApplyFailed =
    QStringLiteral("An error occured while applying the updates in a record: %1");
const QString kUnread = QStringLiteral(
    "Not all rows could be read from the database; the dataset must be re-opened to read them.");
const QString kNotFound = QStringLiteral(
    "The record to update was not found: another user may have changed or deleted it.");

QString quoted(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

QueryDataset::ReadProgress& readProgress()
{
    static QueryDataset::ReadProgress progress;
    return progress;
}
} // namespace

// A cached row. `order` grows with every row made, so the cache is always
// sorted by it, and a deleted row can be put back where it was.
struct QueryDataset::Row
{
    RowData data;
    qint64 order = 0;
    bool pending = false; // has an entry in the change log
    std::list<LogEntry>::iterator entry;
};

struct QueryDataset::LogEntry
{
    enum Kind { Insert, Modify, Delete } kind;
    Row* row;                       // the row (owned by the cache unless deleted)
    RowData old;                    // values before the first pending change
    RowPtr deleted;   // owns the row while its deletion is pending
    bool applied = false;           // sent in the open transaction, not yet committed
    bool uncertain = false;         // sent, and the commit's outcome never heard of
};

QueryDataset::QueryDataset(const QString& name, QObject* parent) : QObject(parent)
{
    setObjectName(name);
}

QueryDataset::~QueryDataset()
{
    setConnection(nullptr);
}

Error QueryDataset::error(const QString& message) const
{
    return Error(name() + QStringLiteral(" : ") + message);
}

void QueryDataset::setConnection(Connection* connection)
{
    close(); // its statements belong to the old connection
    if (m_connection)
        m_connection->detach(this);
    m_connection = connection;
    if (m_connection)
        m_connection->attach(this);
}

Transaction* QueryDataset::transaction() const
{
    if (m_transaction)
        return m_transaction;
    return m_connection ? m_connection->transaction() : nullptr;
}

Field* QueryDataset::addField(std::unique_ptr<Field> field)
{
    field->m_dataset = this;
    field->m_index = int(m_fields.size());
    m_fields.push_back(std::move(field));
    m_declaredFields = true;
    return m_fields.back().get();
}

Field* QueryDataset::findField(const QString& name) const
{
    for (const auto& f : m_fields)
        if (f->name().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

void QueryDataset::addRecordWriter(QObject* owner, std::function<void()> write)
{
    m_writers.emplace_back(owner, std::move(write));
    connect(owner, &QObject::destroyed, this, [this, owner] {
        std::erase_if(m_writers, [owner](const auto& w) { return w.first == owner; });
    });
}

void QueryDataset::requireActive() const
{
    if (m_state == State::Inactive)
        throw Error(kInactive);
}

void QueryDataset::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void QueryDataset::tableNameFromSelect()
{
    static const QRegularExpression from(QStringLiteral(R"(\bfrom\s+("(?:[^"]|"")+"|[\w.$]+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = from.match(m_selectSql);
    m_tableName = match.hasMatch() ? match.captured(1) : QString();
}

// --- open and close -------------------------------------------------------

void QueryDataset::open()
{
    if (isActive())
        return;
    if (!m_connection)
        throw error(QStringLiteral("Database not assigned!"));
    m_connection->open();
    Transaction* t = transaction();
    if (!t)
        throw error(QStringLiteral("Transaction not set"));
    t->start();
    tableNameFromSelect();

    try {
        QStringList keys;
        if (m_keyFromPrimaryKey) {
            QString table = m_tableName;
            if (table.startsWith(u'"') && table.endsWith(u'"'))
                table = table.mid(1, table.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
            keys = readPrimaryKey(m_connection->handle(), table);
        }
        auto cursor = std::make_unique<odbc::Statement>(m_connection->handle());
        cursor->execute(parseParameters(joinStatement({m_selectSql})).sql);
        const int columns = cursor->columnCount();
        std::vector<odbc::ColumnInfo> info;
        for (int c = 1; c <= columns; ++c)
            info.push_back(cursor->column(c));

        m_columns.clear();
        if (m_declaredFields) {
            for (const auto& f : m_fields) {
                auto it = std::find_if(info.begin(), info.end(), [&](const odbc::ColumnInfo& c) {
                    return c.name.compare(f->name(), Qt::CaseInsensitive) == 0 &&
                           (!f->isInteger() || c.valueType() == odbc::ValueType::Integer);
                });
                if (it == info.end())
                    throw Error(QStringLiteral("Missing (compatible) underlying dataset, can not open"));
                m_columns.push_back(int(it - info.begin()) + 1);
            }
        } else {
            m_fields.clear();
            for (int c = 0; c < columns; ++c) {
                const odbc::ColumnInfo& ci = info[size_t(c)];
                const bool integer = ci.valueType() == odbc::ValueType::Integer;
                auto f = std::make_unique<Field>(ci.name, ci.valueType(),
                                                 integer ? 0 : int(ci.size) * 2);
                f->setRequired(!ci.nullable);
                f->setReadOnly(!ci.updatable);
                f->setKey(keys.contains(ci.name, Qt::CaseInsensitive));
                f->m_dataset = this;
                f->m_index = c;
                m_fields.push_back(std::move(f));
                m_columns.push_back(c + 1);
            }
        }
        // Columns of a bounded size are read a block of rows at a time into
        // bound buffers, with room for twice their length in UTF-16 units.
        std::vector<odbc::Statement::BoundColumn> bound;
        for (size_t i = 0; i < m_fields.size(); ++i) {
            const odbc::ColumnInfo& ci = info[size_t(m_columns[i] - 1)];
            const bool boundedText = (ci.sqlType == SQL_VARCHAR || ci.sqlType == SQL_WVARCHAR ||
                                      ci.sqlType == SQL_CHAR || ci.sqlType == SQL_WCHAR) &&
                                     ci.size > 0 && ci.size <= 8000;
            if (m_fields[i]->isInteger())
                bound.push_back({m_columns[i], odbc::ValueType::Integer, 0});
            else if (boundedText)
                bound.push_back({m_columns[i], odbc::ValueType::Text, ci.size * 2});
            else
                break;
        }
        m_blockFetch = bound.size() == m_fields.size();
        if (m_blockFetch)
            cursor->bindBlock(bound, blockRows);
        m_cursor = std::move(cursor);
    } catch (...) {
        if (!m_declaredFields)
            m_fields.clear();
        throw;
    }
    emit aboutToReset();
    m_state = State::Browse;
    emit reset();
    emit stateChanged();
    fetchMore();
    m_current = m_rows.empty() ? -1 : 0;
    emit currentRowChanged(m_current);
}

void QueryDataset::close()
{
    if (!isActive())
        return;
    emit aboutToReset();
    m_cursor.reset();
    m_unreadRows = m_unreadReported = false;
    m_prepared.clear();
    m_builtUpdate.clear();
    m_log.clear();
    m_rows.clear();
    m_staged.clear();
    m_arena.clear(); // after every row that points into it
    m_buffer.clear();
    m_modified = false;
    m_current = -1;
    if (!m_declaredFields)
        m_fields.clear();
    m_state = State::Inactive;
    emit reset();
    emit stateChanged();
    emit currentRowChanged(-1);
}

// --- fetching -------------------------------------------------------------

bool QueryDataset::canFetchMore() const
{
    return m_cursor != nullptr || (m_unreadRows && !m_unreadReported);
}

void QueryDataset::RowDeleter::operator()(Row* row) const { row->~Row(); }

QueryDataset::RowPtr QueryDataset::newRow(RowData data)
{
    static_assert(alignof(Row) <= RowArena::alignment);
    void* memory = m_arena.reserve(sizeof(Row));
    m_arena.commit(sizeof(Row));
    RowPtr row(new (memory) Row);
    row->order = m_nextOrder++;
    row->data = std::move(data);
    return row;
}

RowData QueryDataset::readRow()
{
    if (m_blockFetch) {
        std::vector<RowData::Cell>& cells = m_cells; // kept, not made for every row
        cells.resize(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i) {
            const odbc::Statement::BoundValue v = m_cursor->boundValue(int(i));
            if (v.null)
                cells[i] = {};
            else if (m_fields[i]->isInteger())
                cells[i] = {RowData::Cell::Integer, v.integer, nullptr, 0};
            else
                cells[i] = {RowData::Cell::Text, 0, v.text, v.length};
        }
        return RowData(cells, m_arena);
    }
    QList<odbc::Value> values;
    values.reserve(qsizetype(m_fields.size()));
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const int column = m_columns[i];
        values.append(m_fields[i]->isInteger() ? m_cursor->integer(column)
                                               : m_cursor->text(column));
    }
    return RowData(values);
}

void QueryDataset::insertRows(std::vector<RowPtr>& rows)
{
    if (rows.empty())
        return;
    // Taken first: whatever the views do when told cannot add them twice.
    std::vector<RowPtr> adding = std::move(rows);
    rows.clear();
    const int first = rowCount();
    const int count = int(adding.size());
    emit rowsAboutToBeInserted(first, count);
    for (auto& row : adding)
        m_rows.push_back(std::move(row));
    emit rowsInserted(first, count);
}

void QueryDataset::readPacket(std::vector<RowPtr>& into)
{
    try {
        for (int i = 0; i < packetRows; ++i) {
            if (!(m_blockFetch ? m_cursor->nextBoundRow() : m_cursor->fetch())) {
                // Everything is here: free the server's cursor.
                m_cursor.reset();
                return;
            }
            into.push_back(newRow(readRow()));
        }
    } catch (const odbc::Error&) {
        // The rows read stay; the cursor is given up, so that views stop asking
        // for more, and the dataset reports it must be opened again.
        m_cursor.reset();
        m_unreadRows = m_unreadReported = true;
        insertRows(into);
        throw;
    }
}

int QueryDataset::fetchMore()
{
    insertRows(m_staged); // read before, and not yet told
    if (!m_cursor) {
        if (m_unreadRows && !m_unreadReported) {
            m_unreadReported = true;
            throw error(kUnread);
        }
        return 0;
    }
    std::vector<RowPtr> fetched;
    readPacket(fetched);
    const int got = int(fetched.size());
    insertRows(fetched);
    return got;
}

void QueryDataset::setReadProgress(ReadProgress progress) { readProgress() = std::move(progress); }

void QueryDataset::readRemaining()
{
    if (!m_cursor) {
        insertRows(m_staged);
        return;
    }
    const ReadProgress& progress = readProgress();
    struct Finish
    {
        const QueryDataset& ds;
        const ReadProgress& progress;
        ~Finish()
        {
            if (progress)
                progress(ds, ds.rowCount(), true);
        }
    } finish{*this, progress};
    // Rows still come ten at a time, but views hear of them in batches:
    // telling them of every ten rows would cost more than reading them. A
    // batch waits in m_staged, which whatever adds rows next puts in first.
    while (m_cursor) {
        readPacket(m_staged);
        if (!m_cursor || m_staged.size() >= size_t(batchRows))
            insertRows(m_staged);
        if (progress)
            progress(*this, rowCount() + int(m_staged.size()), false);
    }
    insertRows(m_staged);
}

void QueryDataset::fetchAll()
{
    readRemaining();
    if (m_unreadRows) {
        m_unreadReported = true;
        throw error(kUnread);
    }
}

odbc::Value QueryDataset::value(int row, int field) const
{
    if (row == m_current && isEditing())
        return m_buffer.value(field);
    if (row < 0 || row >= rowCount())
        return {};
    return m_rows[size_t(row)]->data.value(field);
}

bool QueryDataset::isPending(int row) const
{
    return row >= 0 && row < rowCount() && m_rows[size_t(row)]->pending;
}

// --- moving ---------------------------------------------------------------

void QueryDataset::moveTo(int row)
{
    row = std::clamp(row, m_rows.empty() ? -1 : 0, rowCount() - 1);
    if (row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

void QueryDataset::setCurrentRow(int row)
{
    requireActive();
    if (row == m_current)
        return;
    checkBrowseMode();
    while (row >= rowCount() && canFetchMore() && fetchMore() > 0) {
    }
    moveTo(row);
}

void QueryDataset::first() { setCurrentRow(0); }

void QueryDataset::last()
{
    requireActive();
    checkBrowseMode();
    fetchAll();
    moveTo(rowCount() - 1);
}

void QueryDataset::next() { setCurrentRow(m_current + 1); }

void QueryDataset::prior()
{
    if (m_current > 0)
        setCurrentRow(m_current - 1);
}

// --- editing --------------------------------------------------------------

odbc::Value QueryDataset::currentValue(int field) const { return value(m_current, field); }

void QueryDataset::setCurrentValue(int field, const odbc::Value& value)
{
    if (!isEditing())
        throw error(QStringLiteral("Operation not allowed, dataset \"%1\" is not in an edit or "
                                   "insert state.")
                        .arg(name()));
    const Field* f = m_fields[size_t(field)].get();
    odbc::Value v = value;
    if (const auto* s = std::get_if<QString>(&value); s && f->isInteger())
        v = Field::parseInteger(*s);
    else if (const auto* i = std::get_if<qint32>(&value); i && !f->isInteger())
        v = QString::number(*i);
    m_buffer[field] = v;
    m_modified = true;
    emit fieldChanged(field);
}

void QueryDataset::append()
{
    requireActive();
    checkBrowseMode();
    // Every row first, as far as they can still be read: rows lost with a
    // connection have been reported already and do not stop new ones.
    readRemaining();
    std::vector<RowPtr> appended;
    appended.push_back(newRow({}));
    m_buffer = QList<odbc::Value>(qsizetype(m_fields.size()));
    m_modified = false;
    m_state = State::Insert;
    insertRows(appended);
    m_current = rowCount() - 1;
    emit currentRowChanged(m_current);
    emit stateChanged();
}

void QueryDataset::edit()
{
    requireActive();
    if (isEditing())
        return;
    if (m_rows.empty()) {
        append();
        return;
    }
    m_buffer = m_rows[size_t(m_current)]->data.values();
    m_buffer.resize(qsizetype(m_fields.size()));
    m_modified = false;
    setState(State::Edit);
}

void QueryDataset::checkBrowseMode()
{
    if (!isEditing())
        return;
    if (m_modified)
        post();
    else
        cancel();
}

void QueryDataset::post()
{
    if (!isEditing())
        throw error(QStringLiteral("Operation not allowed, dataset \"%1\" is not in an edit or "
                                   "insert state.")
                        .arg(name()));
    for (const auto& [owner, write] : std::vector(m_writers))
        write();
    for (const auto& f : m_fields)
        if (f->isRequired() && odbc::isNull(m_buffer.value(f->index())))
            throw error(QStringLiteral("Field %1 is required, but not supplied.")
                            .arg(f->displayLabel()));
    Row* row = m_rows[size_t(m_current)].get();
    const bool inserting = m_state == State::Insert;
    const bool storedRow = !inserting && !(row->pending && row->entry->kind == LogEntry::Insert);
    if (storedRow && !m_updateSql.isEmpty()) {
        // A fixed update statement finds its row by the key's current value:
        // a changed key would update another row, or none.
        for (const auto& f : m_fields)
            if (f->isKey() && m_buffer.value(f->index()) != row->data.value(f->index()))
                throw error(QStringLiteral("Field %1 identifies the record and cannot be "
                                           "changed once it is stored.")
                                .arg(f->displayLabel()));
    }
    if (!row->pending) {
        row->entry = m_log.insert(m_log.end(), {inserting ? LogEntry::Insert : LogEntry::Modify,
                                                row, row->data, {}});
        row->pending = true;
    }
    row->data = RowData(m_buffer);
    m_buffer.clear();
    m_modified = false;
    setState(State::Browse);
    emit rowChanged(m_current);
    if (afterPost)
        afterPost(*this);
}

void QueryDataset::dropEdit()
{
    const bool inserting = m_state == State::Insert;
    m_buffer.clear();
    m_modified = false;
    m_state = State::Browse;
    if (inserting) {
        const int row = m_current;
        emit rowsAboutToBeRemoved(row, 1);
        m_rows.erase(m_rows.begin() + row);
        emit rowsRemoved(row, 1);
        m_current = -2; // force the signal
        moveTo(row);
    } else {
        emit rowChanged(m_current);
    }
    emit stateChanged();
}

void QueryDataset::cancel()
{
    if (!isEditing())
        return;
    dropEdit();
    if (afterCancel)
        afterCancel(*this);
}

void QueryDataset::remove()
{
    if (!isActive())
        throw error(QStringLiteral("Dataset is read-only."));
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_rows.empty())
        throw error(QStringLiteral("The dataset is empty"));
    if (m_state == State::Edit)
        dropEdit();
    const int index = m_current;
    emit rowsAboutToBeRemoved(index, 1);
    RowPtr row = std::move(m_rows[size_t(index)]);
    m_rows.erase(m_rows.begin() + index);
    if (row->pending) {
        if (row->entry->kind == LogEntry::Insert) {
            m_log.erase(row->entry); // never sent: nothing to undo or to send
        } else {
            row->entry->kind = LogEntry::Delete;
            row->entry->deleted = std::move(row);
        }
    } else {
        Row* raw = row.get();
        raw->entry = m_log.insert(m_log.end(), {LogEntry::Delete, raw, raw->data, std::move(row)});
        raw->pending = true;
    }
    emit rowsRemoved(index, 1);
    m_current = -2;
    moveTo(index);
    if (afterDelete)
        afterDelete(*this);
}

// --- the change log -------------------------------------------------------

odbc::Statement& QueryDataset::prepared(const QString& sql)
{
    auto& s = m_prepared[sql];
    if (!s) {
        auto statement = std::make_unique<odbc::Statement>(m_connection->handle());
        statement->prepare(sql);
        s = std::move(statement);
    }
    return *s;
}

void QueryDataset::applyUpdates()
{
    if (m_log.empty())
        return;
    requireActive();
    Transaction* t = transaction();
    if (!t)
        throw error(QStringLiteral("Transaction not set"));
    // A lost connection is made again first; what it had not committed is
    // pending again and goes with this run.
    m_connection->open();
    t->start();
    // All or nothing: the run starts on a transaction holding nothing else (a
    // commit the driver skips when nothing happened since the last one), so a
    // failure can roll back everything the run sent, and every entry stays
    // pending to be sent again. The driver's statement-level savepoints make
    // savepoints of our own useless: releasing its own releases ours too.
    t->commitRetaining();
    if (m_log.empty())
        return;
    int applied = 0;
    try {
        for (const LogEntry& entry : m_log) {
            applyEntry(entry);
            ++applied;
        }
    } catch (const core::Error& e) {
        // The driver has already undone the failed statement; only what went
        // before it in this run needs rolling back. The driver manager closes
        // every cursor of the connection on a rollback, so the datasets read
        // their remaining rows first.
        if (applied > 0 && m_connection->isOpen()) {
            for (QueryDataset* other : m_connection->datasets()) {
                if (!other->m_cursor)
                    continue; // nothing to read, or lost already and reported by its views
                try {
                    other->fetchAll();
                } catch (const core::Error&) {
                    // Its rows are lost either way; the rollback matters more.
                    other->m_unreadReported = false;
                }
            }
            try {
                t->rollbackRetaining();
            } catch (const core::Error&) {
                // The connection is gone, and with it everything the run sent.
            }
        }
        if (const auto* driver = dynamic_cast<const odbc::Error*>(&e))
            throw odbc::Error(kApplyFailed.arg(e.message()), driver->diagnostics());
        throw Error(kApplyFailed.arg(e.message()));
    }
    for (LogEntry& entry : m_log)
        entry.applied = true;
}

void QueryDataset::changesCommitted()
{
    for (auto it = m_log.begin(); it != m_log.end();) {
        if (!it->applied) {
            ++it;
            continue;
        }
        it->row->pending = false;
        it = m_log.erase(it); // a deleted row goes with its entry
    }
}

void QueryDataset::changesRolledBack(bool outcomeUnknown)
{
    for (LogEntry& entry : m_log) {
        if (entry.applied && outcomeUnknown)
            entry.uncertain = true;
        entry.applied = false;
    }
}

void QueryDataset::connectionLost()
{
    if (m_cursor) {
        m_cursor.reset();
        m_unreadRows = true;
        m_unreadReported = false;
    }
    m_prepared.clear();
    changesRolledBack(true);
}

void QueryDataset::applyEntry(const LogEntry& entry)
{
    // A deletion binds the row as the server holds it.
    const RowData& current = entry.kind == LogEntry::Delete ? entry.old : entry.row->data;
    QString text;
    switch (entry.kind) {
    case LogEntry::Insert:
        text = m_insertSql.isEmpty() ? insertStatement(current) : m_insertSql;
        break;
    case LogEntry::Modify:
        text = m_updateSql.isEmpty() ? updateStatement(entry.old) : m_updateSql;
        break;
    case LogEntry::Delete:
        text = m_deleteSql.isEmpty() ? deleteStatement(entry.old) : m_deleteSql;
        break;
    }
    const ParsedStatement parsed = parseParameters(joinStatement({text}));
    QList<odbc::Parameter> parameters;
    for (const QString& p : parsed.parameters) {
        const bool old = p.startsWith(QStringLiteral("OLD_"), Qt::CaseInsensitive);
        const Field* f = findField(old ? p.mid(4) : p);
        if (!f)
            f = findField(p);
        if (!f)
            throw error(QStringLiteral("Parameter \"%1\" not found").arg(p));
        const bool useOld = old && f->name().compare(p, Qt::CaseInsensitive) != 0;
        parameters.append({(useOld ? entry.old : current).value(f->index()), f->type()});
    }
    odbc::Statement& s = prepared(parsed.sql);
    s.execute(parameters);
    if (entry.kind != LogEntry::Modify || s.rowCount() > 0)
        return;
    // Sent before with a changed key and perhaps committed then: the row is
    // found under its new key, and the update is done again harmlessly.
    if (entry.uncertain && m_updateSql.isEmpty() && keyChanged(entry)) {
        const ParsedStatement again = parseParameters(
            m_builtUpdate.section(QStringLiteral(" where "), 0, 0) + QStringLiteral(" where ") +
            whereClause(current, QStringLiteral("update"), false));
        QList<odbc::Parameter> values;
        for (const QString& p : again.parameters) {
            const Field* f = findField(p);
            values.append({current.value(f->index()), f->type()});
        }
        odbc::Statement& retry = prepared(again.sql);
        retry.execute(values);
        if (retry.rowCount() > 0)
            return;
    }
    throw Error(kNotFound);
}

bool QueryDataset::keyChanged(const LogEntry& entry) const
{
    for (const auto& f : m_fields)
        if (f->isKey() && entry.old.value(f->index()) != entry.row->data.value(f->index()))
            return true;
    return false;
}

QString QueryDataset::insertStatement(const RowData& row) const
{
    QStringList columns, values;
    for (const auto& f : m_fields) {
        if (f->isReadOnly() || odbc::isNull(row.value(f->index())))
            continue;
        columns << quoted(f->name());
        values << QLatin1Char(':') + quoted(f->name());
    }
    if (columns.isEmpty())
        throw error(QStringLiteral("No insert query specified and failed to generate one. (No "
                                   "fields found for insert- or update-statement found)"));
    return QStringLiteral("insert into %1 (%2) values (%3)")
        .arg(m_tableName, columns.join(u','), values.join(u','));
}

QString QueryDataset::whereClause(const RowData& key, const QString& statementKind,
                                  bool byOldValues) const
{
    QStringList items;
    for (const auto& f : m_fields) {
        if (!f->isKey())
            continue;
        if (odbc::isNull(key.value(f->index())))
            items << quoted(f->name()) + QStringLiteral(" is null");
        else
            items << QStringLiteral("(%1= :%2)")
                         .arg(quoted(f->name()),
                              quoted(byOldValues ? "OLD_" + f->name() : f->name()));
    }
    if (items.isEmpty())
        throw error(QStringLiteral("No %1 query specified and failed to generate one. (No fields "
                                   "for inclusion in where statement found)")
                        .arg(statementKind));
    return items.join(QStringLiteral(" and "));
}

QString QueryDataset::updateStatement(const RowData& old)
{
    // Built once per open, again only if a key's old value is null where it
    // was not before (or the other way round): "is null" takes no parameter.
    QList<bool> nullKeys;
    for (const auto& f : m_fields)
        if (f->isKey())
            nullKeys << odbc::isNull(old.value(f->index()));
    if (!m_builtUpdate.isEmpty() && nullKeys == m_builtUpdateNullKeys)
        return m_builtUpdate;
    QStringList set;
    for (const auto& f : m_fields)
        if (!f->isReadOnly())
            set << quoted(f->name()) + QStringLiteral("=:") + quoted(f->name());
    const QString where = whereClause(old, QStringLiteral("update"));
    if (set.isEmpty())
        throw error(QStringLiteral("No update query specified and failed to generate one. (No "
                                   "fields found for insert- or update-statement found)"));
    m_builtUpdate = QStringLiteral("update %1 set %2 where %3").arg(m_tableName, set.join(u','), where);
    m_builtUpdateNullKeys = nullKeys;
    return m_builtUpdate;
}

QString QueryDataset::deleteStatement(const RowData& old) const
{
    return QStringLiteral("delete from %1 where %2")
        .arg(m_tableName, whereClause(old, QStringLiteral("delete")));
}

void QueryDataset::cancelUpdates()
{
    if (!isActive())
        return;
    if (isEditing())
        dropEdit();
    if (m_log.empty())
        return;
    emit aboutToReset();
    const Row* current = m_current >= 0 ? m_rows[size_t(m_current)].get() : nullptr;
    const qint64 currentOrder = current ? current->order : -1;
    // Undo newest first, then put the kept and the restored rows back in order.
    std::vector<RowPtr> restored;
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it) {
        LogEntry& e = *it;
        e.row->pending = false;
        switch (e.kind) {
        case LogEntry::Modify:
            e.row->data = e.old;
            break;
        case LogEntry::Delete:
            e.row->data = e.old;
            restored.push_back(std::move(e.deleted));
            break;
        case LogEntry::Insert:
            e.row->order = -1; // marks it for removal
            break;
        }
    }
    m_log.clear();
    std::erase_if(m_rows, [](const RowPtr& r) { return r->order < 0; });
    auto byOrder = [](const RowPtr& a, const RowPtr& b) {
        return a->order < b->order;
    };
    std::sort(restored.begin(), restored.end(), byOrder);
    std::vector<RowPtr> merged;
    merged.reserve(m_rows.size() + restored.size());
    std::merge(std::make_move_iterator(m_rows.begin()), std::make_move_iterator(m_rows.end()),
               std::make_move_iterator(restored.begin()), std::make_move_iterator(restored.end()),
               std::back_inserter(merged), byOrder);
    m_rows = std::move(merged);
    // The cursor stays on its row; on a removed insert it goes to the row that
    // now takes its place, or the last one.
    auto at = std::lower_bound(m_rows.begin(), m_rows.end(), currentOrder,
                               [](const RowPtr& r, qint64 o) { return r->order < o; });
    m_current = m_rows.empty() ? -1 : std::min(int(at - m_rows.begin()), rowCount() - 1);
    emit reset();
    emit currentRowChanged(m_current);
}

} // namespace dataset
