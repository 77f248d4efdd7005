#include "core/thread_relay.h"

#include <QMetaObject>

ThreadRelay::ThreadRelay(QObject* receiver)
    : _state(std::make_shared<State>())
{
    _state->receiver = receiver;
}

ThreadRelay::~ThreadRelay()
{
    std::lock_guard<std::mutex> lock(_state->lock);
    _state->receiver = nullptr;
}

std::function<void(std::function<void()>)> ThreadRelay::poster() const
{
    return [state = _state](std::function<void()> call) {
        // Posted under the lock, so that the receiver cannot be withdrawn and
        // destroyed halfway; its destruction drops what is still queued.
        std::lock_guard<std::mutex> lock(state->lock);
        if (!state->receiver)
            return;
        // A call already queued when the relay goes is dropped too: the
        // receiver may outlive the relay, and what the call reaches may not.
        QMetaObject::invokeMethod(
            state->receiver,
            [state, call = std::move(call)] {
                {
                    std::lock_guard<std::mutex> lock(state->lock);
                    if (!state->receiver)
                        return;
                }
                call();
            },
            Qt::QueuedConnection);
    };
}
