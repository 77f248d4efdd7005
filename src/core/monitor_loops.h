#pragma once

#include "core/thread_relay.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class MonitorRun;
class ScreenCapture;

// Runs monitoring loops on detached threads and knows every one that has not
// ended, so that they can be told to stop and awaited, for a bounded time,
// before the process leaves. Each thread holds its own share of its engine and
// of its run; nothing here points at an engine.
class MonitorLoops
{
public:
    // Told on the receiver's thread when a loop has ended: the reason when it
    // was not a stop.
    using EndHandler = std::function<void(const std::shared_ptr<MonitorRun>& run, std::optional<QString> failure)>;

    // How long a quit waits for loops that are still running: a stop wakes
    // a waiting loop at once, and one in a grab or a write ends with it, so
    // a second is ample.
    static constexpr std::chrono::milliseconds quit_wait { 1000 };

    explicit MonitorLoops(QObject* receiver);
    // Stops every loop and waits for them up to quit_wait.
    ~MonitorLoops();

    MonitorLoops(const MonitorLoops&) = delete;
    MonitorLoops& operator=(const MonitorLoops&) = delete;

    // Runs engine->run_monitoring(run, min_interval) on a new thread. Throws
    // std::system_error when no thread can be made; nothing is left behind then.
    void start(
        std::shared_ptr<ScreenCapture> engine, std::shared_ptr<MonitorRun> run, double min_interval, EndHandler on_end);

    // Stops every run that has not ended, and waits up to timeout for their
    // loops to end. True when none runs any more.
    bool stop_all(std::chrono::milliseconds timeout);

    int running_loops() const;

private:
    // Shared with the threads, so that a loop ending after this object can
    // still report it.
    struct State
    {
        mutable std::mutex lock;
        std::condition_variable loop_ended;
        std::vector<std::shared_ptr<MonitorRun>> runs;
    };
    std::shared_ptr<State> _state;
    ThreadRelay _relay;
};
