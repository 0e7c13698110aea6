/*
 * Assembles the connection settings, reading the configuration first because its two names form
 * the key of the password lookup.
 */
#include "settings/programsettings.h"

#include "settings/configuration.h"
#include "settings/keychainstore.h"

namespace settings {

dataset::ConnectionSettings connectionSettings(CredentialStore& store)
{
    const Configuration c = readConfiguration();
    dataset::ConnectionSettings s;
    s.dataSourceName = c.dataSourceName.value;
    s.userName = c.userName.value;
    s.password = store.find(passwordKey(s.dataSourceName, s.userName)).password;
    return s;
}

dataset::ConnectionSettings connectionSettings()
{
    // With the default timeout, a silent keychain on Linux can delay this by 30 seconds.
    KeychainStore store;
    return connectionSettings(store);
}

} // namespace settings
