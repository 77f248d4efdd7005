/*
 * Judges an area text by parsing it to a rectangle and cutting each screen's rectangle out of it;
 * the area lies on the screens when nothing is left. The cutting is done on Span, whose far edges
 * are exclusive, so that neighbours sharing an edge meet without overlap. The public methods that
 * take a text parse it anew at each call, and the screen list given at construction is the one
 * thing they share.
 */
#include "core/area_check.h"

#include "utils/capture_region.h"

#include <algorithm>

namespace {

// Edges in 64 bits, right and bottom one past the last pixel: areas may reach
// to the ends of the int range, where QRect's arithmetic would overflow.
struct Span
{
    qint64 left, top, right, bottom;

    explicit Span(const QRect& rect)
        : left(rect.x())
        , top(rect.y())
        , right(qint64(rect.x()) + rect.width())
        , bottom(qint64(rect.y()) + rect.height())
    {
    }
    Span(qint64 left_, qint64 top_, qint64 right_, qint64 bottom_)
        : left(left_)
        , top(top_)
        , right(right_)
        , bottom(bottom_)
    {
    }
    bool empty() const { return right <= left || bottom <= top; }
    Span intersected(const Span& other) const
    {
        return { std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
            std::min(bottom, other.bottom) };
    }
    // An empty span may have both sides negative, whose product would look like a real area, so it
    // counts as 0.
    qint64 area() const { return empty() ? 0 : (right - left) * (bottom - top); }
};

// What of piece lies outside cut: at most four spans.
std::vector<Span> subtract(const Span& piece, const Span& cut)
{
    const Span common = piece.intersected(cut);
    if (common.empty())
        return { piece };
    std::vector<Span> rest;
    // The strips above and below take the full width and those beside only the common height, so
    // no two overlap. Cutting 4,4,6,6 out of 0,0,10,10 leaves 0,0,10,4, then 0,6,10,10, then
    // 0,4,4,6 and 6,4,10,6.
    if (common.top > piece.top)
        rest.emplace_back(piece.left, piece.top, piece.right, common.top);
    if (common.bottom < piece.bottom)
        rest.emplace_back(piece.left, common.bottom, piece.right, piece.bottom);
    if (common.left > piece.left)
        rest.emplace_back(piece.left, common.top, common.left, common.bottom);
    if (common.right < piece.right)
        rest.emplace_back(common.right, common.top, piece.right, common.bottom);
    return rest;
}

} // namespace

AreaCheck::AreaCheck(std::vector<QRect> screens)
    : _screens(std::move(screens))
{
}

// An area may straddle screens: with screens from 0 to 1920 and 1920 to 3840, one from 1800 to
// 2000 is first cut to 1920 to 2000, then to nothing. A part over a gap between screens is never
// cut away, so the area fails.
bool AreaCheck::_on_screens(const QRect& area) const
{
    if (_screens.empty())
        return true;
    std::vector<Span> uncovered { Span(area) };
    for (const QRect& screen : _screens) {
        std::vector<Span> rest;
        for (const Span& piece : uncovered)
            for (const Span& part : subtract(piece, Span(screen)))
                rest.push_back(part);
        uncovered.swap(rest);
        if (uncovered.empty())
            return true;
    }
    return false;
}

// The bounding box of the screens, gaps included, so an area within this size can still reach past
// them.
QString AreaCheck::screen_size() const
{
    QRect span;
    for (const QRect& screen : _screens)
        span = span.united(screen);
    return QStringLiteral("%1 \u00d7 %2").arg(span.width()).arg(span.height());
}

std::optional<QString> AreaCheck::problem(const QString& text) const
{
    QString reason;
    const std::optional<CaptureRegion> region = CaptureRegion::from_area_text(text, nullptr, &reason);
    if (!region)
        return QStringLiteral("Not a valid area: %1").arg(reason);
    if (!_on_screens(region->to_rect()))
        return QStringLiteral("Reaches past the screen (%1)").arg(screen_size());
    return std::nullopt;
}

bool AreaCheck::reaches_past(const QString& text) const
{
    const std::optional<CaptureRegion> region = CaptureRegion::from_area_text(text);
    return region && !_on_screens(region->to_rect());
}

std::optional<QString> AreaCheck::fitted(const QString& text) const
{
    const std::optional<CaptureRegion> region = CaptureRegion::from_area_text(text);
    if (!region)
        return std::nullopt;
    const Span area(region->to_rect());
    std::optional<Span> best;
    for (const QRect& screen : _screens) {
        const Span common = area.intersected(Span(screen));
        // Strictly more, so that the first screen listed wins a tie.
        if (!common.empty() && (!best || common.area() > best->area()))
            best = common;
    }
    if (!best)
        return std::nullopt;
    return QStringLiteral("%1,%2,%3,%4").arg(best->left).arg(best->top).arg(best->right).arg(best->bottom);
}
