#pragma once

// The application object. Its title, used by every message box, is the
// program file's name without folder and extension.

#include <QApplication>

namespace gui {

class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    static QString title();
};

} // namespace gui
