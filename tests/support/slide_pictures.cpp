/*
 * Paints slides, a blank screen and fades in memory, and compares pictures pixel by pixel. slide()
 * and blank() give pictures of the size set at construction; fade() mixes two of them, and same()
 * tells whether a picture seen later matches one of them.
 */
#include "support/slide_pictures.h"

#include <QPainter>

#include <cstdlib>
#include <iterator>

namespace {

const QColor backgrounds[] = { QColor(200, 60, 60), QColor(60, 160, 60), QColor(60, 60, 200), QColor(200, 160, 40) };

} // namespace

SlidePictures::SlidePictures(QSize size)
    : _size(size)
{
}

QImage SlidePictures::slide(int number, int shown) const
{
    QImage image(_size, QImage::Format_RGB32);
    // Backgrounds repeat after four slides, so 5 looks like 1 here. A number must not be negative,
    // or the index would fall before the array.
    image.fill(backgrounds[number % int(std::size(backgrounds))]);
    QPainter painter(&image);
    const int w = _size.width();
    const int h = _size.height();
    // A title band, then a bullet a step: each bullet a tenth of the area or
    // so, far below a sensitivity of 50 % and far above any noise.
    painter.fillRect(0, 0, w, h / 6, Qt::black);
    // The title is step 1, so shown = 3 draws bullets 1 and 2. With h = 360 their tops are at 60 +
    // 90 - 45 = 105 and 195. The height grows with number, so the bullets of slides 0 and 4 differ
    // although their backgrounds are equal.
    for (int bullet = 1; bullet < shown; ++bullet)
        painter.fillRect(w / 8, h / 6 + bullet * h / 4 - h / 8, w * 3 / 4, h / 8 + number * 2, Qt::white);
    return image;
}

QImage SlidePictures::blank() const
{
    QImage image(_size, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    return image;
}

QList<QImage> SlidePictures::fade(const QImage& from, const QImage& to, int count)
{
    QList<QImage> frames;
    for (int frame = 1; frame <= count; ++frame) {
        // With count = 3 the shares are 0.25, 0.5 and 0.75: they never reach 0 or 1.
        const double share = double(frame) / double(count + 1);
        QImage image(from.size(), QImage::Format_RGB32);
        // Walks from's coordinates and reads to at the same ones, so to must be at least as large.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb a = from.pixel(x, y);
                const QRgb b = to.pixel(x, y);
                // The mix is never negative, so adding 0.5 before the cut rounds to the nearest:
                // 10 to 20 at 0.25 is 12.5, which gives 13.
                const auto mix = [share](int p, int q) { return int(p + (q - p) * share + 0.5); };
                image.setPixel(x, y, qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b))));
            }
        frames.append(image);
    }
    return frames;
}

bool SlidePictures::same(const QImage& a, const QImage& b, int tolerance)
{
    // Also keeps the loop below from reading outside b.
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance
                || std::abs(qBlue(p) - qBlue(q)) > tolerance)
                return false;
        }
    return true;
}
