#pragma once

// Feedback while the program waits on the database, on the one GUI thread,
// for the operation under way (gui/operation.h, which holds its wait cursor
// and its end): the wait cursor once it has lasted a moment; while a call
// waits on the server, the windows kept painting and, once it has waited
// longer, a box with "Cancelar" that stops it (see WaitBox), or, for a
// commit that cannot be stopped, "Desconectar" after a while; and while a
// dataset reads all its remaining rows, one box only, counting them once the
// read lasts longer, whose "Cancelar" stops the read once the block in
// flight is in.

namespace dbwidgets {

// A commit or rollback that has waited disconnectAfterMs offers "Desconectar".
void installBusyFeedback(int waitCursorAfterMs = 200, int progressAfterMs = 1000,
                         int waitBoxAfterMs = 1000, int disconnectAfterMs = 10'000);
// Back to none, as before the install.
void removeBusyFeedback();

// How many times the counting box and the wait box have come up, for tests.
int readProgressShown();
int waitBoxShown();

} // namespace dbwidgets
