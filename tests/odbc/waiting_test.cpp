#include "odbc/waiting.h"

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

const std::string kRefusal = "A database call was made while another one is still running.";

class WaitingTest : public ::testing::Test
{
protected:
    void TearDown() override { setSlowCallWatcher({}); }

    // A watcher telling `slow` once an operation has lasted afterMs.
    void watch(int afterMs, std::function<void()> slow)
    {
        setSlowCallWatcher({afterMs, [] {},
                            [this, slow] {
                                ++slowTold;
                                if (slow)
                                    slow();
                            }});
    }

    int slowTold = 0;
};

TEST_F(WaitingTest, WhatTheCallThrowsReachesTheCaller)
{
    struct Case
    {
        const char* name;
        int afterMs;
        int jobMs;
        bool busyShownBefore; // an earlier slow call in the same operation
        int slowTold;
        bool onHelper;
    };
    const Case cases[] = {
        {"before the watcher is told", 60'000, 0, false, 0, true},
        {"after the watcher is told", 20, 150, false, 1, true},
        // Still on the helper, so that the program can paint while it waits.
        {"once the program shows it is busy", 20, 0, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slowTold = 0;
        watch(c.afterMs, {});
        if (c.busyShownBefore) {
            EXPECT_EQ(waitFor([] {
                          std::this_thread::sleep_for(150ms);
                          return SQL_SUCCESS;
                      }),
                      SQL_SUCCESS);
        }
        std::thread::id ranOn;
        try {
            waitFor([&]() -> SQLRETURN {
                ranOn = std::this_thread::get_id();
                std::this_thread::sleep_for(std::chrono::milliseconds(c.jobMs));
                throw std::runtime_error("the driver wrapper failed");
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "the driver wrapper failed");
        }
        EXPECT_EQ(slowTold, c.slowTold);
        EXPECT_EQ(ranOn != std::this_thread::get_id(), c.onHelper);

        // The helper is free for the next call, and its result is not the failure's.
        endOperation();
        EXPECT_EQ(waitFor([] { return SQL_SUCCESS_WITH_INFO; }), SQL_SUCCESS_WITH_INFO);
        endOperation();
    }
}

TEST_F(WaitingTest, TheWatcherMayCallTheDatabaseOnlyWhenNoCallRunsOnTheHelper)
{
    struct Case
    {
        const char* name;
        int afterMs;
        int pauseMs; // between a quick first call and the watched one
        int jobMs;
        bool refused;
    };
    const Case cases[] = {
        // The slow call is on the helper: the watcher's would run beside it.
        {"told while the call runs", 20, 0, 200, true},
        // The operation's time ran out between calls: nothing else runs.
        {"told before the call starts", 300, 400, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        SQLRETURN nested = SQL_ERROR;
        watch(c.afterMs, [&] {
            try {
                nested = waitFor([] { return SQL_NO_DATA; });
            } catch (const std::logic_error& e) {
                refusal = e.what();
            }
        });
        if (c.pauseMs > 0) {
            EXPECT_EQ(waitFor([] { return SQL_SUCCESS; }), SQL_SUCCESS);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        }
        EXPECT_EQ(waitFor([&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(c.jobMs));
                      return SQL_SUCCESS_WITH_INFO;
                  }),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(refusal, c.refused ? kRefusal : "");
        EXPECT_EQ(nested, c.refused ? SQL_ERROR : SQL_NO_DATA);

        // The rest of the operation runs as usual.
        EXPECT_EQ(waitFor([] { return SQL_SUCCESS; }), SQL_SUCCESS);
        setSlowCallWatcher({});
    }
}

TEST_F(WaitingTest, ARefusalTheWatcherLetsThroughEndsTheCallOnceItIsDone)
{
    watch(20, [] { waitFor([] { return SQL_SUCCESS; }); });
    bool done = false;
    try {
        waitFor([&] {
            std::this_thread::sleep_for(150ms);
            done = true;
            return SQL_SUCCESS;
        });
        ADD_FAILURE() << "the refusal was lost";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(e.what(), kRefusal);
        // The call uses what its caller holds: it must be over by now.
        EXPECT_TRUE(done);
    }
}

TEST_F(WaitingTest, WhileASlowCallRunsTheWatcherIsToldItWaitsAndMayStopIt)
{
    struct Case
    {
        const char* name;
        int jobMs; // unless cancelled
        bool cancellable;
        bool stop; // the watcher stops the call when first told it waits
        bool toldWaiting;
        bool cancelled;
    };
    const Case cases[] = {
        {"a quick call", 0, true, true, false, false},
        {"a slow call waited out", 300, true, false, true, false},
        {"a slow call cancelled", 60'000, true, true, true, true},
        {"a slow call that cannot be stopped", 300, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int waiting = 0, waited = 0;
        std::string refusal;
        std::optional<CallInProgress::Stopping> stopping;
        setSlowCallWatcher({20, [] {}, [] {},
                            [&](CallInProgress& call) {
                                ++waiting;
                                stopping = call.stopping();
                                try {
                                    waitFor([] { return SQL_SUCCESS; });
                                } catch (const std::logic_error& e) {
                                    refusal = e.what();
                                }
                                if (c.stop)
                                    call.stop();
                                EXPECT_EQ(waited, 0);
                            },
                            [&] { ++waited; }, 10});
        std::atomic<bool> cancelled = false;
        std::thread::id cancelledOn;
        auto cancel = [&] {
            cancelledOn = std::this_thread::get_id();
            cancelled = true;
        };
        const auto start = std::chrono::steady_clock::now();
        const SQLRETURN rc = waitFor(
            [&] {
                while (!cancelled && std::chrono::steady_clock::now() - start <
                                         std::chrono::milliseconds(c.jobMs))
                    std::this_thread::sleep_for(2ms);
                return cancelled ? SQL_ERROR : SQL_SUCCESS;
            },
            c.cancellable ? std::function<void()>(cancel) : std::function<void()>());
        EXPECT_EQ(rc, c.cancelled ? SQL_ERROR : SQL_SUCCESS);
        EXPECT_EQ(waiting > 0, c.toldWaiting);
        EXPECT_EQ(waited, c.toldWaiting ? 1 : 0);
        if (c.toldWaiting) {
            EXPECT_EQ(refusal, kRefusal);
            EXPECT_EQ(stopping, c.cancellable ? CallInProgress::Stopping::Cancel
                                              : CallInProgress::Stopping::None);
        }
        if (c.cancelled)
            EXPECT_EQ(cancelledOn, std::this_thread::get_id()); // the helper is in the call
        endOperation();
    }
}

TEST_F(WaitingTest, ACallGivenUpFinishesAloneAndHandsItsResultOn)
{
    // A connect the user stops waiting for, and a commit whose connection
    // the user gives up ("Desconectar"): the same to the wait.
    using Stopping = CallInProgress::Stopping;
    for (const auto& [stopping, giveUp] : {std::pair{Stopping::Abandon, true},
                                           {Stopping::Abandon, false},
                                           {Stopping::Disconnect, true},
                                           {Stopping::Disconnect, false}}) {
        SCOPED_TRACE((stopping == Stopping::Abandon ? "abandoned, " : "disconnected, ") +
                     std::string(giveUp ? "given up" : "waited out"));
        setSlowCallWatcher({20,
                            [] {},
                            [] {},
                            [&](CallInProgress& call) {
                                EXPECT_EQ(call.stopping(), stopping);
                                if (giveUp)
                                    call.stop();
                            },
                            {},
                            10});
        auto release = std::make_shared<std::atomic<bool>>(!giveUp);
        auto handedOn = std::make_shared<std::promise<std::thread::id>>();
        const std::optional<SQLRETURN> rc = waitForUnlessAbandoned(
            [release] {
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
        std::future<std::thread::id> leftOver = handedOn->get_future();
        if (!giveUp) {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(leftOver.wait_for(0s), std::future_status::timeout);
            continue;
        }
        EXPECT_EQ(rc, std::nullopt);
        // The next call does not wait for the one left running.
        endOperation();
        std::thread::id ranOn;
        EXPECT_EQ(waitFor([&] {
                      ranOn = std::this_thread::get_id();
                      return SQL_NO_DATA;
                  }),
                  SQL_NO_DATA);
        EXPECT_NE(ranOn, std::this_thread::get_id());
        *release = true;
        ASSERT_EQ(leftOver.wait_for(60s), std::future_status::ready);
        const std::thread::id finishedOn = leftOver.get();
        EXPECT_NE(finishedOn, std::this_thread::get_id());
        EXPECT_NE(finishedOn, ranOn);
        endOperation();
    }
}

TEST_F(WaitingTest, WorkMeanwhileOverlapsTheCallAndRunsWhateverBecomesOfIt)
{
    struct Case
    {
        const char* name;
        bool watched;   // calls run on the helper
        bool callFails; // the call throws
        bool workFails; // the work meanwhile throws
        const char* thrown;
    };
    const Case cases[] = {
        {"both succeed", true, false, false, nullptr},
        {"the call fails", true, true, false, "the call failed"},
        {"the work fails", true, false, true, "the work failed"},
        {"both fail: the work's failure is told", true, true, true, "the work failed"},
        {"without a helper the work comes after", false, true, false, "the call failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.watched)
            watch(60'000, {});
        else
            setSlowCallWatcher({});
        std::atomic<bool> callRunning = false, callDone = false;
        bool overlapped = false, workRan = false;
        std::string refusal, thrown;
        try {
            waitForWhile(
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
                    for (int i = 0; i < 50 && !callRunning; ++i)
                        std::this_thread::sleep_for(1ms);
                    overlapped = callRunning && !callDone;
                    try {
                        waitFor([] { return SQL_SUCCESS; });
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
        endOperation();
    }
}

} // namespace
