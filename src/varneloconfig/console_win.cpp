#include "console.h"

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <string>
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

void write(Stream stream, const QString& text)
{
    const HANDLE handle =
        GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console takes UTF-16 whatever its code page, which is left as the
        // user had it (an OEM code page shows "á" from UTF-8 as two signs).
        const std::wstring wide = text.toStdWString();
        for (size_t done = 0; done < wide.size();) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) ||
                written == 0)
                return;
            done += written;
        }
        return;
    }
    // Redirected to a file or a pipe: UTF-8, as programs reading it expect.
    FILE* file = stream == Stream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
}

QString placesHelp()
{
    return QStringLiteral(
        "As configurações ficam no registro, na chave\n"
        "HKEY_CURRENT_USER\\Software\\Varnelo\\Varnelo (as do usuário) e, para todos os\n"
        "usuários, na chave HKEY_LOCAL_MACHINE\\Software\\Varnelo\\Varnelo; a senha, no\n"
        "Gerenciador de Credenciais do Windows. Sem senha no Gerenciador de\n"
        "Credenciais, o driver do PostgreSQL procura a senha no arquivo de senhas\n"
        "(%APPDATA%\\postgresql\\pgpass.conf, ou o indicado por PGPASSFILE).\n");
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
