#include "dataset/commitoutcome.h"

namespace dataset {

Verdict judgeCommit(const ServerSession& then, const ServerSession& now, const StatusAnswer& answer)
{
    if (!then.known() || !now.known() || then.systemId != now.systemId)
        return Verdict::Unknown; // another server, or one that never said which it is
    if (now.timeline.isEmpty())
        return Verdict::Later;
    // A promoted standby counts ids on from what it replayed: ours may name
    // one of its own transactions.
    if (then.timeline != now.timeline)
        return Verdict::Unknown;
    // After a restart, an id whose commit never reached the disk may have
    // been handed out again. Ours did not commit then, so "aborted", "in
    // progress" or an id in the future are still true of it; "committed" may
    // be another transaction's.
    const bool restarted = then.serverStart != now.serverStart;
    if (answer.inFuture)
        return restarted ? Verdict::Aborted : Verdict::Unknown;
    if (!answer.status)
        return Verdict::Unknown;
    if (*answer.status == u"committed")
        return restarted ? Verdict::Unknown : Verdict::Committed;
    if (*answer.status == u"aborted")
        return Verdict::Aborted;
    if (*answer.status == u"in progress")
        return restarted ? Verdict::Aborted : Verdict::StillRunning;
    return Verdict::Unknown;
}

} // namespace dataset
