#pragma once

// Where the password is kept: a credential store, under a key made of the data
// source and user names. No password is ever written anywhere else.

#include <QString>

namespace settings {

// "user@source": an ODBC data source name cannot hold "@", so no two pairs
// share a key.
QString passwordKey(const QString& dataSourceName, const QString& userName);

struct PasswordLookup
{
    enum class Status
    {
        Found,
        NotFound,
        Unavailable
    };

    Status status = Status::NotFound;
    QString password; // empty unless found
    QString reason;   // why the store could not be asked
};

class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    virtual PasswordLookup find(const QString& key) = 0;
    // Both throw Error with the store's reason; removing what is not there is
    // no failure.
    virtual void store(const QString& key, const QString& password) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace settings
