#pragma once

// Keeping the windows alive while a handler waits on the database, without
// running anything of the program in the middle of that handler.
//
// The handler's thread runs a local loop of its own: events are delivered in
// short turns, so the window system's requests (expose, move, the desktop's
// "are you alive" ping) are answered and the windows repaint. What could run
// the program's logic is held back instead: the user's input and close
// requests are dropped, and widgets' timers (the views' delayed layouts and
// row fetches, the program's own timers) fire only once the handler is back
// in the event loop. Only the box the user answers while waiting gets its
// input. Handlers that events would reach anyway (a queued signal, an
// accessibility action) do not run: guard() refuses them.

class QWidget;

namespace gui {

// Delivers the pending events once, holding back as above, except for `box`
// and its children. Without a box the user's input waits in the window
// system's queue for the handler to end, as typed ahead.
// With waitMs, it first waits up to that long for something to deliver (an
// event, or the event dispatcher woken from another thread): a wait answers
// the window system and the accessibility bus as soon as they ask.
void processHeldEvents(QWidget* box = nullptr, int waitMs = 0);

// True while processHeldEvents() delivers events.
bool holdingEvents();

} // namespace gui
