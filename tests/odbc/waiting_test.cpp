#include "odbc/waiting.h"

#include <chrono>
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
        {"once the program shows it is busy", 20, 0, true, 1, false},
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

} // namespace
