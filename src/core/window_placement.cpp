/*
 * Chooses one screen for the window, then clamps the stored corner on each axis to fit it there.
 */
#include "core/window_placement.h"

#include <algorithm>

namespace {

qint64 area(const QRect& rect)
{
    // Widened before the multiplication, so that the product cannot overflow an int.
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

// Keeps [position, position + length) inside [low, low + span), the low edge
// winning when the window is the larger.
int clamp_edge(int position, int length, int low, int span)
{
    // With low 0 and span 1920, a window 800 long at 1500 moves to 1120; one 2000 long gets -80
    // from the min, and the max brings it back to 0.
    return std::max(low, std::min(position, low + span - length));
}

} // namespace

QPoint WindowPlacement::place(const QPoint& stored, const QSize& size, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return stored;
    const QRect window(stored, size);
    const QRect* chosen = nullptr;
    for (const QRect& screen : screens)
        if (screen.contains(stored)) {
            chosen = &screen;
            break;
        }
    if (!chosen) {
        // Starting at 0 with a strict comparison, a screen without overlap is not chosen and a tie
        // goes to the earlier screen.
        qint64 best = 0;
        for (const QRect& screen : screens)
            if (const qint64 overlap = area(screen.intersected(window)); overlap > best) {
                best = overlap;
                chosen = &screen;
            }
    }
    if (!chosen)
        chosen = &screens.first();
    return QPoint(clamp_edge(stored.x(), size.width(), chosen->x(), chosen->width()),
        clamp_edge(stored.y(), size.height(), chosen->y(), chosen->height()));
}
