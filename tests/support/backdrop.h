#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

// A desktop of known pixels over the whole primary screen: a plain colour with
// a picture drawn 1:1 at a given spot, placed exactly, out of any window
// manager's hands.
class Backdrop : public QWidget
{
public:
    Backdrop(const QColor& colour, const QImage& picture, const QPoint& picture_at);

    // The primary screen as it is shown now.
    static QImage grab_screen();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _colour;
    QImage _picture;
    QPoint _picture_at;
};
