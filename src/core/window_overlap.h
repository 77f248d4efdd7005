#pragma once

#include <QRect>
#include <QString>

#include <optional>

// Whether the program's own window lies over the monitor area when capture
// starts: its first picture would then be of the window, and every change of
// the window's own controls would count.
class WindowOverlap
{
public:
    // window is the window's frame in the area text's unit; none when the
    // monitor area is not valid text (the start itself says so) or the
    // window lies outside it.
    static std::optional<QString> warning(const QRect& window, const QString& monitor_area);
    // The same for the status line, which shares its row with the counter.
    static QString short_form() { return QStringLiteral("window over the area"); }
};
