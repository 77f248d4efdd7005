/*
 * Answers with the value given at construction, without asking the desktop.
 */
#include "platform/fixed_compositor_detector.h"

FixedCompositorDetector::FixedCompositorDetector(bool compositing)
    : _compositing(compositing)
{
}

bool FixedCompositorDetector::is_compositing() const
{
    return _compositing;
}
