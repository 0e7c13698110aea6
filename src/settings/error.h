#pragma once

// The exception of the settings library: a file that cannot be written or a
// credential store that refused. Its message says why, for the user.

#include "core/error.h"

namespace settings {

class Error : public core::Error
{
public:
    using core::Error::Error;
};

} // namespace settings
