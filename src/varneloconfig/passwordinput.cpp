/*
 * Obtains one password either as the first line of piped input or from two hidden prompts that
 * must match, so a script can supply it without prompts.
 */
#include "passwordinput.h"

#include "console.h"

#include <iostream>
#include <string>

namespace varneloconfig {

std::optional<QString> readPassword()
{
    if (!inputIsTerminal()) {
        // Piped in: the first line, in UTF-8, whatever ends it.
        std::string line;
        // A last line without a newline still counts.
        if (!std::getline(std::cin, line) && line.empty())
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return QString::fromStdString(line);
    }
    const std::optional<QString> first = readHidden("Senha: ");
    if (!first)
        return std::nullopt;
    const std::optional<QString> second = readHidden("Repita a senha: ");
    if (!second || *second != *first)
        return std::nullopt;
    return first;
}

} // namespace varneloconfig
