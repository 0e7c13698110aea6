#pragma once

// What the tests of datasets share: writing changes through as the program
// does, and the message of a call that must fail.

#include "dataset/querydataset.h"
#include "dataset/transaction.h"

#include <QString>
#include <functional>
#include <source_location>

namespace testsupport {

// Applies and commits after each post and delete, undoes every pending change
// after each cancel.
void writeThrough(dataset::QueryDataset& dataset, dataset::Transaction& transaction);

// The message of the library error `f` throws; a test failure, at the caller's
// line, when it throws none (a call that must succeed is checked with
// EXPECT_NO_THROW instead).
QString messageOf(const std::function<void()>& f,
                  std::source_location where = std::source_location::current());

} // namespace testsupport
