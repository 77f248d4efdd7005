#pragma once

#include "platform/screen_grabber.h"

#include <QPoint>

#include <memory>

// Grabs from the X server over a connection of its own, so that any thread may
// use it (one call at a time). Pixels come through a MIT-SHM segment when the
// server can attach one and through a plain GetImage request otherwise.
class X11ScreenGrabber : public ScreenGrabber
{
public:
    enum class Transfer { shared_memory_if_possible, plain_requests };

    // primary_origin is the primary screen's top-left corner in root-window
    // pixels; device_pixel_ratio turns logical pixels into device pixels.
    // Throws std::runtime_error when the display cannot be opened or its pixel
    // format is not 24-bit colour in 32-bit pixels.
    X11ScreenGrabber(
        QPoint primary_origin, double device_pixel_ratio, Transfer transfer = Transfer::shared_memory_if_possible);
    ~X11ScreenGrabber() override;

    void grab(const QRect& area, Frame& frame) override;
    // The RandR monitors, or the root window where the server has none.
    std::vector<QRect> screens() override;

    // Whether grabs go through shared memory; false once attaching failed.
    bool uses_shared_memory() const;

private:
    struct Connection;
    std::unique_ptr<Connection> _connection;
    QPoint _primary_origin;
    double _device_pixel_ratio;
};
