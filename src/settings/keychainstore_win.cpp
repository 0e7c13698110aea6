#include "settings/error.h"
#include "settings/keychainstore.h"

#include <windows.h>
// wincred.h uses the types windows.h declares.
#include <wincred.h>

namespace settings {

namespace {

// One generic credential per key, named so that the Credential Manager's list
// says whose it is: "Varnelo:user@source".
std::wstring targetName(const QString& key)
{
    return (QStringLiteral("Varnelo:") + key).toStdWString();
}

QString lastError()
{
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    if (message.isEmpty())
        message = QStringLiteral("erro %1").arg(code);
    return QStringLiteral("Gerenciador de Credenciais do Windows: %1").arg(message);
}

} // namespace

// The Credential Manager answers at once: there is nothing to wait for.
KeychainStore::KeychainStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
{
}

PasswordLookup KeychainStore::find(const QString& key)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(targetName(key).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        if (GetLastError() == ERROR_NOT_FOUND)
            return {PasswordLookup::Status::NotFound, {}, {}};
        return {PasswordLookup::Status::Unavailable, {}, lastError()};
    }
    // The secret is kept as UTF-16, as Windows' own tools keep theirs.
    const QString password =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(found->CredentialBlob),
                           found->CredentialBlobSize / sizeof(char16_t));
    SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    CredFree(found);
    return {PasswordLookup::Status::Found, password, {}};
}

void KeychainStore::store(const QString& key, const QString& password)
{
    std::wstring target = targetName(key);
    std::wstring user = key.section(QLatin1Char('@'), 0, 0).toStdWString();
    std::u16string secret = password.toStdU16String();
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * sizeof(char16_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    // Kept for this user on this machine, not roamed to others.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool written = CredWriteW(&credential, 0);
    const QString reason = written ? QString() : lastError();
    SecureZeroMemory(secret.data(), secret.size() * sizeof(char16_t));
    if (!written)
        throw Error(reason);
}

void KeychainStore::remove(const QString& key)
{
    if (!CredDeleteW(targetName(key).c_str(), CRED_TYPE_GENERIC, 0) &&
        GetLastError() != ERROR_NOT_FOUND)
        throw Error(lastError());
}

} // namespace settings
