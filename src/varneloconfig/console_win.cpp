#include "console.h"

#include <cstdio>
#include <io.h>
#include <windows.h>

namespace varneloconfig {

namespace {

class EchoOff
{
public:
    explicit EchoOff(HANDLE input) : m_input(input)
    {
        if (GetConsoleMode(m_input, &m_mode))
            SetConsoleMode(m_input, m_mode & ~ENABLE_ECHO_INPUT);
    }
    ~EchoOff()
    {
        SetConsoleMode(m_input, m_mode);
        std::fputs("\n", stderr); // the Enter was not echoed
    }

private:
    HANDLE m_input;
    DWORD m_mode = 0;
};

} // namespace

void prepareConsole()
{
    SetConsoleOutputCP(CP_UTF8);
}

bool inputIsTerminal()
{
    return _isatty(_fileno(stdin));
}

std::optional<QString> readHidden(const char* prompt)
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const EchoOff silent(input);
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    // Read as UTF-16 from the console itself, whatever its code page: a
    // password with "ç" or "ã" is the same password the server was given.
    QString line;
    wchar_t buffer[256];
    for (;;) {
        DWORD read = 0;
        if (!ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &read, nullptr) || read == 0)
            return line.isEmpty() ? std::nullopt : std::optional(line);
        line += QString::fromWCharArray(buffer, int(read));
        if (line.endsWith(QLatin1Char('\n'))) {
            line.chop(1);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            return line;
        }
    }
}

} // namespace varneloconfig
