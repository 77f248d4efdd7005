#include "ui/engine_registry.h"

#include "utils/screen_capture.h"

#include <QMetaObject>

#include <algorithm>

EngineRegistry::EngineRegistry(QObject* receiver)
    : _state(std::make_shared<State>())
{
    _state->receiver = receiver;
}

EngineRegistry::~EngineRegistry()
{
    {
        std::lock_guard<std::mutex> lock(_state->lock);
        _state->receiver = nullptr;
    }
    stop_all(quit_wait);
}

EngineRegistry::Handler EngineRegistry::relay(Handler handler) const
{
    return [state = _state, handler = std::move(handler)](const QString& path) {
        // Posted under the lock, so that the receiver cannot be withdrawn and
        // destroyed halfway; its destruction drops what is still queued.
        std::lock_guard<std::mutex> lock(state->lock);
        if (state->receiver)
            QMetaObject::invokeMethod(
                state->receiver, [handler, path] { handler(path); }, Qt::QueuedConnection);
    };
}

std::shared_ptr<std::thread> EngineRegistry::start_loop(
    const std::shared_ptr<ScreenCapture>& engine, double min_interval)
{
    {
        std::lock_guard<std::mutex> lock(_state->lock);
        _state->engines.push_back(engine.get());
        ++_state->threads;
    }
    auto thread = std::make_shared<std::thread>(
        [state = _state, engine = std::shared_ptr<ScreenCapture>(engine), min_interval,
         stop_requests = engine->stop_requests()]() mutable {
            engine->start_monitoring_unless_stopped(min_interval, stop_requests);
            {
                std::lock_guard<std::mutex> lock(state->lock);
                state->engines.erase(std::find(state->engines.begin(), state->engines.end(), engine.get()));
            }
            // The engine may close its grabber here; that must happen before a
            // waiting quit goes on.
            engine.reset();
            {
                std::lock_guard<std::mutex> lock(state->lock);
                --state->threads;
            }
            state->loop_ended.notify_all();
        });
    thread->detach();
    return thread;
}

bool EngineRegistry::stop_all(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(_state->lock);
    // One request is enough: a thread that has not reached its loop yet sees
    // it through the engine's stop count.
    for (ScreenCapture* engine : _state->engines)
        engine->stop_monitoring();
    return _state->loop_ended.wait_until(lock, deadline, [&] { return _state->threads == 0; });
}

int EngineRegistry::running_loops() const
{
    std::lock_guard<std::mutex> lock(_state->lock);
    return _state->threads;
}
