#pragma once

// The two registers' datasets, set up as the program's data module sets
// them up, on one connection and its transaction: the fixture of every suite
// that drives datasets without the program's windows. A test that wants them
// written through as the program does it says so with writeThrough().

#include "dataset/connection.h"
#include "dataset/querydataset.h"
#include "dataset/transaction.h"
#include "support/datasethelpers.h"
#include "support/testdatabase.h"
#include "varnelo/dmdprincipal.h"

namespace testsupport {

struct RegisterDatasets
{
    RegisterDatasets()
    {
        // Logged in as a clerk; the password comes from the test database's
        // password file.
        connection.settings().userName = clerkRole;
        setUpEstadoDataset(qryEstado);
        setUpClienteDataset(qryCliente);
        qryEstado.setConnection(&connection);
        qryCliente.setConnection(&connection);
    }
    void writeThroughBoth()
    {
        writeThrough(qryEstado, transaction);
        writeThrough(qryCliente, transaction);
    }

    dataset::Connection connection;
    dataset::Transaction transaction{&connection};
    dataset::QueryDataset qryEstado{"qryEstado"};
    dataset::QueryDataset qryCliente{"qryCliente"};
};

} // namespace testsupport
