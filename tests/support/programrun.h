#pragma once

// The program as its start-up runs it: its objects made, the main window
// shown (which opens the database) and lists opened from the menu, then
// ended as "Sair" ends it. Shared by the suites that drive the program.

#include "gui/operation.h"
#include "support/windowdriver.h"
#include "varnelo/principal.h"
#include "varnelo/startup.h"

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <initializer_list>

namespace testsupport {

// The event loop runs until the program waits for the user, as between a
// user's actions: the windows are drawn, no work is under way, and what waits
// for that (the lists' read transactions ending) has run.
inline void idleAsBetweenActions()
{
    QElapsedTimer bound; // never a test that hangs: a minute at most
    bound.start();
    do {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    } while (!gui::Operation::idle() && bound.elapsed() < 60'000);
}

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
