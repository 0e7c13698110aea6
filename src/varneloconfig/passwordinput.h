#pragma once

// Reading a password for the credential store: from the terminal without echo,
// asked twice; or the first line of standard input when it is not a terminal.

#include <QString>
#include <optional>

namespace varneloconfig {

// Nothing when the two typed passwords differ or the input ended first.
std::optional<QString> readPassword();

} // namespace varneloconfig
