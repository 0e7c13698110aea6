#pragma once

// Start-up and end of the program: the seven objects created hidden, in the
// order the program depends on, and destroyed newest first.

#include <QString>
#include <functional>

// Creates the main window, the two list windows, the two dialogs, the About
// window and last the data module, all hidden. A failure shows the error
// report and ends the program with exit code 217 whatever the answer (false
// is returned when the report's end is replaced, as in tests). `creating`
// is told each object's name before it is made.
bool createObjects(const std::function<void(const QString& name)>& creating = {});

// Destroys what is left of them: the data module first, the main window last.
void destroyObjects();
