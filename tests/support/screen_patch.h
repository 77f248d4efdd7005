#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

// A borderless top-level window that puts known pixels at a known place on
// the screen: a plain colour or an image drawn 1:1. It bypasses the window
// manager, so it sits exactly at the rectangle given, above other windows.
class ScreenPatch : public QWidget
{
public:
    ScreenPatch(const QRect& screen_rect, const QColor& colour);
    ScreenPatch(const QPoint& top_left, const QImage& image);

    void set_colour(const QColor& colour);
    // A picture in place of what the patch shows, drawn 1:1 from its corner.
    void set_image(const QImage& image);

    // Shows the patch and waits until the X server shows its pixels, as read
    // back by the platform's grabber. False when they never appear.
    bool show_on_screen(int timeout_ms = 5000);
    // After set_colour or set_image: waits until the screen has the new pixels.
    bool wait_until_drawn(int timeout_ms = 5000);

    // What the patch looks like, as 32-bit pixels in the screen's layout.
    QImage expected() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
    QImage _image;
};
