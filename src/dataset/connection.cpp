#include "dataset/connection.h"

#include "dataset/error.h"
#include "dataset/querydataset.h"
#include "dataset/transaction.h"
#include "odbc/error.h"
#include "odbc/handles.h"
#include "odbc/statement.h"

#include <exception>
#include <utility>

namespace dataset {

Connection::Connection(QString name)
    : m_name(std::move(name)), m_environmentFactory(&odbc::Environment::shared)
{
}

Connection::~Connection()
{
    try {
        close();
    } catch (const core::Error&) {
        // Nothing left to report to at destruction.
    }
    for (QueryDataset* dataset : QList(m_datasets))
        dataset->setConnection(nullptr);
    if (m_transaction)
        m_transaction->setConnection(nullptr);
}

void Connection::setEnvironmentFactory(std::shared_ptr<odbc::Environment> (*factory)())
{
    m_environmentFactory = factory;
}

Connection::State Connection::state() const
{
    if (m_state == State::Open && m_handle && m_handle->isBroken())
        return State::Lost;
    return m_state;
}

void Connection::open()
{
    switch (state()) {
    case State::Open:
        return;
    case State::Lost:
        reconnect();
        break;
    case State::Closed:
        if (auto source = std::exchange(m_settingsSource, {}))
            m_settings = source();
        m_handle = std::make_unique<odbc::Connection>(m_environmentFactory());
        connectHandle();
        m_state = State::Open;
        break;
    }
    if (resolve() == CommitOutcome::Committed && m_onEarlierCommitStored)
        m_onEarlierCommitStored();
}

void Connection::connectHandle()
{
    m_prepared.clear();
    m_session = {};
    m_fetchedText = odbc::TextEncoding::Utf16;
    m_transactionId.clear();
    m_handle->connect(m_settings.connectionString(), m_settings.shownConnectionString());
    // The mark readSession() sets must outlive any rollback: it is set
    // outside a transaction (a handle connected again keeps its manual
    // commit; the transaction, ended, turns it off again when it starts).
    m_handle->setAutocommit(true);
    readSession();
    // After the connect, which set the driver's idea of the locale: the
    // encoding comes with the session's own round trip.
    m_fetchedText = odbc::fetchedTextEncoding(m_session.encoding, odbc::clientCharsetIsUtf8());
}

void Connection::readSession()
{
    // One round trip names the server (a standby shares the primary's
    // system id but not, once promoted, its timeline), its run and this
    // session. Times are whole microseconds, so that they compare as text.
    // Written as VALUES and not prepared, which the driver sends as it is,
    // in one round trip: a SELECT would take a cursor, and a second round
    // trip to close it.
    static const QString sql =
        QStringLiteral("values ((select system_identifier::text from pg_control_system()), "
                       "case when pg_is_in_recovery() then '' "
                       "else substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8) end, "
                       "(extract(epoch from pg_postmaster_start_time()) * 1000000)::bigint::text, "
                       "pg_backend_pid()::text, "
                       "(select (extract(epoch from backend_start) * 1000000)::bigint::text "
                       "from pg_stat_activity where pid = pg_backend_pid()), "
                       "current_setting('server_encoding'), "
                       "set_config('application_name', set_config('varnelo.sessao', "
                       "'Varnelo ' || gen_random_uuid()::text, false), false))");
    odbc::Statement s(*m_handle);
    try {
        s.executeDirect(sql);
        if (s.fetch()) {
            auto text = [&](int column) {
                const odbc::Value v = s.text(column);
                return odbc::isNull(v) ? QString() : std::get<QString>(v);
            };
            m_session = {text(1), text(2), text(3), text(4), text(5), text(6), text(7)};
        }
        s.closeCursor();
    } catch (const odbc::Error&) {
        // A server that will not say: every lost answer stays unknown. A
        // broken session is found by what comes next.
        m_session = {};
    }
}

void Connection::reconnect()
{
    // The server ended the session: its transaction, cursors and prepared
    // statements are gone, and what was applied in it is pending again.
    for (TransactionParticipant* p : participants())
        p->sessionLost();
    if (m_transaction)
        m_transaction->end(false);
    m_prepared.clear(); // before the disconnect, which frees their handles
    try {
        m_handle->disconnect();
    } catch (const odbc::Error&) {
        // Broken already.
    }
    const ServerSession old = m_session;
    connectHandle();
    // The old session may live on, unaware (a link that died, a connection
    // given up), holding its transaction and its locks: it is ended first.
    endOwnSession(*m_handle, m_session, old);
}

void confirmSession(const QString& expected, const odbc::Value& read)
{
    if (expected.isEmpty())
        return; // a server that did not say at connect: nothing to compare
    if (const auto* mark = std::get_if<QString>(&read); mark && *mark == expected)
        return;
    throw Error(QString::fromUtf8(
        "O servidor de conexões (pooler) entre o programa e o banco de dados não está em modo "
        "de sessão: esta transação chegou a outra conexão do servidor, que não é a deste "
        "programa. Nada foi enviado; a alteração continua pendente. Configure o pooler com "
        "pool_mode = session."));
}

void Connection::confirmSession()
{
    odbc::Value mark;
    {
        odbc::Statement s(handle());
        s.executeDirect(QStringLiteral("values (%1)").arg(sessionColumn()));
        if (s.fetch())
            mark = s.text(1);
        s.closeCursor();
    }
    dataset::confirmSession(m_session.mark, mark);
}

bool lostSessionObject(const QString& sqlState)
{
    // 26000: a prepared statement the server does not know; 34000: a cursor.
    return sqlState == u"26000" || sqlState == u"34000";
}

bool endOwnSession(odbc::Connection& handle, const ServerSession& now, const ServerSession& old)
{
    if (!old.known() || old.systemId != now.systemId || old.serverStart != now.serverStart ||
        old.pid.isEmpty() || old.backendStart.isEmpty() || old.mark.isEmpty() || old.pid == now.pid)
        return false;
    odbc::Statement s(handle);
    bool ended = false;
    try {
        s.execute(
            QStringLiteral(
                "select pg_terminate_backend(pid, 5000)::integer::text from pg_stat_activity "
                "where pid = ?::integer and "
                "(extract(epoch from backend_start) * 1000000)::bigint = "
                "?::bigint and application_name = ?"),
            {{odbc::Value(old.pid)}, {odbc::Value(old.backendStart)}, {odbc::Value(old.mark)}});
        while (s.fetch())
            ended = s.text(1) == odbc::Value(QStringLiteral("1"));
        s.closeCursor();
    } catch (const odbc::Error&) {
        // Not ended: what it holds is waited for as any other session's.
    }
    return ended;
}

StatusAnswer Connection::askStatus(const QString& transactionId)
{
    odbc::Statement s(*m_handle);
    StatusAnswer answer;
    try {
        s.execute(QStringLiteral("select txid_status(?::bigint)"), {{odbc::Value(transactionId)}});
        if (s.fetch()) {
            const odbc::Value v = s.text(1);
            if (!odbc::isNull(v))
                answer.status = std::get<QString>(v);
        }
        s.closeCursor();
    } catch (const odbc::Error& e) {
        if (e.sqlState() != u"22023")
            throw;
        answer.inFuture = true;
    }
    return answer;
}

std::optional<CommitOutcome> Connection::resolve()
{
    if (!m_unresolved)
        return std::nullopt;
    Verdict verdict = Verdict::Unknown;
    if (!m_unresolved->transactionId.isEmpty()) {
        verdict =
            judgeCommit(m_unresolved->session, m_session, askStatus(m_unresolved->transactionId));
        if (verdict == Verdict::StillRunning) {
            endOwnSession(*m_handle, m_session, m_unresolved->session);
            verdict = judgeCommit(m_unresolved->session, m_session,
                                  askStatus(m_unresolved->transactionId));
        }
    }
    if (verdict == Verdict::Later || verdict == Verdict::StillRunning)
        return std::nullopt; // asked again at the next connect
    m_unresolved.reset();
    const CommitOutcome outcome = verdict == Verdict::Committed ? CommitOutcome::Committed
                                  : verdict == Verdict::Aborted ? CommitOutcome::Aborted
                                                                : CommitOutcome::Unknown;
    for (TransactionParticipant* p : participants())
        p->outcomeLearned(outcome);
    return outcome;
}

void Connection::commitAnswerLost()
{
    m_unresolved = Unresolved{m_transactionId, m_session};
    m_transactionId.clear();
}

std::optional<CommitOutcome> Connection::settleLostCommit()
{
    if (!m_unresolved || m_state != State::Open)
        return std::nullopt;
    try {
        if (state() == State::Lost)
            reconnect();
        return resolve();
    } catch (const core::Error&) {
        // No session now (the server down, the link dead, the wait given
        // up): the next connect ends the old one and asks.
        return std::nullopt;
    }
}

void Connection::close()
{
    if (m_state == State::Closed)
        return;
    // A lost connection has nothing left to roll back or disconnect: the
    // server ended the transaction with the session.
    for (QueryDataset* dataset : QList(m_datasets))
        dataset->close();
    const bool healthy = state() == State::Open;
    std::exception_ptr failure;
    if (m_transaction) {
        try {
            m_transaction->end(healthy);
        } catch (const odbc::Error&) {
            // A session found dead only now has nothing to roll back either.
            if (!m_handle->isBroken())
                failure = std::current_exception();
        }
    }
    m_state = State::Closed;
    m_prepared.clear();
    std::unique_ptr<odbc::Connection> handle = std::move(m_handle);
    if (handle) {
        try {
            handle->disconnect();
        } catch (const odbc::Error&) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Connection::attach(QueryDataset* dataset)
{
    if (!m_datasets.contains(dataset))
        m_datasets.append(dataset);
}

void Connection::detach(QueryDataset* dataset)
{
    m_datasets.removeAll(dataset);
}

QList<TransactionParticipant*> Connection::participants() const
{
    QList<TransactionParticipant*> all;
    for (QueryDataset* dataset : m_datasets)
        all.append(dataset);
    return all;
}

odbc::Statement& Connection::prepared(const QString& sql)
{
    return m_prepared.get(handle(), sql);
}

odbc::Connection& Connection::handle()
{
    if (m_state == State::Closed || !m_handle)
        throw Error(QStringLiteral("Database connect failed, the connection is not open."));
    return *m_handle;
}

QString Connection::serverEncoding()
{
    open(); // a session found lost is made again first
    if (m_session.encoding.isEmpty()) {
        odbc::Statement s(handle());
        s.execute(QStringLiteral("select current_setting('server_encoding')"));
        const odbc::Value encoding = s.fetch() ? s.text(1) : odbc::Value();
        s.closeCursor();
        if (!odbc::isNull(encoding))
            m_session.encoding = std::get<QString>(encoding);
    }
    return m_session.encoding;
}

bool Connection::countsBytes()
{
    return serverEncoding() == u"SQL_ASCII";
}

} // namespace dataset
