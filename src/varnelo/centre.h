#pragma once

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

// An edit dialog at its designed place, its labels grown with their text as
// the desktop's fonts may ask.
inline void placeAsDesigned(QWidget* dialog)
{
    dialog->move(designedPlace);
    for (QLabel* label : dialog->findChildren<QLabel*>())
        label->adjustSize();
}
