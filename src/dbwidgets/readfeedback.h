#pragma once

// Feedback while a dataset reads all its remaining rows on the one GUI thread:
// the wait cursor once it has lasted a moment, and a modal box counting the
// rows read once it lasts longer.

namespace dbwidgets {

void installReadFeedback(int waitCursorAfterMs = 200, int progressAfterMs = 1000);

// How many times the counting box has come up, for tests.
int readProgressShown();

} // namespace dbwidgets
