#pragma once

// What the program connects with at its first open: the data source and user
// names from the configuration, the password from the credential store. With
// no entry, or no store running, the password is empty, which leaves it to
// libpq's password file (~/.pgpass or PGPASSFILE).

#include "dataset/connectionsettings.h"
#include "settings/credentialstore.h"

namespace settings {

dataset::ConnectionSettings connectionSettings(CredentialStore& store);
// The same with the desktop's credential store.
dataset::ConnectionSettings connectionSettings();

} // namespace settings
