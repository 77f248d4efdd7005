#pragma once

#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

/**
 * Tells when the pixels of a screen rectangle change, so that a watcher needs
 * to look at them only then.
 *
 * An implementation reports on a thread of its own; every method may be
 * called from any thread.
 */
class ChangeSource
{
public:
    using Clock = std::chrono::steady_clock;

    /** What changed inside the watched area since the changes were last taken. */
    struct Changes
    {
        bool any = false;
        /** When the first and the latest of them were reported; meaningless without any. */
        Clock::time_point first;
        Clock::time_point last;
        /** The bounding box of the changed parts, clipped to the area, in the area's coordinates. */
        QRect bounds;

        /** Adds later changes to these. */
        void merge(const Changes& later)
        {
            if (!later.any)
                return;
            if (!any)
                first = later.first;
            any = true;
            last = later.last;
            bounds |= later.bounds;
        }
    };

    /** Called on the source's thread when a change arrives while none was waiting to be taken. */
    using Listener = std::function<void()>;

    virtual ~ChangeSource() = default;

    /**
     * Starts reporting changes inside @p area, given in logical pixels relative
     * to the primary screen's top-left corner as the screen grabber takes
     * them, in place of any area watched before; changes seen so far are
     * dropped. Every change drawn on the screen after this returns is reported.
     *
     * @p on_change may be called until unwatch() returns; it must not call
     * back into the source.
     *
     * @return false when this source reports nothing, and the caller must
     * look at the screen for itself; failure() then says why.
     */
    virtual bool watch(const QRect& area, Listener on_change) = 0;

    /** Stops reporting; once it returns, the listener is not called any more. Safe to call twice. */
    virtual void unwatch() = 0;

    /** The changes since watch() or the last call, which are then forgotten. */
    virtual Changes take_changes() = 0;

    /**
     * Whether changes are still reported: false before the first watch(),
     * after a watch() that failed and once the source broke down (its display
     * connection was lost).
     */
    virtual bool is_live() const = 0;

    /**
     * Why this source reports no changes, when it does not; empty while it
     * does, and for a source that was never meant to (the caller chose to look
     * for itself).
     */
    virtual QString failure() const = 0;
};

/** Opens a change source for one engine, as ScreenGrabberFactory opens its grabber. */
using ChangeSourceFactory = std::function<std::unique_ptr<ChangeSource>()>;
