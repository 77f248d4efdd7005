#include "core/thread_relay.h"

#include <QMetaObject>
#include <QThread>

ThreadRelay::ThreadRelay(QObject* receiver)
    : _state(std::make_shared<State>())
{
    moveToThread(receiver->thread());
    _state->relay = this;
    // The calls reach into the receiver: they end with it, even where the
    // relay outlives it.
    connect(receiver, &QObject::destroyed, this, &ThreadRelay::_withdraw, Qt::DirectConnection);
}

ThreadRelay::~ThreadRelay()
{
    _withdraw();
}

void ThreadRelay::_withdraw()
{
    std::deque<std::function<void()>> dropped;
    std::lock_guard<std::mutex> lock(_state->lock);
    _state->relay = nullptr;
    // Destroyed after the lock is released: a call may hold the last share
    // of something whose destruction posts again.
    dropped.swap(_state->calls);
}

std::function<void(std::function<void()>)> ThreadRelay::poster() const
{
    return [state = _state](std::function<void()> call) {
        // Posted under the lock, so that the relay cannot be withdrawn and
        // destroyed halfway.
        std::lock_guard<std::mutex> lock(state->lock);
        if (!state->relay)
            return;
        state->calls.push_back(std::move(call));
        // One wake-up serves every call queued before it runs. By name, so
        // that the event carries nothing of ours across the threads.
        if (state->calls.size() == 1)
            QMetaObject::invokeMethod(state->relay, "_run_calls", Qt::QueuedConnection);
    };
}

void ThreadRelay::_run_calls()
{
    const std::shared_ptr<State> state = _state;
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(state->lock);
        calls.swap(state->calls);
    }
    for (const std::function<void()>& call : calls) {
        // A call may end the relay's owner, and the relay with it; what is
        // left is then dropped.
        {
            std::lock_guard<std::mutex> lock(state->lock);
            if (!state->relay)
                return;
        }
        call();
    }
}
