// Varnelo: start-up of the program.

#include "gui/application.h"
#include "varnelo/principal.h"

int main(int argc, char** argv)
{
    gui::Application app(argc, argv);
    frmPrincipal = new TfrmPrincipal;
    frmPrincipal->showMaximized();
    const int code = app.exec();
    delete frmPrincipal;
    return code;
}
