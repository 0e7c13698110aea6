#pragma once

// What became of a commit whose answer never came, asked of the server
// instead of guessed from the rows: the transaction's id is read before the
// commit, the server and the session are known from the connect, and the
// next session asks txid_status(). Pure decisions, tested without a server.

#include <QString>
#include <optional>

namespace dataset {

// Which server, which run of it and which session a connection talks to,
// read once at each connect.
struct ServerSession
{
    QString systemId;     // pg_control_system(): shared by a primary and its standbys
    QString timeline;     // changes when a standby is promoted; empty on a standby
    QString serverStart;  // pg_postmaster_start_time(), in microseconds: changes at a restart
    QString pid;          // pg_backend_pid()
    QString backendStart; // with the pid, names this session alone (pids are reused)
    QString encoding;     // server_encoding
    // A value of this session's own, set at connect as a setting of the
    // session: a server connection that a pooler handed to another client
    // since, or one that is not this session's, does not hold it.
    QString mark;

    bool known() const { return !systemId.isEmpty(); }
    // The same server, in the same run, still taking writes on the same timeline.
    bool sameRunAs(const ServerSession& other) const
    {
        return known() && systemId == other.systemId && serverStart == other.serverStart &&
               !timeline.isEmpty() && timeline == other.timeline;
    }
};

enum class CommitOutcome
{
    Committed,
    Aborted,
    Unknown, // the server cannot tell: never guessed
};

// What txid_status() said, asked on `now`, of a transaction run on `then`.
struct StatusAnswer
{
    std::optional<QString> status; // "committed", "aborted", "in progress"; null when too old
    bool inFuture = false;         // the server refused: the id is in its future
};

enum class Verdict
{
    Committed,
    Aborted,
    StillRunning, // the old session lives on: end it, then ask again
    Unknown,
    Later, // a standby: ask again once connected to a primary
};

Verdict judgeCommit(const ServerSession& then, const ServerSession& now,
                    const StatusAnswer& answer);

} // namespace dataset
