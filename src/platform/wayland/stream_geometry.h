#pragma once

#include <QRect>
#include <QSize>

#include <optional>

// Where a screen-cast stream lies on the desktop: the output's rectangle in
// the compositor's logical coordinates, as the portal tells it, and the size
// of the stream's frames in pixels. On an output scaled by 2 a logical pixel
// is two by two stream pixels.
class StreamGeometry
{
public:
    StreamGeometry() = default;
    StreamGeometry(const QRect& logical, const QSize& pixels);

    bool is_valid() const { return !_logical.isEmpty() && !_pixels.isEmpty(); }
    QRect logical() const { return _logical; }
    QSize pixels() const { return _pixels; }

    // The stream pixels that show a logical area; none when the area is empty
    // or reaches past the output. Edges are scaled rather than the size, so
    // that neighbouring areas meet without a gap on fractional scales.
    std::optional<QRect> to_pixels(const QRect& area) const;
    // Stream pixels back into logical ones, rounded outwards.
    QRect to_logical(const QRect& pixels) const;

private:
    QRect _logical;
    QSize _pixels;
};
