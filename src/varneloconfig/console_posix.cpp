/*
 * Writes UTF-8 through stdio and reads a line from the terminal without showing it. readHidden()
 * keeps an EchoOff alive while it reads; its constructor saves the terminal's settings and its
 * destructor puts them back. If a signal ends the program in between, restoreAndDie() does so
 * instead.
 */
#include "console.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace varneloconfig {

namespace {

// At file scope because a signal handler receives only the signal number. There is one copy, so
// only one EchoOff may be active at a time.
termios savedTerminal;

// Interrupted while typing: give the terminal its echo back before dying.
extern "C" void restoreAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    // With the default action back in place, the raised signal ends the process as usual instead
    // of coming back here.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class EchoOff
{
public:
    EchoOff()
    {
        // Fails when standard input is not a terminal; m_active then stays false and the
        // destructor changes nothing.
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        m_active = true;
        // Installed before the echo goes off, so that no interrupt can leave the terminal silent.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(s, restoreAndDie);
        termios silent = savedTerminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The newline of Enter is still echoed, so the next output starts on its own line.
        silent.c_lflag |= ECHONL;
        // TCSAFLUSH also drops input typed but not yet read, so earlier keystrokes do not end up
        // in the answer.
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

void write(Stream stream, const QString& text)
{
    FILE* file = stream == Stream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
}

QString placesHelp()
{
    return QStringLiteral(
        "As configurações ficam em ~/.config/Varnelo/Varnelo.conf (as do usuário) e,\n"
        "para todos os usuários, em /etc/xdg/Varnelo/Varnelo.conf; a senha, no chaveiro\n"
        "do sistema (o Secret Service, como o GNOME Keyring). Sem senha no chaveiro, o\n"
        "driver do PostgreSQL procura a senha no arquivo de senhas (~/.pgpass, ou o\n"
        "indicado por PGPASSFILE).\n");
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
    // Enter alone gives an empty string, while an end of input without text gives nothing. Text
    // cut off by the end of input is still returned.
    if (!std::getline(std::cin, line) && line.empty())
        return std::nullopt;
    return QString::fromLocal8Bit(line);
}

} // namespace varneloconfig
