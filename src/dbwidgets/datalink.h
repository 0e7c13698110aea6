#pragma once

// A control's tie to a data source and a field of its dataset, both named, so
// a .ui file can set them and the names resolve whenever the source appears.
// The link turns the dataset's signals into what a control needs to know.

#include "dataset/querydataset.h"
#include "dbwidgets/datasource.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>

namespace dbwidgets {

class DataLink : public QObject
{
    Q_OBJECT
public:
    explicit DataLink(QObject* control);

    QString dataSourceName() const { return m_dataSourceName; }
    void setDataSourceName(const QString& name);
    QString fieldName() const { return m_fieldName; }
    void setFieldName(const QString& name);

    DataSource* dataSource() const { return m_source; }
    dataset::QueryDataset* dataset() const;
    // The named field of the open dataset, or null.
    dataset::Field* field() const;
    bool isActive() const;
    bool isEditing() const;
    // Puts the dataset into edit state through the data source (automatic edit).
    bool edit();

    // Asked before each post of the dataset to write the control's text.
    void setRecordWriter(std::function<void()> write) { m_writer = std::move(write); }

signals:
    // The dataset opened or closed, or its current row or state changed.
    void recordChanged();
    // A field of the current row changed while editing.
    void fieldChanged(int field);
    // The attached dataset itself changed (the source appeared or was rebound).
    void attached();

private:
    void resolve();
    void bind();

    QString m_dataSourceName;
    QString m_fieldName;
    QPointer<DataSource> m_source;
    QPointer<dataset::QueryDataset> m_bound;
    QList<QMetaObject::Connection> m_connections;
    std::function<void()> m_writer;
};

} // namespace dbwidgets
