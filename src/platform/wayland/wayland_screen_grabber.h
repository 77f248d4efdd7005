#pragma once

#include "platform/screen_grabber.h"

#include <memory>

class WaylandScreencast;

// Grabs from the screen the desktop's portal shares: areas are in the
// compositor's logical coordinates, mapped onto the stream's pixels with the
// output's position and scale. The first grab opens the shared screen cast,
// which may show the desktop's dialog once.
class WaylandScreenGrabber : public ScreenGrabber
{
public:
    explicit WaylandScreenGrabber(std::shared_ptr<WaylandScreencast> screencast);

    void grab(const QRect& area, Frame& frame) override;
    std::vector<QRect> screens() override;

private:
    std::shared_ptr<WaylandScreencast> _screencast;
};
