#pragma once

// The terminal varnelo-config talks to; one file per platform.

#include <QString>
#include <optional>

namespace varneloconfig {

// Makes the terminal show the UTF-8 the command writes (a Windows console
// otherwise shows its OEM code page).
void prepareConsole();
// Whether standard input is a terminal someone types at.
bool inputIsTerminal();
// Shows the prompt on standard error and reads one line typed at the
// terminal without echoing it; nothing when the input ended first.
std::optional<QString> readHidden(const char* prompt);

} // namespace varneloconfig
