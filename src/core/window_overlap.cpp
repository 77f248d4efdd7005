/*
 * Turns the area text into a rectangle and gives a fixed warning only when that rectangle and the
 * window intersect.
 */
#include "core/window_overlap.h"

#include "utils/capture_region.h"

std::optional<QString> WindowOverlap::warning(const QRect& window, const QString& monitor_area)
{
    const std::optional<CaptureRegion> region = CaptureRegion::from_area_text(monitor_area);
    if (!region || !region->to_rect().intersects(window))
        return std::nullopt;
    return QStringLiteral("The Tarnwick window covers part of the monitor area");
}
