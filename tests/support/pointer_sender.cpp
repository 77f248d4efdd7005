#include "support/pointer_sender.h"

#include <QProcess>
#include <QStringList>

namespace {

QStringList move_to(const QPoint& point)
{
    return { QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()) };
}

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

bool PointerSender::move(const QPoint& to)
{
    return xdotool(move_to(to));
}

bool PointerSender::drag(const QPoint& from, const QPoint& to)
{
    // Separate calls, so that the application sees the press before the
    // moves, as with a hand on the mouse.
    return xdotool(move_to(from)) && xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") })
        && xdotool(move_to((from + to) / 2)) && xdotool(move_to(to))
        && xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
}
