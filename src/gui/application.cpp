/*
 * Titles the application after its executable, dropping only the last extension: list.v2.exe gives
 * "list.v2".
 */
#include "gui/application.h"

#include <QFileInfo>

namespace gui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(title());
}

QString Application::title()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

} // namespace gui
