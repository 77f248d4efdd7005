#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ScreenCapture;

// Knows the monitoring loops that a window started on detached threads, so
// that they can be told to stop and awaited, for a bounded time, before the
// process leaves: a thread abandoned at exit would run on through static
// destruction. Also hands screenshot notifications from those threads to the
// receiver's thread, for as long as the registry lives.
class EngineRegistry
{
public:
    using Handler = std::function<void(const QString&)>;

    // How long destruction waits for loops that are still running: one loop
    // iteration is a grab and a 0.1 s pause, so a second is ample.
    static constexpr std::chrono::milliseconds quit_wait { 1000 };

    explicit EngineRegistry(QObject* receiver);
    // Stops every loop and waits for them up to quit_wait.
    ~EngineRegistry();

    EngineRegistry(const EngineRegistry&) = delete;
    EngineRegistry& operator=(const EngineRegistry&) = delete;

    // A callback for ScreenCapture::on_screenshot, callable from any thread:
    // it queues handler(path) on the receiver's thread. After the registry is
    // gone it does nothing.
    Handler relay(Handler handler) const;

    // Runs the engine's monitoring loop on a new detached thread
    // that holds its own share of the engine.
    std::shared_ptr<std::thread> start_loop(const std::shared_ptr<ScreenCapture>& engine, double min_interval);

    // Tells every engine whose loop still runs to stop, and waits up to
    // timeout for the loops to end. True when none runs any more.
    bool stop_all(std::chrono::milliseconds timeout);

    int running_loops() const;

private:
    // Shared with the threads, so that a loop ending after the registry can
    // still report it.
    struct State
    {
        mutable std::mutex lock;
        std::condition_variable loop_ended;
        QObject* receiver = nullptr;
        std::vector<ScreenCapture*> engines;
        int threads = 0;
    };
    std::shared_ptr<State> _state;
};
