#pragma once

// Makes the running program findable: on Windows a named mutex, held while
// this object lives, which installers look for before they replace or remove
// the program's files. Elsewhere nothing.

class RunningMark
{
public:
    RunningMark();
    ~RunningMark();
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    void* m_handle = nullptr;
};
