#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

class QScreen;

// A desktop of known pixels over a whole screen (the primary one unless told):
// a plain colour with a picture drawn 1:1 in device pixels, its top-left
// corner picture_at device pixels from the screen's, at any scale factor;
// placed exactly, out of any window manager's hands. The picture may reach
// past the screen, so that backdrops on neighbouring screens show it across
// their seam.
class Backdrop : public QWidget
{
public:
    Backdrop(const QColor& colour, const QImage& picture, const QPoint& picture_at, QScreen* screen = nullptr);

    // The primary screen as it is shown now.
    static QImage grab_screen();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
    QImage _picture;
    QPoint _picture_at;
};
