#include "varnelo/runningmark.h"

#include <initializer_list>
#include <windows.h>

RunningMark::RunningMark()
{
    // Global is seen from every session, as an installer run by an
    // administrator would look; a user without the right to create global
    // objects gets Local, seen in the user's own session, which installers
    // check too. A second copy of the program opens the same mutex: it stays
    // until the last copy ends. Without either the program runs unmarked.
    for (const wchar_t* name : {L"Global\\Varnelo", L"Local\\Varnelo"}) {
        m_handle = CreateMutexW(nullptr, FALSE, name);
        if (m_handle)
            return;
    }
}

RunningMark::~RunningMark()
{
    if (m_handle)
        CloseHandle(m_handle);
}
