#pragma once

// The desktop's credential store through QtKeychain: the Secret Service on
// Linux, the Credential Manager on Windows. It never falls back to a file.

#include "settings/credentialstore.h"

#include <chrono>

namespace settings {

class KeychainStore : public CredentialStore
{
public:
    // A store that does not answer within the timeout counts as not running.
    explicit KeychainStore(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    PasswordLookup find(const QString& key) override;
    void store(const QString& key, const QString& password) override;
    void remove(const QString& key) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace settings
