#pragma once

// Driving the program's windows from a test: their controls are found by the
// names the .ui files give them, and modal dialogs are answered from the event
// loop once they are up.

#include "dbwidgets/dbedit.h"
#include "gui/operation.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

// The event loop runs until the program waits for the user, as between a
// user's actions: nothing left to deliver (the windows drawn), no work under
// way, and what waits for that (the lists' read transactions ending) done.
inline void idleAsBetweenActions()
{
    QEventLoop loop;
    // Told after whatever else waits for the loop to block: once the program
    // is idle there, the loop ends.
    const QMetaObject::Connection watch =
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, &loop, [&loop] {
                             if (gui::operations().idle())
                                 loop.quit();
                         });
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit); // never a test that hangs
    loop.exec();
    QObject::disconnect(watch);
}

// The control, menu or action of that object name in the window. The test
// cannot go on without it: when there is none it fails, and the test program
// ends here.
template <class T> T* child(const QObject* window, const char* name)
{
    T* found = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!found) {
        ADD_FAILURE() << "no " << T::staticMetaObject.className() << " named \"" << name << "\" in "
                      << (window ? window->objectName().toStdString() : "a window not made");
        std::fflush(stdout);
        std::abort();
    }
    return found;
}

// Runs `act` from the event loop once the window `reference` holds (it may be
// made only by the command that shows it) is up as the modal window.
template <typename T> void whenModal(T* const& reference, std::function<void()> act)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&reference, act, poll] {
        QWidget* window = reference;
        if (window && window->isVisible() && QApplication::activeModalWidget() == window)
            act();
        else
            QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// While it lives, runs `act` once for each modal window of type T that comes
// up. It looks from a timer of no window's: the events delivered while the
// program waits on the database include those, so it answers the boxes shown
// during a wait too.
template <typename T> class ModalWatch
{
public:
    explicit ModalWatch(std::function<void(T*)> act) : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            T* box = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == m_last)
                return;
            m_last = box;
            ++m_seen;
            m_act(box);
        });
        m_timer.start(5);
    }
    ModalWatch(const ModalWatch&) = delete;
    ModalWatch& operator=(const ModalWatch&) = delete;

    int seen() const { return m_seen; }

private:
    std::function<void(T*)> m_act;
    QTimer m_timer;
    QPointer<T> m_last;
    int m_seen = 0;
};

// Replaces the box's text by typing, as a user would.
inline void type(dbwidgets::DBEdit* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (text.isEmpty()) {
        QTest::keyClick(box, Qt::Key_Backspace);
    } else if (ascii) {
        QTest::keyClicks(box, text);
    } else {
        // Key clicks carry ASCII alone: the rest comes as a user's paste.
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    }
}

} // namespace testsupport
