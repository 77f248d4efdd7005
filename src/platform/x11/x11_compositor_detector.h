#pragma once

#include "platform/compositor_detector.h"

// Asks the X server who owns the compositing manager's selection.
class X11CompositorDetector : public CompositorDetector
{
public:
    bool is_compositing() const override;
};
