// Holds a named mutex as a running Varnelo does, for the installers' test of
// an open program: holdmutex NAME READY creates the mutex NAME, then the
// file READY, and waits until it is ended.
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    if (!CreateMutexW(NULL, FALSE, argv[1]))
        return 1;
    HANDLE ready =
        CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
