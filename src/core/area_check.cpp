#include "core/area_check.h"

#include "utils/capture_region.h"

namespace {

// What of piece lies outside cut: at most four rectangles.
std::vector<QRect> subtract(const QRect& piece, const QRect& cut)
{
    const QRect common = piece.intersected(cut);
    if (common.isEmpty())
        return { piece };
    std::vector<QRect> rest;
    if (common.top() > piece.top())
        rest.emplace_back(piece.left(), piece.top(), piece.width(), common.top() - piece.top());
    if (common.bottom() < piece.bottom())
        rest.emplace_back(piece.left(), common.bottom() + 1, piece.width(), piece.bottom() - common.bottom());
    if (common.left() > piece.left())
        rest.emplace_back(piece.left(), common.top(), common.left() - piece.left(), common.height());
    if (common.right() < piece.right())
        rest.emplace_back(common.right() + 1, common.top(), piece.right() - common.right(), common.height());
    return rest;
}

} // namespace

AreaCheck::AreaCheck(std::vector<QRect> screens)
    : _screens(std::move(screens))
{
}

bool AreaCheck::_on_screens(const QRect& area) const
{
    if (_screens.empty())
        return true;
    std::vector<QRect> uncovered { area };
    for (const QRect& screen : _screens) {
        std::vector<QRect> rest;
        for (const QRect& piece : uncovered)
            for (const QRect& part : subtract(piece, screen))
                rest.push_back(part);
        uncovered.swap(rest);
        if (uncovered.empty())
            return true;
    }
    return false;
}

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
    const QRect area = region->to_rect();
    QRect best;
    for (const QRect& screen : _screens) {
        const QRect common = area.intersected(screen);
        if (!common.isEmpty() && qint64(common.width()) * common.height() > qint64(best.width()) * best.height())
            best = common;
    }
    if (best.isEmpty())
        return std::nullopt;
    return QStringLiteral("%1,%2,%3,%4")
        .arg(best.left())
        .arg(best.top())
        .arg(qint64(best.left()) + best.width())
        .arg(qint64(best.top()) + best.height());
}
