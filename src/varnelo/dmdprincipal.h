#pragma once

// The data module: the program's one connection and transaction, the state and
// customer datasets with the data sources the windows bind to, and the
// handlers that write every posted or deleted row through to the database at
// once (apply, then commit) and discard the pending changes of a cancelled edit.
// Each dataset asks the user when another clerk saved a row this user changes
// or deletes, and says whether a search narrows it and how it is sorted.
// The state box lists dsEstadoLista: qryEstado itself, or, while a search
// narrows qryEstado or a column's title sorts it, qryEstadoLista, every
// state the database holds in the table's order.

#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/search.h"
#include "dataset/sqlparameters.h"
#include "dataset/transaction.h"
#include "dbwidgets/datasource.h"

#include <QHash>
#include <QObject>
#include <optional>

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
    // Read only, and open only while a search narrows qryEstado or it is sorted.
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
    // Reads the list again sorted by the field (its index) on the server,
    // the key after it; the field sorted already is reversed. The search
    // shown stays, and "Localizar" and "Atualizar" keep the order.
    void ordenarEstados(int field);
    void ordenarClientes(int field);
    // "Atualizar" of the states: the rows shown, and the state box's list.
    void atualizarEstados();
    // The code proposed for the next new customer: the largest stored plus
    // one, 1 in an empty table, none once the largest is the largest an
    // integer holds. Read from the server at each call.
    std::optional<qint32> proximoCodigoCliente();
    // The read before a new name is saved: one row with the transaction's
    // id, the session's mark, the first five customers of that name as
    // listed, and how many up to six; parameters :nome and :proprio (the
    // row's own code).
    static const dataset::ParsedStatement& consultaMesmoNome(dataset::Folding folding);
    // Asked before the customer being edited is saved, when its name is new
    // to the row (a new customer, or a name changed): customers stored with
    // the same name, case and accents ignored, are listed and the user says
    // whether to save it all the same. True to save. When it finds none,
    // the save is to follow at once, in the same transaction.
    bool confirmaNomeRepetido();
    // The customer dialog's save: the question above, then the post, which
    // writes the row through. False when the user chose not to save.
    bool gravarCliente();
    // Whether the list shows only what a search found, as the dataset says.
    bool isFiltered(const dataset::QueryDataset& DataSet) const { return DataSet.isFiltered(); }

private:
    void writeThrough(dataset::QueryDataset& DataSet);
    void localizar(dataset::QueryDataset& DataSet, const QString& table,
                   const dataset::SearchColumns& columns, const QString& texto);
    void ordenar(dataset::QueryDataset& DataSet, const QString& table, int field);
    // The select of the search and the order shown; the dataset keeps both.
    void setSearch(dataset::QueryDataset& DataSet, const QString& table,
                   const std::optional<dataset::SearchFilter>& filter);
    void openSearch(dataset::QueryDataset& DataSet, const QString& table);
    void listarEstados();
    // Customers named `nome`, case and accents ignored, but `proprio`: the
    // first five as the question lists them, and how many up to six.
    struct ClientesDeMesmoNome
    {
        QStringList lines;
        int count = 0;
    };
    ClientesDeMesmoNome lerMesmoNome(const odbc::Value& nome, const odbc::Value& proprio);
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
