#include "platform/wayland/wayland_screen_grabber.h"

#include "platform/wayland/wayland_screencast.h"

WaylandScreenGrabber::WaylandScreenGrabber(std::shared_ptr<WaylandScreencast> screencast)
    : _screencast(std::move(screencast))
{
    // A grabber is made for each capture the user starts.
    _screencast->ask_again();
}

void WaylandScreenGrabber::grab(const QRect& area, Frame& frame)
{
    _screencast->grab(area, frame);
}

std::vector<QRect> WaylandScreenGrabber::screens()
{
    return _screencast->screens();
}
