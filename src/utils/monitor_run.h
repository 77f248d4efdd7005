#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// The flags of one run of an engine's monitoring loop. The loop reads only its
// own run's flags, so a stop ends exactly that run whatever later runs do, and
// a run starts in whatever state its starter gave it before the loop's thread
// got going.
//
// The loop waits on its run between checks. Flags changed from another thread
// go through stop(), pause() and resume(), which wake it, so that it never
// finishes a wait before it sees them.
class MonitorRun
{
public:
    using Clock = std::chrono::steady_clock;

    explicit MonitorRun(bool paused = false)
        : running(true)
        , paused(paused)
    {
    }

    void stop();
    void pause();
    void resume();

    // Ends the loop's wait now, or the next one at once when it is not
    // waiting: whatever it waits for may have come.
    void wake();
    // For the loop: returns at the deadline (never without one) or when woken.
    void wait_until(std::optional<Clock::time_point> deadline);

    std::atomic<bool> running;
    std::atomic<bool> paused;

private:
    std::mutex _wake_lock;
    std::condition_variable _woken;
    bool _wake_pending = false;
};
