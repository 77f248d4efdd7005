#include "platform/wayland/screencast_still_detector.h"

#include "platform/wayland/wayland_screencast.h"

#include <stdexcept>

ScreencastStillDetector::ScreencastStillDetector(std::function<std::shared_ptr<WaylandScreencast>()> screencast)
    : _screencast(std::move(screencast))
{
}

bool ScreencastStillDetector::is_compositing() const
{
    return false;
}

bool ScreencastStillDetector::take_still(const QRect& geometry, Frame& frame) const
{
    // A user who refused the dialog for an earlier capture is asked again, as
    // a new capture would ask; a refusal now leaves the overlay unpainted
    // rather than keeping the user from choosing an area.
    const std::shared_ptr<WaylandScreencast> screencast = _screencast();
    screencast->ask_again();
    try {
        screencast->grab(geometry, frame);
        return !frame.empty();
    } catch (const std::exception&) {
        return false;
    }
}
