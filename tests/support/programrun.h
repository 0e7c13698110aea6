#pragma once

// The program as its start-up runs it: its objects made, the main window
// shown (which opens the database) and lists opened from the menu, then
// ended as "Sair" ends it. Shared by the suites that drive the program.

#include "support/windowdriver.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QAction>
#include <initializer_list>

namespace testsupport {

// False when the objects could not be made. With menus (their actions'
// names: "mnuEstados", "mnuClientes"), those lists are opened and the
// program is left idle, as a user finds it.
[[nodiscard]] inline bool startProgram(std::initializer_list<const char*> menus = {})
{
    if (!createObjects())
        return false;
    frmPrincipal->show();
    for (const char* menu : menus)
        child<QAction>(frmPrincipal, menu)->trigger();
    if (menus.size() > 0)
        idleAsBetweenActions();
    return true;
}

inline void stopProgram()
{
    if (frmPrincipal)
        frmPrincipal->close();
    destroyObjects();
}

} // namespace testsupport
