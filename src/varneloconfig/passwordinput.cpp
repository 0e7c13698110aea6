#include "passwordinput.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace varneloconfig {

namespace {

std::optional<std::string> readLine()
{
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

#if defined(_WIN32)

bool stdinIsTerminal()
{
    return _isatty(_fileno(stdin));
}

class EchoOff
{
public:
    EchoOff() : m_handle(GetStdHandle(STD_INPUT_HANDLE))
    {
        if (GetConsoleMode(m_handle, &m_mode))
            SetConsoleMode(m_handle, m_mode & ~ENABLE_ECHO_INPUT);
    }
    ~EchoOff()
    {
        SetConsoleMode(m_handle, m_mode);
        std::fputs("\n", stderr); // the Enter was not echoed
    }

private:
    HANDLE m_handle;
    DWORD m_mode = 0;
};

#else

bool stdinIsTerminal()
{
    return isatty(STDIN_FILENO);
}

termios savedTerminal;

// Interrupted while typing: give the terminal its echo back before dying.
extern "C" void restoreAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff
{
public:
    EchoOff()
    {
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        m_active = true;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(s, restoreAndDie);
        termios silent = savedTerminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(s, SIG_DFL);
    }

private:
    bool m_active = false;
};

#endif

std::optional<std::string> ask(const char* prompt)
{
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    const EchoOff silent;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    return readLine();
}

} // namespace

std::optional<QString> readPassword()
{
    if (!stdinIsTerminal()) {
        const std::optional<std::string> line = readLine();
        return line ? std::optional(QString::fromStdString(*line)) : std::nullopt;
    }
    const std::optional<std::string> first = ask("Senha: ");
    if (!first)
        return std::nullopt;
    const std::optional<std::string> second = ask("Repita a senha: ");
    if (!second || *second != *first)
        return std::nullopt;
    return QString::fromStdString(*first);
}

} // namespace varneloconfig
