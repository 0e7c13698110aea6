#pragma once

// The driver calls of one connection that wait on the server (connecting,
// executing, fetching, ending a transaction, reading the catalogue). With a
// wait host installed (core/waiting.h), each runs on a helper thread of the
// connection's own while the calling thread tells the host: once the call has
// outlasted the host's patience, the host keeps the windows painted and may
// let the user stop it. The calling thread runs nothing of the program's own
// meanwhile, so to the rest of the program every call still happens on its
// one thread, in order. Without a host, calls run on the calling thread.

#include "core/waiting.h"
#include "odbc/sqlheaders.h"

#include <functional>
#include <optional>

namespace odbc {

class Waiter
{
public:
    Waiter() = default;
    // A helper thread left idle ends; one finishing a call given up ends alone.
    ~Waiter();
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // What `call` throws reaches the caller, on whichever thread it ran.
    // `cancel`, when given, asks the server to stop the call: it runs on the
    // calling thread while the call still runs on the helper (SQLCancel may
    // be called so), and the call then fails by itself. Without it the call
    // cannot be stopped.
    //
    // `meanwhile`, when given, runs on the calling thread while the call runs
    // on the helper: work that calls no database function of this connection
    // (one made from it throws std::logic_error) and touches nothing the call
    // does. Without a helper it runs after the call. It runs whether the call
    // succeeds or fails, and what it throws reaches the caller once the call
    // has ended.
    SQLRETURN run(const std::function<SQLRETURN()>& call, const std::function<void()>& cancel = {},
                  const std::function<void()>& meanwhile = {});

    // For a call the server cannot be asked to stop (connecting, ending a
    // transaction): the user may give up waiting for it. The caller then gets
    // nullopt at once, and the call runs on to its end on the helper, which
    // hands its result to `leftOver` there; so both must own everything they
    // use. `stopping` is Abandon or Disconnect: what giving up means.
    //
    // `cancelBefore`, when given, stops the call as `cancel` does for run()
    // until the call, wherever it runs, calls cancellableNoMore(): a call
    // that reads from the server and then closes what it read, whose close
    // cannot be cancelled. Only from then on may the wait be given up, and
    // only from then on must the call own everything it uses.
    std::optional<SQLRETURN> runUnlessGivenUp(std::function<SQLRETURN()> call,
                                              std::function<void(SQLRETURN)> leftOver,
                                              core::Stopping stopping,
                                              const std::function<void()>& cancelBefore = {});
    // See runUnlessGivenUp(); anywhere else it does nothing.
    static void cancellableNoMore();

private:
    class Helper;
    std::optional<SQLRETURN> wait(const std::function<SQLRETURN()>& call,
                                  const std::function<void()>& cancel,
                                  std::function<void(SQLRETURN)> leftOver, core::Stopping stopping,
                                  const std::function<void()>& meanwhile);

    Helper* m_helper = nullptr; // made at the first call a host waits for
    bool m_inCall = false;
    // The call in progress was handed to the helper and may still run there.
    bool m_onHelper = false;
};

} // namespace odbc
