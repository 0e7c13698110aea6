#pragma once

// The driver as it is when "Cancelar" comes a moment too late: a cancel that
// reaches a statement the server has already finished. While armed, every
// SQLExecute that succeeds is followed by SQLCancel on its statement, as the
// program's own cancel would be, before the caller goes on.

#include "odbc/handles.h"

#include <QString>
#include <memory>

namespace testsupport {

// For dataset::Connection::setEnvironmentFactory.
std::shared_ptr<odbc::Environment> lateCancelEnvironment();
// How many executes from now on get the late cancel: any statement's, or
// only those of statements prepared with SQL that starts with `startingWith`
// (case aside), such as "update", the others running as usual.
void armLateCancel(int executes, const QString& startingWith = {});
// The late cancels armed and not yet delivered.
int lateCancelsLeft();

} // namespace testsupport
