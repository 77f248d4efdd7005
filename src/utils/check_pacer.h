#pragma once

#include "platform/change_source.h"

#include <chrono>
#include <optional>

// Decides when the monitoring loop looks at the screen next. While a change
// source reports, it looks only after a change, once the drawing has settled;
// without one it looks at a steady pace. A source that lets a change go by
// unreported is taken for silent, and the pace takes over for good.
//
// Not thread-safe: the engine keeps it under its detector's lock.
class CheckPacer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Timing
    {
        // Checks are never closer than this, and without a source they come
        // at this pace.
        Clock::duration period = std::chrono::milliseconds(100);
        // How long the drawing must have stopped before a check, so that a
        // picture painted in steps is seen finished...
        Clock::duration settle = std::chrono::milliseconds(20);
        // ...but no later than this after the first change, as when a video
        // plays in the area and never settles.
        Clock::duration longest_settle = std::chrono::milliseconds(100);
        // A check after this long without a report all the same: only the
        // pixels themselves show a source that stopped reporting. Rare, as
        // each costs a grab of the whole area for the X server and for us.
        Clock::duration verify = std::chrono::seconds(5);
        // How long a change that a check saw may wait for its report, which
        // travels apart from the pixels, before the source counts as silent.
        Clock::duration report_grace = std::chrono::milliseconds(250);
    };

    CheckPacer();
    explicit CheckPacer(Timing timing);

    // A new run: it has made no check yet and heard of no change.
    void start();
    // Whether a source reports changes to this run now.
    void set_reporting(bool reporting);
    bool reporting() const { return _reporting; }
    // Whether a source was found silent; it is not listened to again.
    bool silent() const { return _silent; }

    // Changes the source reported.
    void add(const ChangeSource::Changes& changes);
    // The next check is due at once: the screen went unwatched for a while,
    // or the reference frame must be taken again.
    void need_check();

    // A check grabs at now; the changes added so far are the ones it sees.
    void checking(Clock::time_point now);
    // That check compared two frames; differed when any pixel had changed.
    void compared(bool differed);

    // When the next check is due; the distant past when it is due at once.
    Clock::time_point next_check() const;

private:
    Timing _timing;
    bool _reporting = false;
    bool _silent = false;
    bool _check_now = false;
    std::optional<Clock::time_point> _last_check;
    ChangeSource::Changes _pending;
    // Whether the last check had a report of any change behind it.
    bool _last_check_reported = false;
    // When a check saw a change that nothing had reported.
    std::optional<Clock::time_point> _unreported_since;
};
