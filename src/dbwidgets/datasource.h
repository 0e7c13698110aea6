#pragma once

// The binding point between one dataset and the controls that show it. A data
// source is known by a name such as "dmlPrincipal.dsEstado"; a control may
// name it before it exists and is attached the moment it appears.

#include <QObject>
#include <QPointer>
#include <QString>

namespace dataset {
class QueryDataset;
}

namespace dbwidgets {

class DataSource : public QObject
{
    Q_OBJECT
public:
    // Registered under `fullName` for as long as it lives.
    explicit DataSource(const QString& fullName, QObject* parent = nullptr);
    ~DataSource() override;

    void setDataset(dataset::QueryDataset* dataset);
    dataset::QueryDataset* dataset() const { return m_dataset; }

    // Controls that start changing a row in browse state put the dataset into
    // edit state when this is on (the default).
    bool autoEdit() const { return m_autoEdit; }
    void setAutoEdit(bool on) { m_autoEdit = on; }

    // Puts the dataset into edit state if allowed; true when it is editing.
    bool edit();

    static DataSource* find(const QString& fullName);

signals:
    void datasetChanged();

private:
    QString m_fullName;
    QPointer<dataset::QueryDataset> m_dataset;
    bool m_autoEdit = true;
};

// Tells when a data source of a given name comes and goes.
class DataSourceRegistry : public QObject
{
    Q_OBJECT
public:
    static DataSourceRegistry& instance();

signals:
    void added(const QString& fullName, DataSource* source);
};

} // namespace dbwidgets
