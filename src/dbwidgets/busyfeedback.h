#pragma once

// Feedback while the program waits on the database, on the one GUI thread:
// the wait cursor once any operation has lasted a moment, kept until the
// program is back waiting for the user; and while a dataset reads all its
// remaining rows, a modal box counting them once the read lasts longer.

namespace dbwidgets {

void installBusyFeedback(int waitCursorAfterMs = 200, int progressAfterMs = 1000);
// Back to none, as before the install.
void removeBusyFeedback();

// How many times the counting box has come up, for tests.
int readProgressShown();

} // namespace dbwidgets
