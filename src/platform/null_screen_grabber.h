#pragma once

#include "platform/screen_grabber.h"

// Stands in where no grabber exists for the running desktop.
class NullScreenGrabber : public ScreenGrabber
{
public:
    void grab(const QRect& area, Frame& frame) override;
};
