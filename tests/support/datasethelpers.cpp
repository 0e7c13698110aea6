/*
 * Wires a dataset's events so that each change is written through to the database, and captures
 * the message of an expected library error.
 */
#include "support/datasethelpers.h"

#include "core/error.h"

#include <gtest/gtest.h>

namespace testsupport {

void writeThrough(dataset::QueryDataset& dataset, dataset::Transaction& transaction)
{
    // The handler keeps a reference, so the transaction must outlive it. Updates are applied
    // first, so that the commit includes them.
    dataset.afterPost = dataset.afterDelete = [&transaction](dataset::QueryDataset& d) {
        d.applyUpdates();
        transaction.commitRetaining();
    };
    dataset.afterCancel = [](dataset::QueryDataset& d) { d.cancelUpdates(); };
}

QString messageOf(const std::function<void()>& f, std::source_location where)
{
    try {
        f();
    } catch (const core::Error& e) {
        return e.message();
    }
    ADD_FAILURE_AT(where.file_name(), int(where.line())) << "no error was thrown";
    return {};
}

} // namespace testsupport
