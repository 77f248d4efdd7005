/*
 * Tracks detached monitoring threads through a list of runs kept in shared state. start() lists a
 * run before its thread exists, the thread takes it off again once its loop is over, and
 * stop_all() waits for the list to empty. One mutex guards the list, and the condition variable
 * tells waiters that it shrank.
 */
#include "core/monitor_loops.h"

#include "utils/monitor_run.h"
#include "utils/screen_capture.h"

#include <algorithm>
#include <thread>

MonitorLoops::MonitorLoops(QObject* receiver)
    : _state(std::make_shared<State>())
    , _relay(receiver)
{
}

MonitorLoops::~MonitorLoops()
{
    stop_all(quit_wait);
}

void MonitorLoops::start(
    std::shared_ptr<ScreenCapture> engine, std::shared_ptr<MonitorRun> run, double min_interval, EndHandler on_end)
{
    {
        std::lock_guard<std::mutex> lock(_state->lock);
        _state->runs.push_back(run);
    }
    auto forget = [](State& state, const std::shared_ptr<MonitorRun>& run) {
        std::lock_guard<std::mutex> lock(state.lock);
        state.runs.erase(std::find(state.runs.begin(), state.runs.end(), run));
    };
    try {
        // run is copied, not moved, since the catch below still needs it to take the entry out.
        std::thread([state = _state, engine = std::move(engine), run, min_interval, on_end = std::move(on_end),
                        post = _relay.poster(), forget]() mutable {
            const std::optional<QString> failure = engine->run_monitoring(run, min_interval);
            // The engine may close its grabber here; that must happen
            // before a waiting quit goes on.
            engine.reset();
            if (on_end)
                post([on_end, run, failure] { on_end(run, failure); });
            // Comes after the engine is released and the end handed to post, so an empty list
            // means both are done.
            forget(*state, run);
            state->loop_ended.notify_all();
        }).detach();
    } catch (...) {
        forget(*_state, run);
        throw;
    }
}

bool MonitorLoops::stop_all(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(_state->lock);
    for (const std::shared_ptr<MonitorRun>& run : _state->runs)
        run->stop();
    // The wait gives up the mutex, without which no loop could take itself off the list.
    return _state->loop_ended.wait_until(lock, deadline, [&] { return _state->runs.empty(); });
}

int MonitorLoops::running_loops() const
{
    std::lock_guard<std::mutex> lock(_state->lock);
    return int(_state->runs.size());
}
