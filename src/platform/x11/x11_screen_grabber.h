#pragma once

#include "platform/screen_grabber.h"

#include <QPoint>

#include <functional>

#include <memory>

class X11Connection;

// Grabs from the X server over a connection that the grabbers of a process
// may share, so that any thread may use it (one call at a time). Pixels come
// through a MIT-SHM segment of the grabber's own when the server can attach
// one, and through a plain GetImage request otherwise. The segment holds a
// few megabytes at most, and a larger grab passes through it in strips: a
// fresh segment the size of a whole screen cost more in page faults, on both
// sides, than the grab itself.
class X11ScreenGrabber : public ScreenGrabber
{
public:
    enum class Transfer { shared_memory_if_possible, plain_requests };

    // primary_origin is the primary screen's top-left corner in root-window
    // pixels; device_pixel_ratio turns logical pixels into device pixels.
    // Throws std::runtime_error when the screen's pixel format is not 24-bit
    // colour in 32-bit pixels.
    X11ScreenGrabber(std::shared_ptr<X11Connection> connection, QPoint primary_origin, double device_pixel_ratio,
        Transfer transfer = Transfer::shared_memory_if_possible);
    // The same over a connection of its own to the display DISPLAY names;
    // throws as well when that cannot be opened.
    X11ScreenGrabber(
        QPoint primary_origin, double device_pixel_ratio, Transfer transfer = Transfer::shared_memory_if_possible);
    ~X11ScreenGrabber() override;

    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    void grab(const QRect& area, Frame& frame) override;
    void grab_strips(const QRect& area, const std::function<void(const FrameRows& rows)>& take) override;
    // The RandR monitors, or the root window where the server has none, as
    // they are now: a monitor plugged in after this grabber was made counts.
    std::vector<QRect> screens() override;

    // Whether grabs go through shared memory; false once attaching failed.
    bool uses_shared_memory() const;

private:
    // The area in root-window pixels; throws when it is empty or reaches
    // past the screen.
    QRect _device_area(const QRect& area);
    void _grab_rows(const QRect& device, const std::function<void(const FrameRows& rows)>& take);

    struct Segment;
    std::shared_ptr<X11Connection> _connection;
    std::unique_ptr<Segment> _segment;
    bool _shared_memory = false;
    bool _grabbed_before = false;
    QPoint _primary_origin;
    double _device_pixel_ratio;
};
