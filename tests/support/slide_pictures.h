#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>

// The pictures of a scripted talk: slides that build up in steps (a title,
// then one bullet a step), and the frames of a fade between two pictures.
class SlidePictures
{
public:
    static constexpr int steps = 3;

    explicit SlidePictures(QSize size);

    // Slide number (0, 1, 2, ...) with its first `shown` steps drawn.
    QImage slide(int number, int shown = steps) const;
    // A plain screen, before the talk.
    QImage blank() const;
    // The frames between from and to: to's share rises by 1 / (count + 1) a frame.
    static QList<QImage> fade(const QImage& from, const QImage& to, int count);
    // Whether two pictures are the same within tolerance in every channel.
    static bool same(const QImage& a, const QImage& b, int tolerance = 0);

private:
    QSize _size;
};
