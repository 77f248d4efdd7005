#pragma once

#include <QRect>
#include <QString>

#include <optional>

// A rectangle of the screen in logical pixels, relative to the primary
// screen's top-left corner.
struct CaptureRegion
{
    int top = 0;
    int left = 0;
    int width = 0;
    int height = 0;

    // {'top': 481, 'left': 990, 'width': 1143, 'height': 775}
    QString log_form() const;
    QRect to_rect() const { return QRect(left, top, width, height); }

    enum class ParseError { none, format, dimensions };

    // Area text "x1,y1,x2,y2". On failure returns nothing, sets error and
    // puts a readable reason into reason.
    static std::optional<CaptureRegion> from_area_text(const QString& text, ParseError* error = nullptr,
                                                       QString* reason = nullptr);
    // Area text as the engine takes it, kind being "monitor", "screenshot"
    // or "ignore"; on failure nothing, and problem says why in the engine's
    // words.
    static std::optional<CaptureRegion> parse_area(const QString& kind, const QString& area, QString& problem);
};

bool operator==(const CaptureRegion& a, const CaptureRegion& b);
