#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

class QScreen;

// A desktop of known pixels over a whole screen (the primary one unless told):
// a plain colour with a picture drawn 1:1 at a given spot of it, placed
// exactly, out of any window manager's hands.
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
