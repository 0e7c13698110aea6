#pragma once

// The read-only data grid: one column per field of its data source's dataset,
// an indicator column marking the current row and the dataset's state, whole
// rows selected, and the current row kept the same as the dataset's. A click
// on a column's title is told (titleClicked); the arrow on the titles shows
// the order the dataset says its select asks for.

#include <QTableView>

namespace dbwidgets {

class DataLink;
class DatasetModel;

class DBGrid : public QTableView
{
    Q_OBJECT
    Q_PROPERTY(QString dataSource READ dataSource WRITE setDataSource)
public:
    explicit DBGrid(QWidget* parent = nullptr);

    QString dataSource() const;
    void setDataSource(const QString& name);
    DataLink* link() const { return m_link; }
    DatasetModel* datasetModel() const { return m_model; }

signals:
    // A single click on the title of the field's column, while the dataset is open.
    void titleClicked(int field);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void attach();
    void showDatasetRow();
    bool inFullView(const QModelIndex& index) const;
    void fitColumns();
    void showSortOrder();
    void fillView();
    void moveBy(int rows);

    DataLink* m_link;
    DatasetModel* m_model;
    bool m_following = false; // moving the view to the dataset's row
};

} // namespace dbwidgets
