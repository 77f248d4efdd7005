#pragma once

#include <atomic>

// The flags of one run of an engine's monitoring loop. The loop reads only its
// own run's flags, so a stop ends exactly that run whatever later runs do, and
// a run starts in whatever state its starter gave it before the loop's thread
// got going.
class MonitorRun
{
public:
    explicit MonitorRun(bool paused = false)
        : running(true)
        , paused(paused)
    {
    }

    std::atomic<bool> running;
    std::atomic<bool> paused;
};
