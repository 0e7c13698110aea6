/*
 * Translates a dataset's signals into the begin and end calls Qt requires of a table model, and
 * answers the views straight from the dataset without a copy of its rows. setDataset() makes all
 * the connections; the paired signals (about to reset and reset, about to insert and inserted,
 * about to remove and removed) must come in that order. The indicator column is tracked apart: the
 * model remembers the row last marked and what was last announced, so that a move updates both
 * rows and a repeated signal updates none.
 */
#include "dbwidgets/datasetmodel.h"

#include "dataset/querydataset.h"
#include "gui/guard.h"

namespace dbwidgets {

using dataset::QueryDataset;

DatasetModel::DatasetModel(QObject* parent) : QAbstractTableModel(parent)
{
}

void DatasetModel::setDataset(QueryDataset* ds)
{
    // A hold belongs to the reading of the former dataset; the new one starts free to fetch.
    m_fetchHeld = false;
    forgetIndicator();
    beginResetModel();
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_dataset = ds;
    m_indicatorRow = ds ? ds->currentRow() : -1;
    if (ds) {
        auto updateIndicator = [this] {
            // A move touches two headers: from row 2 to row 5, row 2 loses its mark and row 5
            // gains it. A change of state alone leaves the row the same and announces it once.
            const int old = m_indicatorRow;
            m_indicatorRow = m_dataset->currentRow();
            if (old != m_indicatorRow)
                indicatorChanged(old);
            indicatorChanged(m_indicatorRow);
        };
        m_connections << connect(ds, &QueryDataset::aboutToReset, this,
                                 [this] {
                                     forgetIndicator();
                                     beginResetModel();
                                 })
                      << connect(ds, &QueryDataset::reset, this,
                                 [this] {
                                     // Set before the reset ends, since views react to the end at
                                     // once and may move the dataset's row from there.
                                     m_indicatorRow = m_dataset->currentRow();
                                     forgetIndicator();
                                     endResetModel();
                                 })
                      << connect(ds, &QueryDataset::rowsAboutToBeInserted, this,
                                 [this](int first, int count) {
                                     forgetIndicator();
                                     // Qt wants the last row, not a count: 3 rows from row 10 are
                                     // rows 10 to 12.
                                     beginInsertRows({}, first, first + count - 1);
                                 })
                      << connect(ds, &QueryDataset::rowsInserted, this, [this] { endInsertRows(); })
                      << connect(ds, &QueryDataset::rowsAboutToBeRemoved, this,
                                 [this](int first, int count) {
                                     forgetIndicator();
                                     beginRemoveRows({}, first, first + count - 1);
                                 })
                      << connect(ds, &QueryDataset::rowsRemoved, this,
                                 [this](int first) {
                                     endRemoveRows();
                                     forgetIndicator();
                                     // Rows from the first removed one on have shifted or gone.
                                     // With row 7 remembered and row 4 removed, 7 would name
                                     // another row, so it becomes -1, which indicatorChanged()
                                     // ignores.
                                     if (m_indicatorRow >= first)
                                         m_indicatorRow = -1;
                                 })
                      << connect(ds, &QueryDataset::rowChanged, this,
                                 [this](int row) {
                                     if (row >= 0 && row < rowCount())
                                         emit dataChanged(index(row, 0),
                                                          index(row, columnCount() - 1));
                                 })
                      << connect(ds, &QueryDataset::pendingChanged, this,
                                 [this](int row) { indicatorChanged(row); })
                      << connect(ds, &QueryDataset::fieldChanged, this,
                                 [this](int field) {
                                     // A field's number is its column, and only the current row
                                     // can be the one being edited.
                                     const QModelIndex i = index(m_dataset->currentRow(), field);
                                     emit dataChanged(i, i);
                                 })
                      << connect(ds, &QueryDataset::currentRowChanged, this, updateIndicator)
                      << connect(ds, &QueryDataset::stateChanged, this, updateIndicator);
    }
    endResetModel();
}

void DatasetModel::indicatorChanged(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QString text = headerData(row, Qt::Vertical).toString();
    const bool pending = m_dataset->isPending(row); // the tooltip's
    // The text alone is not enough: a current row in edit state shows "I" whether pending or not,
    // but its tooltip differs.
    if (row == m_announcedRow && text == m_announcedText && pending == m_announcedPending)
        return;
    // Recorded before the signal, so that a view calling back into the model is compared with the
    // new values.
    m_announcedRow = row;
    m_announcedText = text;
    m_announcedPending = pending;
    emit headerDataChanged(Qt::Vertical, row, row);
}

int DatasetModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children. A closed dataset
    // counts as empty.
    return parent.isValid() || !m_dataset || !m_dataset->isActive() ? 0 : m_dataset->rowCount();
}

int DatasetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_dataset || !m_dataset->isActive() ? 0 : m_dataset->fieldCount();
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || !m_dataset)
        return {};
    const odbc::Value v = m_dataset->value(index.row(), index.column());
    // Given as text, not as a number, because Qt's delegate would format a number by the locale
    // and could put group separators in it. A value of neither type leaves the cell blank.
    if (const auto* i = std::get_if<qint32>(&v))
        return QString::number(*i);
    if (const auto* s = std::get_if<QString>(&v))
        return *s;
    return {};
}

// The state comes as an int because the header only forward-declares QueryDataset and cannot name
// its nested enum. Inactive and Browse share the arrow.
QString DatasetModel::indicator(int state)
{
    switch (QueryDataset::State(state)) {
    case QueryDataset::State::Edit:
        return QStringLiteral("I");
    case QueryDataset::State::Insert:
        return QStringLiteral("*");
    default:
        return QString(QChar(0x25B6)); // ▶
    }
}

QString DatasetModel::indicatorText(bool current, int state, bool pending)
{
    // A row whose change the server refused, or has not committed yet, is
    // marked: it looks saved otherwise. The row being edited shows its state.
    const bool editing = QueryDataset::State(state) == QueryDataset::State::Edit ||
                         QueryDataset::State(state) == QueryDataset::State::Insert;
    QString mark = current ? indicator(state) : QString();
    // A pending row shows "!" when it is not current, "▶!" when it is current in browse state, and
    // just "I" or "*" while being edited.
    if (pending && !(current && editing))
        mark += pendingMark();
    return mark;
}

QStringList DatasetModel::indicatorTexts()
{
    // Runs every combination through indicatorText(), so the list follows its rules: the 16 cases
    // leave 6 texts, the empty one among them. A new state must be added here too, or the column
    // may be measured too narrow for its mark.
    QStringList texts;
    for (auto state : {QueryDataset::State::Inactive, QueryDataset::State::Browse,
                       QueryDataset::State::Edit, QueryDataset::State::Insert})
        for (bool current : {false, true})
            for (bool pending : {false, true})
                texts << indicatorText(current, int(state), pending);
    texts.removeDuplicates();
    return texts;
}

QString DatasetModel::pendingMark()
{
    return QStringLiteral("!");
}

QString DatasetModel::pendingText()
{
    return QStringLiteral("Alteração não salva no banco de dados");
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!m_dataset || !m_dataset->isActive())
        return {};
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole && section >= 0 && section < m_dataset->fieldCount())
            return m_dataset->field(section)->displayLabel();
        return {};
    }
    const bool pending = m_dataset->isPending(section);
    if (role == Qt::DisplayRole)
        return indicatorText(section == m_dataset->currentRow(), int(m_dataset->state()), pending);
    // An empty value, not an empty string, for a saved row: it has nothing to tell.
    if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole ||
        role == Qt::AccessibleDescriptionRole)
        return pending ? pendingText() : QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const
{
    // Read-only: selectable, never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool DatasetModel::canFetchMore(const QModelIndex& parent) const
{
    // The hold stops only this path; calls made directly on the dataset are not affected.
    return !parent.isValid() && !m_fetchHeld && m_dataset && m_dataset->isActive() &&
           m_dataset->canFetchMore();
}

void DatasetModel::fetchMore(const QModelIndex& parent)
{
    // Checked again because a caller may not have asked first. Nothing is inserted here: new rows
    // reach the views only through the dataset's own signals, connected in setDataset().
    if (canFetchMore(parent))
        gui::guard([this] { m_dataset->fetchMore(); });
}

} // namespace dbwidgets
