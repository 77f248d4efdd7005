/*
 * Paints a colour or an image in a frameless window and polls grabs of the screen until they match
 * it. An image, when there is one, wins over the colour; paintEvent() and expected() both follow
 * this rule, so that what is drawn and what is waited for agree. A change through a setter only
 * schedules a repaint, and wait_until_drawn() is what confirms it.
 */
#include "support/screen_patch.h"

#include "platform/platform_factory.h"
#include "platform/screen_grabber.h"

#include <QPainter>
#include <QTest>

#include <cstring>
#include <exception>

ScreenPatch::ScreenPatch(const QRect& screen_rect, const QColor& colour)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    , _colour(colour)
{
    // Qt then does not erase the background before paintEvent(), so no other colour comes up in
    // between.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(screen_rect);
}

ScreenPatch::ScreenPatch(const QPoint& top_left, const QImage& image)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
    , _image(image.convertToFormat(QImage::Format_RGB32))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(QRect(top_left, _image.size()));
}

void ScreenPatch::set_colour(const QColor& colour)
{
    _colour = colour;
    // Without this the old image would still win over the new colour.
    _image = QImage();
    update();
}

void ScreenPatch::set_image(const QImage& image)
{
    _image = image.convertToFormat(QImage::Format_RGB32);
    update();
}

QImage ScreenPatch::expected() const
{
    if (!_image.isNull())
        return _image;
    QImage image(size(), QImage::Format_RGB32);
    image.fill(_colour);
    return image;
}

void ScreenPatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (_image.isNull())
        painter.fillRect(rect(), _colour);
    else
        painter.drawImage(0, 0, _image);
}

bool ScreenPatch::show_on_screen(int timeout_ms)
{
    show();
    raise();
    if (!QTest::qWaitForWindowExposed(this, timeout_ms))
        return false;
    return wait_until_drawn(timeout_ms);
}

bool ScreenPatch::wait_until_drawn(int timeout_ms)
{
    // Qt paints through its own connection; another client sees the pixels
    // only once the server has handled those requests, so poll.
    std::unique_ptr<ScreenGrabber> grabber;
    try {
        // A platform that cannot give a grabber throws; the caller gets false at once, without
        // waiting for the timeout.
        grabber = PlatformFactory::create_screen_grabber();
    } catch (const std::exception&) {
        return false;
    }
    const QImage wanted = expected();
    Frame frame;
    // qWaitFor handles events between tries, which lets the patch's own pending paintEvent() run
    // while this waits.
    return QTest::qWaitFor(
        [&] {
            try {
                grabber->grab(geometry(), frame);
            } catch (const std::exception&) {
                // A failed grab counts as not drawn yet and is tried again until the timeout.
                return false;
            }
            // Also keeps the loops below within the rows of both pictures.
            if (frame.width != wanted.width() || frame.height != wanted.height())
                return false;
            for (int y = 0; y < frame.height; ++y) {
                const auto* got = reinterpret_cast<const quint32*>(frame.row(y));
                const auto* want = reinterpret_cast<const quint32*>(wanted.constScanLine(y));
                // The mask leaves out the top byte, which carries no colour: 0xff102030 and
                // 0x00102030 count as equal.
                for (int x = 0; x < frame.width; ++x)
                    if ((got[x] & 0xffffff) != (want[x] & 0xffffff))
                        return false;
            }
            return true;
        },
        timeout_ms);
}
