#pragma once

// A Qt table model over a dataset: one column per field, one row per cached
// row, rows fetched from the dataset only as a view asks for them. The
// vertical header is the indicator column: it marks the current row with the
// dataset's state, and rows whose change is not in the database yet with
// a mark of their own.

#include <QAbstractTableModel>
#include <QPointer>

namespace dataset {
class QueryDataset;
}

namespace dbwidgets {

class DatasetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit DatasetModel(QObject* parent = nullptr);

    void setDataset(dataset::QueryDataset* dataset);
    dataset::QueryDataset* dataset() const { return m_dataset; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // While held, the view reads no more rows by itself (reaching the bottom
    // of what is listed); the dataset still reads whatever it is asked for.
    void holdFetching(bool held) { m_fetchHeld = held; }

    // The indicator's text for a state: browse, edit, insert.
    static QString indicator(int state);
    // What the indicator column shows for a row: the state's mark on the
    // current row, and the mark of a change not in the database yet.
    static QString indicatorText(bool current, int state, bool pending);
    // Every text the indicator column can show, for its one width.
    static QStringList indicatorTexts();
    // The mark of a row whose change is not in the database yet, and what its
    // tooltip and accessible text say.
    static QString pendingMark();
    static QString pendingText();

private:
    // Tells the views of a change of `row`'s indicator, unless it shows what
    // it showed when they were last told of it: a save changes the state and
    // the pending mark of one row, each with its signal, and every header
    // change costs the views a layout.
    void indicatorChanged(int row);
    void forgetIndicator() { m_announcedRow = -1; }

    QPointer<dataset::QueryDataset> m_dataset;
    int m_announcedRow = -1; // the row the views were last told of, and what it showed
    QString m_announcedText;
    bool m_announcedPending = false;
    QList<QMetaObject::Connection> m_connections;
    int m_indicatorRow = -1;
    bool m_fetchHeld = false;
};

} // namespace dbwidgets
