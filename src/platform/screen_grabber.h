#pragma once

#include "platform/frame.h"
#include "platform/frame_rows.h"

#include <QRect>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

/**
 * Takes the pixels of a screen rectangle.
 *
 * An implementation owns whatever connection it needs and may be used from a
 * thread other than the one that created it, one call at a time.
 */
class ScreenGrabber
{
public:
    /**
     * The screen has shown no picture yet: a back end that hears of the
     * screen only when it changes, on a screen still since it started. A
     * single shot fails with it; a watching loop waits for the first picture
     * for as long as it runs.
     */
    struct NoPictureYet : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    virtual ~ScreenGrabber() = default;

    /**
     * Grabs @p area, given in the area text's unit (device pixels of the
     * root window on X11), into @p frame, reusing its buffer where it can.
     * The frame takes the grabbed size in device pixels.
     * @throws std::runtime_error with a readable reason when the area cannot
     * be grabbed.
     */
    virtual void grab(const QRect& area, Frame& frame) = 0;

    /**
     * Grabs @p area for a picture that is used once and never kept: its rows
     * go to @p take a strip at a time, top first, each valid during the call
     * only, so that the whole picture needs no buffer of its own and the
     * next strip can come while one is being used. Throws as grab() does, and
     * passes on what @p take throws. This default grabs into a frame of its
     * own and hands all its rows over at once.
     */
    virtual void grab_strips(const QRect& area, const std::function<void(const FrameRows& rows)>& take)
    {
        Frame frame;
        grab(area, frame);
        take(FrameRows::of(frame));
    }

    /**
     * The screens' rectangles in the coordinates grab() takes: an area lies
     * on the screen when the union of these holds it. Empty when the
     * implementation cannot tell, and then no area is refused beforehand.
     */
    virtual std::vector<QRect> screens() { return {}; }
};

/** Opens a grabber for one engine; engines are made where the platform is not known. */
using ScreenGrabberFactory = std::function<std::unique_ptr<ScreenGrabber>()>;
