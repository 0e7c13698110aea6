#pragma once

// The desktop's credential store: the Secret Service through QtKeychain on
// Linux (keychainstore.cpp), the Windows Credential Manager on Windows
// (keychainstore_win.cpp). It never falls back to a file.

#include "settings/credentialstore.h"

#include <chrono>

namespace settings {

class KeychainStore : public CredentialStore
{
public:
    // A store that does not answer within the timeout counts as not running
    // (the Credential Manager always answers at once).
    explicit KeychainStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    PasswordLookup find(const QString& key) override;
    void store(const QString& key, const QString& password) override;
    void remove(const QString& key) override;

private:
    [[maybe_unused]] std::chrono::milliseconds m_timeout;
};

} // namespace settings
