#pragma once

#include "platform/compositor_detector.h"

// For desktops whose answer never changes: macOS, Windows and Wayland always
// composite.
class FixedCompositorDetector : public CompositorDetector
{
public:
    explicit FixedCompositorDetector(bool compositing);

    bool is_compositing() const override;

private:
    bool _compositing;
};
