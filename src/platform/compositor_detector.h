#pragma once

#include "platform/frame.h"

#include <QRect>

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

    /**
     * Takes a still of the screen at @p geometry, in the area text's unit,
     * into @p frame, for an overlay that paints its own background where
     * nothing blends it. False where the desktop offers none this way, and
     * the toolkit's own grab of the screen serves (X11 without a
     * compositor), or when the grab failed.
     */
    virtual bool take_still(const QRect& geometry, Frame& frame) const
    {
        (void)geometry;
        (void)frame;
        return false;
    }
};
