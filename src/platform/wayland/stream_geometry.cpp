/*
 * Scales rectangles between the desktop's logical coordinates and the stream's frame pixels, with
 * one ratio for each axis. The two directions round differently: to_pixels() takes the nearest
 * pixel edges and refuses a result outside the frame, while to_logical() grows to whole logical
 * pixels, so that a partly covered one still counts.
 */
#include "platform/wayland/stream_geometry.h"

#include <cmath>

StreamGeometry::StreamGeometry(const QRect& logical, const QSize& pixels)
    : _logical(logical)
    , _pixels(pixels)
{
}

std::optional<QRect> StreamGeometry::to_pixels(const QRect& area) const
{
    if (!is_valid() || area.isEmpty())
        return std::nullopt;
    // 1920 pixels over 1280 logical give 1.5: the spans 0 to 1 and 1 to 2 become pixels 0 to 2 and
    // 2 to 3, which share an edge.
    const double x_ratio = double(_pixels.width()) / _logical.width();
    const double y_ratio = double(_pixels.height()) / _logical.height();
    const long long x1 = std::llround(double(area.left() - _logical.left()) * x_ratio);
    const long long y1 = std::llround(double(area.top() - _logical.top()) * y_ratio);
    const long long x2 = std::llround((double(area.left() - _logical.left()) + area.width()) * x_ratio);
    const long long y2 = std::llround((double(area.top() - _logical.top()) + area.height()) * y_ratio);
    // Rounding can leave a thin area without a pixel: at a ratio of 0.25, a width of 1 at the left
    // edge gives x1 = x2 = 0.
    if (x1 < 0 || y1 < 0 || x2 > _pixels.width() || y2 > _pixels.height() || x2 <= x1 || y2 <= y1)
        return std::nullopt;
    return QRect(int(x1), int(y1), int(x2 - x1), int(y2 - y1));
}

QRect StreamGeometry::to_logical(const QRect& pixels) const
{
    if (!is_valid() || pixels.isEmpty())
        return {};
    // At a ratio of 1.5 the single pixel at 1 spans 0.67 to 1.33, which becomes logical 0 to 2.
    const double x_ratio = double(_pixels.width()) / _logical.width();
    const double y_ratio = double(_pixels.height()) / _logical.height();
    // The small allowance keeps an edge that the ratio hits exactly from
    // spilling into the next logical pixel through rounding error.
    const int left = int(std::floor(pixels.left() / x_ratio + 1e-9));
    const int top = int(std::floor(pixels.top() / y_ratio + 1e-9));
    const int right = int(std::ceil((pixels.left() + pixels.width()) / x_ratio - 1e-9));
    const int bottom = int(std::ceil((pixels.top() + pixels.height()) / y_ratio - 1e-9));
    return QRect(left, top, right - left, bottom - top).translated(_logical.topLeft());
}
