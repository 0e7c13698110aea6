/*
 * Keeps a table of living data sources by full name and announces each new one, so that links can
 * find a source created after them.
 */
#include "dbwidgets/datasource.h"

#include "dataset/querydataset.h"

#include <QHash>

namespace dbwidgets {

namespace {
QHash<QString, DataSource*>& sources()
{
    static QHash<QString, DataSource*> s;
    return s;
}
} // namespace

DataSourceRegistry& DataSourceRegistry::instance()
{
    static DataSourceRegistry registry;
    return registry;
}

DataSource::DataSource(const QString& fullName, QObject* parent)
    : QObject(parent), m_fullName(fullName)
{
    // The part after the last dot: "dmlPrincipal.dsEstado" becomes "dsEstado".
    setObjectName(fullName.section(u'.', -1));
    // Must precede the signal, as links answer it by calling find().
    sources().insert(fullName, this);
    emit DataSourceRegistry::instance().added(fullName, this);
}

DataSource::~DataSource()
{
    // A later source of the same name has taken over the entry, which must then stay.
    if (sources().value(m_fullName) == this)
        sources().remove(m_fullName);
}

DataSource* DataSource::find(const QString& fullName)
{
    return sources().value(fullName);
}

void DataSource::setDataset(dataset::QueryDataset* dataset)
{
    m_dataset = dataset;
    emit datasetChanged();
}

bool DataSource::edit()
{
    if (!m_dataset)
        return false;
    // Only a browsing dataset is switched; one already in edit or insert state goes on as it is.
    if (m_autoEdit && m_dataset->state() == dataset::QueryDataset::State::Browse)
        m_dataset->edit();
    return m_dataset->isEditing();
}

} // namespace dbwidgets
