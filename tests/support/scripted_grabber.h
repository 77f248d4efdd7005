#pragma once

#include "platform/screen_grabber.h"
#include "support/screen_script.h"

#include <memory>

// A grabber that answers from a ScreenScript instead of the screen.
class ScriptedGrabber : public ScreenGrabber
{
public:
    explicit ScriptedGrabber(std::shared_ptr<ScreenScript> script)
        : _script(std::move(script))
    {
    }

    void grab(const QRect& area, Frame& frame) override;

private:
    std::shared_ptr<ScreenScript> _script;
};
