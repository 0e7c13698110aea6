#pragma once

// The program's own wait host, installed as the program installs it at
// start-up, with the timings a test gives by name; removed, and its timings
// put back, however the test ends. A test that leaves an operation open or
// the wait cursor pushed fails here.

#include "gui/operation.h"
#include "support/waithost.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace testsupport {

class ProgramHost
{
public:
    explicit ProgramHost(const gui::Timings& timings = {}) : m_installed(&gui::operations())
    {
        gui::operations().setTimings(timings);
    }
    ~ProgramHost()
    {
        gui::operations().setTimings({});
        EXPECT_EQ(gui::operations().current(), nullptr) << "an operation was left open";
    }
    ProgramHost(const ProgramHost&) = delete;
    ProgramHost& operator=(const ProgramHost&) = delete;

    gui::Operations* operator->() const { return &gui::operations(); }

private:
    InstalledHost m_installed;
};

} // namespace testsupport
