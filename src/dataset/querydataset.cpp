#include "dataset/querydataset.h"

#include "core/waiting.h"
#include "dataset/connection.h"
#include "dataset/error.h"
#include "dataset/primarykey.h"
#include "dataset/sqlparameters.h"
#include "dataset/transaction.h"
#include "odbc/error.h"
#include "odbc/statement.h"

#include <QPointer>
#include <algorithm>

namespace dataset {

namespace {
const QString kInactive = QStringLiteral("Operation cannot be performed on an inactive dataset");
const QString kUnread = QStringLiteral(
    "Not all rows could be read from the database; the dataset must be re-opened to read them.");
} // namespace

QueryDataset::QueryDataset(const QString& name, QObject* parent)
    : QObject(parent),
      m_rows({[this](int first, int count) { emit rowsAboutToBeInserted(first, count); },
              [this](int first, int count) { emit rowsInserted(first, count); },
              [](int rowsRead, bool finished) { return core::readGoesOn(rowsRead, finished); }}),
      m_log([this](const Row* row) {
          if (const int index = indexOfRow(row); index >= 0)
              emit pendingChanged(index);
      })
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
    field->setDataset(this, int(m_fields.size()));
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
    // A control bound again to this dataset replaces its writer, so that
    // binding back and forth adds none.
    auto shared = std::make_shared<const std::function<void()>>(std::move(write));
    for (auto& [o, w] : m_writers)
        if (o == owner) {
            w = std::move(shared);
            return;
        }
    m_writers.emplace_back(owner, std::move(shared));
    connect(owner, &QObject::destroyed, this, [this, owner] {
        std::erase_if(m_writers, [owner](const auto& w) { return w.first == owner; });
    });
}

void QueryDataset::requireActive() const
{
    if (m_state == State::Inactive)
        throw Error(kInactive);
}

void QueryDataset::requireEditing() const
{
    if (!isEditing())
        throw error(QStringLiteral("Operation not allowed, dataset \"%1\" is not in an edit or "
                                   "insert state.")
                        .arg(name()));
}

void QueryDataset::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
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
    m_tableName = tableOfSelect(m_selectSql);

    auto startReading = [this] {
        QStringList keys;
        if (m_keyFromPrimaryKey)
            keys = readPrimaryKey(m_connection->handle(), catalogueName(m_tableName));
        auto cursor = std::make_unique<odbc::Statement>(m_connection->handle());
        const ParsedStatement select = parseParameters(joinStatement({m_selectSql}));
        QList<odbc::Parameter> values;
        for (const QString& name : select.parameters) {
            if (!m_selectParameters.contains(name))
                throw error(QStringLiteral("Parameter \"%1\" not found").arg(name));
            values << m_selectParameters.value(name);
        }
        cursor->execute(select.sql, values);
        const std::vector<odbc::ColumnInfo> info = cursor->columns();
        bindFields(info, keys);
        std::vector<RowCache::Column> read;
        m_varcharLengths.clear();
        for (size_t i = 0; i < m_fields.size(); ++i) {
            const odbc::ColumnInfo& column = info[size_t(m_columns[i] - 1)];
            read.push_back({m_columns[i], m_fields[i]->isInteger(), column});
            m_varcharLengths.push_back(column.typeName.compare(u"varchar", Qt::CaseInsensitive) == 0
                                           ? int(column.size)
                                           : 0);
        }
        m_rows.start(std::move(cursor), read, m_connection->fetchedText());
    };
    try {
        try {
            startReading();
        } catch (const odbc::Error&) {
            // A session that ended while the program sat idle (the server
            // restarted, or failed over to a standby) is found only now. A
            // read is safe to send again: once, on a new session.
            if (m_connection->state() != Connection::State::Lost)
                throw;
            m_connection->open();
            t->start();
            startReading();
        }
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
    endReadsWhenIdle();
}

void QueryDataset::endReadsWhenIdle()
{
    // Once the first screen is painted and the program waits for the user,
    // the read's transaction ends: the held cursor stays, and the server
    // finishes its query then rather than at the first save. Never inside
    // other work (a long read the user started meanwhile), whose calls
    // would refuse the commit.
    if (m_endReadsPending)
        return;
    m_endReadsPending = true;
    // Without a wait host (no event loop to wait for) it ends at once.
    core::whenIdle([self = QPointer<QueryDataset>(this)] {
        if (!self)
            return;
        self->m_endReadsPending = false;
        if (Transaction* t = self->transaction())
            t->endReads();
    });
}

// Declared fields find their columns by name; otherwise every column makes one.
void QueryDataset::bindFields(const std::vector<odbc::ColumnInfo>& info, const QStringList& keys)
{
    if (m_declaredFields) {
        m_columns = columnsOfFields(m_fields, info);
        return;
    }
    m_fields.clear();
    m_columns.clear();
    for (size_t c = 0; c < info.size(); ++c) {
        m_fields.push_back(
            fieldOfColumn(info[c], keys.contains(info[c].name, Qt::CaseInsensitive)));
        m_fields.back()->setDataset(this, int(c));
        m_columns.push_back(int(c) + 1);
    }
}

void QueryDataset::close()
{
    if (!isActive())
        return;
    emit aboutToReset();
    m_sender.forget();
    m_log.clear();
    m_rows.clear(); // after the log, whose deleted rows live in its arena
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

int QueryDataset::fetchMore()
{
    const int got = m_rows.fetchMore();
    if (got == 0 && m_rows.takeUnreportedLoss())
        throw error(kUnread);
    return got;
}

bool QueryDataset::fetchAll()
{
    const bool complete = m_rows.readToEnd();
    if (m_rows.rowsLost()) {
        m_rows.lossReported();
        throw error(kUnread);
    }
    return complete;
}

odbc::Value QueryDataset::value(int row, int field) const
{
    if (row == m_current && isEditing())
        return m_buffer.value(field);
    if (row < 0 || row >= rowCount())
        return {};
    return m_rows.at(row).data.value(field);
}

bool QueryDataset::isPending(int row) const
{
    return row >= 0 && row < rowCount() && m_log.isPending(&m_rows.at(row));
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

void QueryDataset::settleOn(int row)
{
    m_current = std::clamp(row, m_rows.empty() ? -1 : 0, rowCount() - 1);
    emit currentRowChanged(m_current);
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

void QueryDataset::first()
{
    setCurrentRow(0);
}

void QueryDataset::last()
{
    requireActive();
    checkBrowseMode();
    fetchAll();
    moveTo(rowCount() - 1);
}

void QueryDataset::next()
{
    setCurrentRow(m_current + 1);
}

void QueryDataset::prior()
{
    if (m_current > 0)
        setCurrentRow(m_current - 1);
}

// --- editing --------------------------------------------------------------

odbc::Value QueryDataset::currentValue(int field) const
{
    return value(m_current, field);
}

void QueryDataset::setCurrentValue(int field, const odbc::Value& value)
{
    requireEditing();
    const Field* f = m_fields[size_t(field)].get();
    odbc::Value v = value;
    if (const auto* s = std::get_if<QString>(&value); s && f->isInteger())
        v = Field::parseInteger(*s);
    else if (const auto* i = std::get_if<qint32>(&value); i && !f->isInteger())
        v = QString::number(*i);
    // The server's text cannot hold it, and the driver would cut the text there.
    if (const auto* s = std::get_if<QString>(&v); s && s->contains(QChar(0)))
        throw error(QStringLiteral("Field %1 cannot hold the NUL character (code 0).")
                        .arg(f->displayLabel()));
    m_buffer[field] = v;
    m_modified = true;
    emit fieldChanged(field);
}

void QueryDataset::append()
{
    requireActive();
    checkBrowseMode();
    // Every row first, as far as they can still be read: rows lost with a
    // connection have been reported already and do not stop new ones. A
    // read the user stopped appends nothing.
    if (!m_rows.readToEnd())
        return;
    m_buffer = QList<odbc::Value>(qsizetype(m_fields.size()));
    m_modified = false;
    m_state = State::Insert;
    m_rows.add(m_rows.make({}));
    m_current = rowCount() - 1;
    emit currentRowChanged(m_current);
    emit stateChanged();
}

void QueryDataset::append(const QHash<int, odbc::Value>& proposed)
{
    append();
    if (m_state != State::Insert)
        return;
    for (auto it = proposed.begin(); it != proposed.end(); ++it)
        if (it.key() >= 0 && it.key() < m_buffer.size())
            m_buffer[it.key()] = it.value();
    // The controls and the grid show the values.
    emit rowChanged(m_current);
    emit currentRowChanged(m_current);
}

odbc::Value QueryDataset::storedValue(int field) const
{
    if (m_state == State::Insert || m_current < 0 || m_current >= rowCount())
        return {};
    return m_rows.at(m_current).data.value(field);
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
    m_buffer = m_rows.at(m_current).data.values();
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

void QueryDataset::updateRecord()
{
    requireEditing();
    // Over a copy, as a writer may bind or unbind controls; the writers
    // themselves are shared, not copied, at every save.
    for (const auto& [owner, write] : std::vector(m_writers))
        (*write)();
}

void QueryDataset::post()
{
    updateRecord();
    for (const auto& f : m_fields)
        if (f->isRequired() && odbc::isNull(m_buffer.value(f->index())))
            throw error(
                QStringLiteral("Field %1 is required, but not supplied.").arg(f->displayLabel()));
    Row* row = &m_rows.at(m_current);
    const bool inserting = m_state == State::Insert;
    const ChangeLog::Entry* entry = m_log.entryOf(row);
    const bool storedRow = !inserting && !(entry && entry->kind() == ChangeKind::Insert);
    if (storedRow && !m_texts.update.isEmpty()) {
        // A fixed update statement finds its row by the key's current value:
        // a changed key would update another row, or none.
        for (const auto& f : m_fields)
            if (f->isKey() && m_buffer.value(f->index()) != row->data.value(f->index()))
                throw error(QStringLiteral("Field %1 identifies the record and cannot be "
                                           "changed once it is stored.")
                                .arg(f->displayLabel()));
    }
    // The row keeps what the server will store. Only a text longer in UTF-8
    // than its column needs to know how the database counts.
    for (size_t i = 0; i < m_varcharLengths.size(); ++i)
        if (const auto* text = std::get_if<QString>(&m_buffer[qsizetype(i)]);
            text && m_varcharLengths[i] > 0) {
            const int length = m_varcharLengths[i];
            const bool bytes = text->size() * 3 > length && text->toUtf8().size() > length &&
                               m_connection->countsBytes();
            m_buffer[qsizetype(i)] = varcharAsStored(*text, length, bytes);
        }
    m_log.posted(row, inserting);
    row->data = RowData(m_buffer);
    m_buffer.clear();
    m_modified = false;
    setState(State::Browse);
    emit rowChanged(m_current);
    emit pendingChanged(m_current);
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
        m_rows.take(row);
        emit rowsRemoved(row, 1);
        settleOn(row);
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
    m_log.removed(m_rows.take(index));
    emit rowsRemoved(index, 1);
    settleOn(index);
    if (afterDelete)
        afterDelete(*this);
}

} // namespace dataset
