#pragma once

/**
 * Tells whether a compositing manager blends the desktop's windows.
 *
 * Without one, the see-through parts of a translucent window show black
 * instead of what lies beneath, so overlays must paint a still of the screen
 * themselves.
 */
class CompositorDetector
{
public:
    virtual ~CompositorDetector() = default;

    /** Asks the desktop now; the answer may change while the application runs. */
    virtual bool is_compositing() const = 0;
};
