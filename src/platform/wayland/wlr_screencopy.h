#pragma once

#include "platform/frame.h"

#include <QPoint>

#include <chrono>
#include <optional>

// One picture of an output, straight from a wlroots-based compositor (sway,
// Hyprland, labwc, river, Wayfire) through its screen copy protocol, the one
// grim uses. The screen-cast portal of those desktops sends a new stream's
// first frame only once something is drawn: until then a still screen has no
// picture to compare the next change with, and that change would become the
// reference instead of being saved. This picture, taken once the stream
// runs, stands for that first frame.
class WlrScreencopy
{
public:
    // The output whose top-left corner lies at where in the desktop's
    // logical coordinates, or the only one when where is none, as it is now,
    // in its own pixels, in Frame's layout, without the pointer. None when the
    // compositor offers no screen copy (GNOME, KDE), the output is not found,
    // or the copy fails or takes longer than timeout: the caller then waits
    // for the stream, as before. Never throws.
    static std::optional<Frame> capture_output(std::optional<QPoint> where, std::chrono::milliseconds timeout);
};
