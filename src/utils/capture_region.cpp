#include "utils/capture_region.h"

#include <QStringList>

#include <climits>

namespace {


// One piece of area text: a base-10 integer, optionally signed, blanks around
// it allowed, within the 32-bit range.
std::optional<int> parse_piece(const QString& piece, QString* reason)
{
    const QString trimmed = piece.trimmed();
    int start = 0;
    if (!trimmed.isEmpty() && (trimmed[0] == '+' || trimmed[0] == '-'))
        start = 1;
    // An empty piece or a lone sign has no digit after start, so it fails here.
    bool digits_only = trimmed.size() > start;
    for (int i = start; i < trimmed.size() && digits_only; ++i)
        digits_only = trimmed[i] >= '0' && trimmed[i] <= '9';
    if (!digits_only) {
        if (reason)
            *reason = QStringLiteral("invalid literal for int() with base 10: '%1'").arg(piece);
        return std::nullopt;
    }
    // Only digits behind at most one sign get this far, so a failure now means the number does not
    // fit an int.
    bool ok = false;
    const int value = trimmed.toInt(&ok, 10);
    if (!ok) {
        if (reason)
            *reason = QStringLiteral("value out of range: '%1'").arg(piece.trimmed());
        return std::nullopt;
    }
    return value;
}

} // namespace

QString CaptureRegion::log_form() const
{
    return QStringLiteral("{'top': %1, 'left': %2, 'width': %3, 'height': %4}").arg(top).arg(left).arg(width).arg(height);
}

std::optional<CaptureRegion> CaptureRegion::from_area_text(const QString& text, ParseError* error, QString* reason)
{
    const auto fail = [&](ParseError kind) {
        if (error)
            *error = kind;
        return std::nullopt;
    };
    const QStringList pieces = text.split(',');
    if (pieces.size() != 4) {
        if (reason)
            *reason = QStringLiteral("expected 4 values separated by ',', got %1").arg(pieces.size());
        return fail(ParseError::format);
    }
    int values[4];
    for (int i = 0; i < 4; ++i) {
        const auto value = parse_piece(pieces[i], reason);
        if (!value)
            return fail(ParseError::format);
        values[i] = *value;
    }
    // Widened before subtracting: from -2147483648 to 2147483647 is 4294967295, which would
    // overflow an int.
    const long long x1 = values[0], y1 = values[1], x2 = values[2], y2 = values[3];
    if (x1 >= x2 || y1 >= y2) {
        if (reason)
            *reason = QStringLiteral("the right and bottom edges must lie beyond the left and top edges");
        return fail(ParseError::dimensions);
    }
    if (x2 - x1 > INT_MAX || y2 - y1 > INT_MAX) {
        if (reason)
            *reason = QStringLiteral("value out of range: the area is wider or taller than %1 pixels").arg(INT_MAX);
        return fail(ParseError::format);
    }
    if (error)
        *error = ParseError::none;
    // "990,481,2133,1256" becomes top 481, left 990, width 1143, height 775.
    return CaptureRegion{int(y1), int(x1), int(x2 - x1), int(y2 - y1)};
}

std::optional<CaptureRegion> CaptureRegion::parse_area(const QString& kind, const QString& area, QString& problem)
{
    ParseError error = ParseError::none;
    QString reason;
    std::optional<CaptureRegion> region = from_area_text(area, &error, &reason);
    if (region)
        problem.clear();
    else if (error == ParseError::dimensions)
        problem = QStringLiteral("Invalid %1 area dimensions: %2").arg(kind, area);
    else
        problem = QStringLiteral("Invalid %1 area format: %2").arg(kind, reason);
    return region;
}

bool operator==(const CaptureRegion& a, const CaptureRegion& b)
{
    return a.top == b.top && a.left == b.left && a.width == b.width && a.height == b.height;
}
