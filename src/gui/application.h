#pragma once

// The application object. Its title, used by every message box, is the
// program file's name without folder and extension.

#include <QApplication>
#include <new>
#include <utility>

namespace gui {

class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    static QString title();

    // Creates a form with `reference` already pointing at it while its
    // constructor runs, so that code run from there can reach it.
    template <typename T, typename... Args> static T* createForm(T*& reference, Args&&... args)
    {
        void* memory = ::operator new(sizeof(T));
        reference = static_cast<T*>(memory);
        try {
            new (memory) T(std::forward<Args>(args)...);
        } catch (...) {
            reference = nullptr;
            ::operator delete(memory);
            throw;
        }
        return reference;
    }
};

} // namespace gui
