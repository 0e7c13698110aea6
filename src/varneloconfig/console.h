#pragma once

// The terminal varnelo-config talks to; one file per platform.

#include <QString>
#include <optional>

namespace varneloconfig {

enum class Stream
{
    Out,
    Err
};

// Writes text so that the user reads it as written: to a Windows console as
// UTF-16 (whatever its code page), elsewhere (a file, a pipe, a Linux
// terminal) as UTF-8.
void write(Stream stream, const QString& text);

// The help's last paragraph: where this platform keeps the settings, the
// password and the PostgreSQL password file.
QString placesHelp();

// Whether standard input is a terminal someone types at.
bool inputIsTerminal();
// Shows the prompt on standard error and reads one line typed at the
// terminal without echoing it; nothing when the input ended first.
std::optional<QString> readHidden(const char* prompt);

// Standard output or standard error, written to as it is streamed.
class Output
{
public:
    explicit Output(Stream stream) : m_stream(stream) {}
    Output& operator<<(const QString& text)
    {
        write(m_stream, text);
        return *this;
    }
    Output& operator<<(const char* text) { return *this << QString::fromUtf8(text); }
    Output& operator<<(char c) { return *this << QString(QChar::fromLatin1(c)); }

private:
    Stream m_stream;
};

} // namespace varneloconfig
