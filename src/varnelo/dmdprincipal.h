#pragma once

// The program's two registers as datasets: the state table with its declared
// fields and statements, and the customer table whose fields and insert and
// update statements come from the table itself.

namespace dataset {
class QueryDataset;
}

// qryEstado: "Estado" with est_cod, est_nom and est_sgl.
void setUpEstadoDataset(dataset::QueryDataset& qryEstado);
// qryCliente: "Cliente", keyed by its primary key.
void setUpClienteDataset(dataset::QueryDataset& qryCliente);
