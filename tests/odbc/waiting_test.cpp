/*
 * Runs database calls through a Waiter, on a helper thread while the calling thread waits and
 * reports to an installed host. Each test hands the waiter a lambda in place of a driver call, and
 * TestHost counts the reports and lets the test act from inside the wait. A job shorter than the
 * host's patience ends unreported; a longer one brings callWaits turn after turn until it ends.
 * Installing a null host makes calls run on the caller's own thread instead. The tests follow
 * results, exceptions, refusals, stops and given-up calls back to the caller.
 */
#include "odbc/waiting.h"
#include "support/waithost.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>

using namespace odbc;
using namespace std::chrono_literals;

namespace {

// Compared with the whole what() of the std::logic_error, so a new wording in the waiter must be
// repeated here.
const std::string kRefusal = "A database call was made while another one is still running.";

// A host that is told of every call, and lets a test act on a call that waits.
class TestHost final : public core::WaitHost
{
public:
    // The answer to callBegins: how long a call may run before callWaits is used. With 60'000ms a
    // short job ends untold; with 0ms it is told at once.
    std::chrono::milliseconds patience = 20ms;
    // Run on every turn of the wait, so possibly many times in one call. Empty means the host only
    // waits.
    std::function<void(core::WaitingCall&)> waits;
    int begun = 0, told = 0, ended = 0;
    // Atomic, so that wake() may come from a thread other than the one that checks the count.
    std::atomic<int> woken = 0;

    // For tests that run several cases on one fixture. Counts left over would break checks such as
    // begun == 1, and an old `waits` would refer to locals of a loop turn that is over.
    void reset()
    {
        patience = 20ms;
        waits = nullptr;
        begun = told = ended = woken = 0;
    }

    std::chrono::steady_clock::duration callBegins() override
    {
        ++begun;
        return patience;
    }
    void callWaits(core::WaitingCall& call) override
    {
        ++told;
        // An exception from `waits` is not caught here: it skips the sleep and goes on into the
        // waiter, which the refusal test relies on.
        if (waits)
            waits(call);
        // Without the pause the wait would spin. A job of 150 ms with a patience of 20 ms gives at
        // most about 65 turns.
        std::this_thread::sleep_for(2ms); // a turn of the program's events
    }
    void callEnded() override { ++ended; }
    void wake() override { ++woken; }
    bool readProgress(int, bool) override { return true; }
    void whenIdle(std::function<void()> work) override { work(); }
};

// The order of the members matters: they are destroyed from the last to the first, so the waiter
// goes before the installation, and the installation before the host it points to.
class WaitingTest : public ::testing::Test
{
protected:
    TestHost host;
    testsupport::InstalledHost installed{&host};
    Waiter waiter;
};

// Every job here throws, and run() must throw the same on the calling thread. The 150 ms job
// outlasts a patience of 20 ms, so the host is told; the job without a sleep ends long before 60
// seconds, so it is not.
TEST_F(WaitingTest, WhatTheCallThrowsReachesTheCallerAndTheHostHearsOfEveryCall)
{
    const struct
    {
        const char* name;
        std::chrono::milliseconds patience;
        int jobMs;
        bool told;
    } cases[] = {
        {"before the host is told", 60'000ms, 0, false},
        {"after the host is told", 20ms, 150, true},
        {"told at once", 0ms, 50, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        host.patience = c.patience;
        // Written on the helper without an atomic: it is read only after run() has ended, when the
        // job is over.
        std::thread::id ranOn;
        try {
            waiter.run([&]() -> SQLRETURN {
                ranOn = std::this_thread::get_id();
                std::this_thread::sleep_for(std::chrono::milliseconds(c.jobMs));
                throw std::runtime_error("the driver wrapper failed");
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "the driver wrapper failed");
        }
        // Only none or some is checked, because the number of turns depends on timing.
        EXPECT_EQ(host.told > 0, c.told);
        EXPECT_EQ(host.begun, 1);
        EXPECT_EQ(host.ended, 1);
        // On the helper, so that the program can paint while it waits.
        EXPECT_NE(ranOn, std::this_thread::get_id());
        // Woken only while it delivers events: before, the helper's end
        // reaches the waiting caller without the event loop.
        EXPECT_EQ(host.woken, c.told ? 1 : 0);

        // The helper is free for the next call, and its result is not the failure's.
        EXPECT_EQ(waiter.run([] { return SQL_SUCCESS_WITH_INFO; }), SQL_SUCCESS_WITH_INFO);
        // One end for the call that threw and one for the call just made; the host was not reset
        // in between.
        EXPECT_EQ(host.ended, 2);
    }
}

// The null host takes the place of the fixture's for the rest of the test, so the fixture's host
// counts nothing.
TEST_F(WaitingTest, WithoutAHostCallsRunHere)
{
    testsupport::InstalledHost none(nullptr);
    std::thread::id ranOn;
    EXPECT_EQ(waiter.run([&] {
        ranOn = std::this_thread::get_id();
        return SQL_NO_DATA;
    }),
              SQL_NO_DATA);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(host.begun, 0);
}

// The host told while the helper runs a call may not call the database on
// that connection: two threads would be in the driver on it.
TEST_F(WaitingTest, ACallFromTheWaitIsRefusedAndTheWaitedCallStillEndsFirst)
{
    std::string refusal;
    // Neither job returns SQL_ERROR, so finding it still here shows that the nested run() gave no
    // result.
    SQLRETURN nested = SQL_ERROR;
    bool done = false;
    // Catches the refusal, so the outer wait goes on undisturbed. Each turn tries again, and the
    // last message is kept.
    host.waits = [&](core::WaitingCall&) {
        try {
            nested = waiter.run([] { return SQL_NO_DATA; });
        } catch (const std::logic_error& e) {
            refusal = e.what();
        }
    };
    EXPECT_EQ(waiter.run([&] {
        // Longer than the patience of 20 ms; a quicker job would end before the host could try its
        // nested call.
        std::this_thread::sleep_for(150ms);
        done = true;
        return SQL_SUCCESS_WITH_INFO;
    }),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(refusal, kRefusal);
    EXPECT_EQ(nested, SQL_ERROR);

    // A refusal the host lets through ends the call once it is done: the
    // call uses what its caller holds.
    done = false;
    // Here the refusal leaves the lambda and callWaits, and so has to come out of the outer run().
    host.waits = [&](core::WaitingCall&) { waiter.run([] { return SQL_SUCCESS; }); };
    try {
        waiter.run([&] {
            std::this_thread::sleep_for(150ms);
            done = true;
            return SQL_SUCCESS;
        });
        ADD_FAILURE() << "the refusal was lost";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(e.what(), kRefusal);
        // Set only after the job's sleep of 150 ms. Had the exception come out at the first turn,
        // about 20 ms in, this would still be false.
        EXPECT_TRUE(done);
    }
    // Otherwise a slow start of the next call could set off another refusal. That call shows that
    // the waiter can be used again.
    host.waits = nullptr;
    EXPECT_EQ(waiter.run([] { return SQL_SUCCESS; }), SQL_SUCCESS);
}

// The second argument of run() is the way to cancel the call. With one, call.stopping() is Cancel;
// with an empty one it is None, and stop() leaves the call to finish with its own result.
TEST_F(WaitingTest, WhileACallWaitsTheHostIsToldHowItCanBeStoppedAndMayStopIt)
{
    const struct
    {
        const char* name;
        int jobMs; // unless cancelled
        bool cancellable;
        bool stop; // the host stops the call when first told it waits
        bool told;
        bool cancelled;
    } cases[] = {
        {"a quick call", 0, true, true, false, false},
        {"a slow call waited out", 300, true, false, true, false},
        {"a slow call cancelled", 60'000, true, true, true, true},
        {"a slow call that cannot be stopped", 300, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        // Stays empty when the host is not told, so it is checked only in the cases that expect a
        // report.
        std::optional<core::Stopping> stopping;
        // Asks for the stop on every turn until the call has ended, not just on the first. That is
        // what gives the check for a single cancel its meaning.
        host.waits = [&](core::WaitingCall& call) {
            stopping = call.stopping();
            if (c.stop)
                call.stop();
        };
        // Set on the waiting thread and read by the job on the helper, hence atomic.
        std::atomic<bool> cancelled = false;
        std::atomic<int> cancels = 0;
        std::thread::id cancelledOn;
        auto cancel = [&] {
            cancelledOn = std::this_thread::get_id();
            ++cancels;
            cancelled = true;
        };
        const auto start = std::chrono::steady_clock::now();
        const SQLRETURN rc = waiter.run(
            [&] {
                // Ends at the time limit or at the cancel, whichever is first. With jobMs 0 the
                // loop is not entered; with 60'000 only the cancel ends it in reasonable time.
                while (!cancelled && std::chrono::steady_clock::now() - start <
                                         std::chrono::milliseconds(c.jobMs))
                    std::this_thread::sleep_for(2ms);
                return cancelled ? SQL_ERROR : SQL_SUCCESS;
            },
            c.cancellable ? std::function<void()>(cancel) : std::function<void()>());
        EXPECT_EQ(rc, c.cancelled ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(host.told > 0, c.told);
        EXPECT_EQ(host.ended, 1);
        if (c.told)
            EXPECT_EQ(stopping, c.cancellable ? core::Stopping::Cancel : core::Stopping::None);
        if (c.cancelled) {
            EXPECT_EQ(cancelledOn, std::this_thread::get_id()); // the helper is in the call
            EXPECT_EQ(cancels, 1) << "stopped once, however often asked";
        }
    }
}

// runUnlessGivenUp() takes the call, a receiver for a result nobody waits for any more, and the
// kind of stop to offer. Waited out, it returns the result and leaves the receiver unused; given
// up, it returns nullopt and the receiver gets the result later, on the thread that finished the
// call.
TEST_F(WaitingTest, ACallGivenUpFinishesAloneAndHandsItsResultOn)
{
    // A connect the user stops waiting for, and a commit whose connection
    // the user gives up ("Desconectar"): the same to the wait.
    using core::Stopping;
    for (const auto& [stopping, giveUp] : {std::pair{Stopping::Abandon, true},
                                           {Stopping::Abandon, false},
                                           {Stopping::Disconnect, true},
                                           {Stopping::Disconnect, false}}) {
        SCOPED_TRACE((stopping == Stopping::Abandon ? "abandoned, " : "disconnected, ") +
                     std::string(giveUp ? "given up" : "waited out"));
        host.reset();
        host.waits = [&](core::WaitingCall& call) {
            EXPECT_EQ(call.stopping(), stopping);
            if (giveUp)
                call.stop();
        };
        // Shared and captured by value, because a call given up can outlive this turn of the loop.
        // It starts false when giving up, so that the call cannot end before the test lets it, and
        // true otherwise.
        auto release = std::make_shared<std::atomic<bool>>(!giveUp);
        auto handedOn = std::make_shared<std::promise<std::thread::id>>();
        const std::optional<SQLRETURN> rc = waiter.runUnlessGivenUp(
            [release] {
                // Outlasts the patience of 20 ms, so the host is told even when `release` is true
                // from the start.
                std::this_thread::sleep_for(100ms);
                while (!*release)
                    std::this_thread::sleep_for(2ms);
                return SQL_SUCCESS_WITH_INFO;
            },
            [handedOn](SQLRETURN result) {
                EXPECT_EQ(result, SQL_SUCCESS_WITH_INFO);
                handedOn->set_value(std::this_thread::get_id());
            },
            stopping);
        EXPECT_EQ(host.ended, 1);
        std::future<std::thread::id> leftOver = handedOn->get_future();
        if (!giveUp) {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
            // A wait of no length only asks whether the receiver has been called.
            EXPECT_EQ(leftOver.wait_for(0s), std::future_status::timeout);
            continue;
        }
        EXPECT_EQ(rc, std::nullopt);
        // The next call does not wait for the one left running.
        host.waits = nullptr;
        std::thread::id ranOn;
        EXPECT_EQ(waiter.run([&] {
            ranOn = std::this_thread::get_id();
            return SQL_NO_DATA;
        }),
                  SQL_NO_DATA);
        // Not on the calling thread either: a new helper has taken the place of the one still
        // busy.
        EXPECT_NE(ranOn, std::this_thread::get_id());
        *release = true;
        // An ASSERT, since get() below would block for as long as no value came.
        ASSERT_EQ(leftOver.wait_for(60s), std::future_status::ready);
        const std::thread::id finishedOn = leftOver.get();
        EXPECT_NE(finishedOn, std::this_thread::get_id());
        // Both threads existed at the same time, so equal ids could not come from one being used
        // again.
        EXPECT_NE(finishedOn, ranOn);
    }
}

// The third argument of run() is work to do while the call is under way. Call and work both run to
// their end before an exception comes out, and the work's exception goes before the call's.
// Without a host the call runs first, and the work still follows when the call has failed.
TEST_F(WaitingTest, WorkMeanwhileOverlapsTheCallAndRunsWhateverBecomesOfIt)
{
    const struct
    {
        const char* name;
        bool watched;   // a host: calls run on the helper
        bool callFails; // the call throws
        bool workFails; // the work meanwhile throws
        const char* thrown;
    } cases[] = {
        {"both succeed", true, false, false, nullptr},
        {"the call fails", true, true, false, "the call failed"},
        {"the work fails", true, false, true, "the work failed"},
        {"both fail: the work's failure is told", true, true, true, "the work failed"},
        {"without a helper the work comes after", false, true, false, "the call failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.patience = 60'000ms;
        // Filled only in the case without a host, and gone at the end of the loop body.
        std::optional<testsupport::InstalledHost> none;
        if (!c.watched)
            none.emplace(nullptr);
        std::atomic<bool> callRunning = false, callDone = false;
        bool overlapped = false, workRan = false;
        std::string refusal, thrown;
        try {
            waiter.run(
                [&]() -> SQLRETURN {
                    callRunning = true;
                    std::this_thread::sleep_for(100ms);
                    callDone = true;
                    if (c.callFails)
                        throw std::runtime_error("the call failed");
                    return SQL_SUCCESS;
                },
                {},
                [&] {
                    workRan = true;
                    // Gives the helper about 50 ms to begin; the call then sleeps 100 ms, so the
                    // work finds it running. Without a host the call is already over, the loop is
                    // skipped and callDone makes `overlapped` false.
                    for (int i = 0; i < 50 && !callRunning; ++i)
                        std::this_thread::sleep_for(1ms);
                    overlapped = callRunning && !callDone;
                    try {
                        // Refused while the helper is in the call. Without a host nothing is
                        // running by now, so it succeeds and `refusal` stays empty.
                        waiter.run([] { return SQL_SUCCESS; });
                    } catch (const std::logic_error& e) {
                        refusal = e.what();
                    }
                    if (c.workFails)
                        throw std::runtime_error("the work failed");
                });
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        EXPECT_TRUE(callDone); // nothing reaches the caller before the call ends
        EXPECT_TRUE(workRan);
        EXPECT_EQ(overlapped, c.watched);
        // The work may not call the database while the call runs beside it.
        EXPECT_EQ(refusal, c.watched ? kRefusal : "");
        EXPECT_EQ(thrown, c.thrown ? c.thrown : "");
    }
}

} // namespace
