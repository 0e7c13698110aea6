#pragma once

// The data module: the program's one connection and transaction, the state and
// customer datasets with the data sources the windows bind to, and the
// handlers that write every posted or deleted row through to the database at
// once (apply, then commit) and discard the pending changes of a cancelled edit.
// Each dataset asks the user when another clerk saved a row this user changes
// or deletes, and says whether a search narrows it. The state box lists
// dsEstadoLista: qryEstado itself, or, while a search narrows qryEstado,
// qryEstadoLista, every state the database holds.

#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/search.h"
#include "dataset/transaction.h"
#include "dbwidgets/datasource.h"

#include <QObject>

class TdmlPrincipal : public QObject
{
    Q_OBJECT
public:
    explicit TdmlPrincipal(QObject* parent = nullptr);
    ~TdmlPrincipal() override;

    dbwidgets::DataSource dsCliente{QStringLiteral("dmlPrincipal.dsCliente")};
    dbwidgets::DataSource dsEstado{QStringLiteral("dmlPrincipal.dsEstado")};
    dbwidgets::DataSource dsEstadoLista{QStringLiteral("dmlPrincipal.dsEstadoLista")};
    dataset::Connection pqcODBCVarnelo{QStringLiteral("pqcODBCVarnelo")};
    dataset::QueryDataset qryEstado{QStringLiteral("qryEstado")};
    dataset::QueryDataset qryCliente{QStringLiteral("qryCliente")};
    // Read only, and open only while a search narrows qryEstado.
    dataset::QueryDataset qryEstadoLista{QStringLiteral("qryEstadoLista")};
    dataset::Field* qryEstadoest_cod = nullptr;
    dataset::Field* qryEstadoest_nom = nullptr;
    dataset::Field* qryEstadoest_sgl = nullptr;
    dataset::Transaction trsGeral;

    void DataModuleCreate() {}
    void qryClienteAfterCancel(dataset::QueryDataset& DataSet);
    void qryClienteAfterDelete(dataset::QueryDataset& DataSet);
    void qryClienteAfterPost(dataset::QueryDataset& DataSet);
    void qryEstadoAfterCancel(dataset::QueryDataset& DataSet);
    void qryEstadoAfterDelete(dataset::QueryDataset& DataSet);
    void qryEstadoAfterPost(dataset::QueryDataset& DataSet);

    // Lists only the states or customers that match what the user typed in
    // the list's search box, read from the server at once; an empty text
    // lists every row again. "Atualizar" reads the same rows again.
    void localizarEstados(const QString& texto);
    void localizarClientes(const QString& texto);
    // "Atualizar" of the states: the rows shown, and the state box's list.
    void atualizarEstados();
    // Whether the list shows only what a search found, as the dataset says.
    bool isFiltered(const dataset::QueryDataset& DataSet) const { return DataSet.isFiltered(); }

private:
    void writeThrough(dataset::QueryDataset& DataSet);
    void localizar(dataset::QueryDataset& DataSet, const QString& table,
                   const dataset::SearchColumns& columns, const QString& texto);
    void openSearch(dataset::QueryDataset& DataSet, const QString& table);
    void listarEstados();
};

extern TdmlPrincipal* dmlPrincipal;

// Asked before a search reads a list again, which drops the changes the server
// refused ("!"): only the user may let them go. True to go on.
bool confirmaDescartarPendentes(const dataset::QueryDataset& DataSet);

// Where "Localizar" looks: a state by its code, name and sigla; a customer by
// its code, name, street, neighbourhood, city and CEP.
dataset::SearchColumns colunasLocalizarEstados();
dataset::SearchColumns colunasLocalizarClientes();

// qryEstado: "Estado" with est_cod, est_nom and est_sgl.
void setUpEstadoDataset(dataset::QueryDataset& qryEstado);
// qryCliente: "Cliente", keyed by its primary key.
void setUpClienteDataset(dataset::QueryDataset& qryCliente);
