#include "settings/keychainstore.h"

#include "settings/error.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace settings {

namespace {

const QString service = QStringLiteral("Varnelo");

struct Outcome
{
    bool finished = false;
    QKeychain::Error error = QKeychain::NoError;
    QString reason;
    QString text;
};

// Without a message bus named in the environment, D-Bus would start one of its
// own through X11 and leave it running: with no bus there is no store.
bool messageBusKnown()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
#else
    return true;
#endif
}

// QtKeychain answers only through the event loop. A job that outlives the
// timeout is left to finish and delete itself; the loop it would report to is
// gone by then, and with it the connection.
Outcome run(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    Outcome outcome;
    if (!QCoreApplication::instance()) {
        delete job;
        return {true, QKeychain::NoBackendAvailable, QStringLiteral("sem laço de eventos"), {}};
    }
    if (!messageBusKnown()) {
        delete job;
        return {true, QKeychain::NoBackendAvailable, QStringLiteral("nenhum barramento D-Bus"), {}};
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        outcome.finished = true;
        outcome.error = done->error();
        outcome.reason = done->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome.text = read->textData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    // No clicks while we wait: the caller may be in the middle of a handler.
    if (!outcome.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!outcome.finished)
        outcome.reason =
            QStringLiteral("o chaveiro não respondeu em %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    return outcome;
}

} // namespace

KeychainStore::KeychainStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
{
}

PasswordLookup KeychainStore::find(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    const Outcome o = run(job, m_timeout);
    if (o.finished && o.error == QKeychain::NoError)
        return {PasswordLookup::Status::Found, o.text, {}};
    if (o.finished && o.error == QKeychain::EntryNotFound)
        return {PasswordLookup::Status::NotFound, {}, {}};
    return {PasswordLookup::Status::Unavailable, {}, o.reason};
}

void KeychainStore::store(const QString& key, const QString& password)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(password);
    const Outcome o = run(job, m_timeout);
    if (!o.finished || o.error != QKeychain::NoError)
        throw Error(o.reason);
}

void KeychainStore::remove(const QString& key)
{
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    const Outcome o = run(job, m_timeout);
    if (!o.finished || (o.error != QKeychain::NoError && o.error != QKeychain::EntryNotFound))
        throw Error(o.reason);
}

} // namespace settings
