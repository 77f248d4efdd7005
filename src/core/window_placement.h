#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where a window stored at a position comes back: on the screen that holds
// its top-left corner, or failing that the one it overlaps most, or the
// primary one, and wholly on that screen.
class WindowPlacement
{
public:
    // screens are the screens' geometries with the primary one first; with
    // none, stored is returned unchanged.
    static QPoint place(const QPoint& stored, const QSize& size, const QList<QRect>& screens);
};
