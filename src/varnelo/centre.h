#pragma once

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

// Places a window in the middle of the screen it is on.
inline void centreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

// Where the windows were designed to come up, when not maximized.
inline constexpr QPoint designedPlace(318, 170);

// Where a window whose frame is `frame` big goes when asked to go to `place`
// (its frame's top left) on a screen whose free area is `available`: to
// `place` when it fits there; else moved in just enough, and, bigger than the
// area, with its top left corner kept in it.
inline QPoint placeWithin(QPoint place, QSize frame, const QRect& available)
{
    const int x = qMin(place.x(), available.left() + available.width() - frame.width());
    const int y = qMin(place.y(), available.top() + available.height() - frame.height());
    return QPoint(qMax(x, available.left()), qMax(y, available.top()));
}

// Moves a window that is being shown inside the free area of its screen, if
// it would stand partly outside: at 150 % on a small screen the designed
// place puts a dialog's buttons below the taskbar.
class KeepOnScreen : public QObject
{
public:
    explicit KeepOnScreen(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto* window = static_cast<QWidget*>(watched);
            // The frame is known once the window exists, as it does here
            // (where the platform tells it before the window is mapped).
            const QRect frame = window->frameGeometry();
            const QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
            if (!screen)
                screen = window->screen();
            if (screen) {
                const QPoint place =
                    placeWithin(frame.topLeft(), frame.size(), screen->availableGeometry());
                if (place != frame.topLeft())
                    window->move(place);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// An edit dialog at its designed place, kept on its screen, its labels grown
// with their text as the desktop's fonts may ask.
inline void placeAsDesigned(QWidget* dialog)
{
    dialog->move(designedPlace);
    new KeepOnScreen(dialog);
    for (QLabel* label : dialog->findChildren<QLabel*>())
        label->adjustSize();
}
