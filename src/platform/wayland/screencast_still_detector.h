#pragma once

#include "platform/compositor_detector.h"

#include <functional>
#include <memory>

class WaylandScreencast;

// For a Wayland desktop that shows a full-screen window's see-through parts
// as black and places an output-sized window that is not full screen below
// its own top bar (GNOME Shell): the overlays go full screen and opaque, and
// paint a still taken from the run's own screen cast, so that the user is
// asked once for the overlay and the capture together.
class ScreencastStillDetector : public CompositorDetector
{
public:
    // screencast gives the run's cast, opened at the first still or capture.
    explicit ScreencastStillDetector(std::function<std::shared_ptr<WaylandScreencast>()> screencast);

    bool is_compositing() const override;
    bool take_still(const QRect& geometry, Frame& frame) const override;

private:
    std::function<std::shared_ptr<WaylandScreencast>()> _screencast;
};
