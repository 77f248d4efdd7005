#pragma once

#include <QPoint>

// Moves the real pointer and presses its left button through the X server
// with xdotool (XTest), at positions in device pixels of the root window, as
// a user's mouse would.
class PointerSender
{
public:
    static bool move(const QPoint& to);
    // Presses at from, moves to the middle and then to to, releases there.
    static bool drag(const QPoint& from, const QPoint& to);
};
