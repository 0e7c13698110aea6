#pragma once

// Wait hosts for tests. Each installs itself for as long as it lives and puts
// back the host installed before, whatever way the test ends.

#include "core/waiting.h"

#include <functional>
#include <utility>

namespace testsupport {

class InstalledHost
{
public:
    // Null: no host at all.
    explicit InstalledHost(core::WaitHost* host) : m_before(core::installWaitHost(host)) {}
    ~InstalledHost() { core::installWaitHost(m_before); }
    InstalledHost(const InstalledHost&) = delete;
    InstalledHost& operator=(const InstalledHost&) = delete;

private:
    core::WaitHost* m_before;
};

// For the suites below the windows: a long read's progress told to `told`;
// calls wait on their helper without a word, and idle work runs at once.
class ReadWatch final : public core::WaitHost
{
public:
    explicit ReadWatch(std::function<bool(int rowsRead, bool finished)> told)
        : m_told(std::move(told)), m_installed(this)
    {
    }

    std::chrono::steady_clock::duration callBegins() override { return std::chrono::hours(1); }
    void callWaits(core::WaitingCall&) override {}
    void callEnded() override {}
    void wake() override {}
    bool readProgress(int rowsRead, bool finished) override { return m_told(rowsRead, finished); }
    void whenIdle(std::function<void()> work) override { work(); }

private:
    std::function<bool(int, bool)> m_told;
    InstalledHost m_installed;
};

} // namespace testsupport
