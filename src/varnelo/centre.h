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

// An edit dialog at its designed place, its labels grown with their text as
// the desktop's fonts may ask.
inline void placeAsDesigned(QWidget* dialog)
{
    dialog->move(318, 170);
    for (QLabel* label : dialog->findChildren<QLabel*>())
        label->adjustSize();
}
