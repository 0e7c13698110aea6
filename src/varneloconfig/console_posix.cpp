#include "console.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace varneloconfig {

namespace {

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

} // namespace

void prepareConsole()
{
}

bool inputIsTerminal()
{
    return isatty(STDIN_FILENO);
}

std::optional<QString> readHidden(const char* prompt)
{
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    const EchoOff silent;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
        return std::nullopt;
    return QString::fromLocal8Bit(line);
}

} // namespace varneloconfig
