/*
 * Follows a data source by name and passes on the signals of whatever dataset it holds. A new
 * name, or a source registered under the wanted one, leads to resolve(), which watches the source;
 * bind() then swaps the dataset's connections, and runs again when the source changes its dataset.
 * Controls hear of it all through attached, recordChanged and fieldChanged.
 */
#include "dbwidgets/datalink.h"

#include "dataset/querydataset.h"
#include "dbwidgets/datasource.h"

namespace dbwidgets {

using dataset::QueryDataset;

DataLink::DataLink(QObject* control) : QObject(control)
{
    connect(&DataSourceRegistry::instance(), &DataSourceRegistry::added, this,
            [this](const QString& name, DataSource*) {
                if (name == m_dataSourceName)
                    resolve();
            });
}

void DataLink::setDataSourceName(const QString& name)
{
    m_dataSourceName = name;
    resolve();
}

void DataLink::setFieldName(const QString& name)
{
    m_fieldName = name;
    emit recordChanged();
}

void DataLink::resolve()
{
    DataSource* source = DataSource::find(m_dataSourceName);
    // The dataset is compared too: once a source is destroyed m_source is already null, yet
    // m_bound may still point to a living dataset that has to be let go.
    if (m_source == source && m_bound == (source ? source->dataset() : nullptr))
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (m_source)
        connect(m_source, &DataSource::datasetChanged, this, &DataLink::bind);
    bind();
}

void DataLink::bind()
{
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_bound = m_source ? m_source->dataset() : nullptr;
    if (QueryDataset* ds = m_bound) {
        auto changed = [this] { emit recordChanged(); };
        m_connections << connect(ds, &QueryDataset::reset, this, changed)
                      << connect(ds, &QueryDataset::stateChanged, this, changed)
                      << connect(ds, &QueryDataset::currentRowChanged, this, changed)
                      << connect(ds, &QueryDataset::rowChanged, this,
                                 [this, ds](int row) {
                                     // Changes of other rows do not concern a control that shows
                                     // the current one.
                                     if (row == ds->currentRow())
                                         emit recordChanged();
                                 })
                      << connect(ds, &QueryDataset::fieldChanged, this, &DataLink::fieldChanged);
        // Rebinding does not take this writer back, so it checks its dataset itself: after a move
        // from dataset A to B, a post of A writes nothing from this control.
        ds->addRecordWriter(this, [this, target = QPointer<QueryDataset>(ds)] {
            if (m_writer && m_bound == target)
                m_writer();
        });
    }
    // Attached goes first: the grid gives its model the new dataset on it, and needs those rows to
    // show the current one on recordChanged.
    emit attached();
    emit recordChanged();
}

QueryDataset* DataLink::dataset() const
{
    return m_bound;
}

dataset::Field* DataLink::field() const
{
    QueryDataset* ds = m_bound;
    // Looked up by name at each call, so no field pointer is kept across a close or a rebind.
    return ds && ds->isActive() && !m_fieldName.isEmpty() ? ds->findField(m_fieldName) : nullptr;
}

bool DataLink::isActive() const
{
    return m_bound && m_bound->isActive();
}

bool DataLink::isEditing() const
{
    return m_bound && m_bound->isEditing();
}

bool DataLink::edit()
{
    return m_source && m_source->edit();
}

} // namespace dbwidgets
