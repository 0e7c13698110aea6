// Varnelo: keeps the customers and the states of a PostgreSQL database reached
// through the ODBC data source "PostgreSQL35W".

#include "core/waiting.h"
#include "gui/application.h"
#include "gui/operation.h"
#include "varnelo/principal.h"
#include "varnelo/runningmark.h"
#include "varnelo/startup.h"

int main(int argc, char** argv)
{
    // Taken first and let go last: while it is held, installers wait.
    const RunningMark running;
    gui::Application app(argc, argv);
    // Lets the desktop match the windows to the menu entry (the Wayland app id).
    QGuiApplication::setDesktopFileName(QStringLiteral(VARNELO_APP_ID));
    // Every wait on the database is shown and held by the program's host.
    core::installWaitHost(&gui::operations());
    if (!createObjects())
        return 217;
    frmPrincipal->showMaximized(); // its show opens the database
    app.exec();
    destroyObjects();
    return 0;
}
