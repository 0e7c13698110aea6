#pragma once

// Ties the database layer's waits to the operation under way
// (gui/operation.h, where everything shown and held while the program waits
// lives): the helper thread's calls, the read progress of the datasets and
// the end of their read transactions report to it.

#include "gui/operation.h"

namespace dbwidgets {

void installBusyFeedback(gui::Operation::Timings timings = {});
// Back to none, as before the install.
void removeBusyFeedback();

} // namespace dbwidgets
