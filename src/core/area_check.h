#pragma once

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

// Whether an area text names a rectangle that lies on the screens, given as
// the grabber's rectangles. No screens means they are not known, and every
// valid area passes.
class AreaCheck
{
public:
    explicit AreaCheck(std::vector<QRect> screens);

    // Why the text cannot be grabbed as it stands, for the user:
    // "Reaches past the screen (1920 × 1080)" or "Not a valid area: {reason}".
    std::optional<QString> problem(const QString& text) const;
    // A valid area that does not lie on the screens.
    bool reaches_past(const QString& text) const;
    // The size the screens span together: "1920 × 1080".
    QString screen_size() const;
    // The area clipped to the screen it overlaps most, as area text; none
    // when the text is not valid or the area touches no screen.
    std::optional<QString> fitted(const QString& text) const;

private:
    bool _on_screens(const QRect& area) const;

    std::vector<QRect> _screens;
};
