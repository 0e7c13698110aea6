#pragma once

// A refusal of the data layer itself rather than of the driver: a dataset in
// the wrong state, a value a field cannot take, a statement that cannot be
// built, a transaction used wrongly.

#include "core/error.h"

namespace dataset {

class Error : public core::Error
{
public:
    using core::Error::Error;
};

} // namespace dataset
