#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

// Hands calls made on any thread to a receiver's thread, for as long as the
// relay lives. A call not yet run when the relay goes is dropped, so a thread
// that outlives the relay's owner can never reach into a destroyed object.
// The relay is destroyed on the receiver's thread.
class ThreadRelay
{
public:
    explicit ThreadRelay(QObject* receiver);
    ~ThreadRelay();

    ThreadRelay(const ThreadRelay&) = delete;
    ThreadRelay& operator=(const ThreadRelay&) = delete;

    // A function that, called from any thread, queues call on the receiver's
    // thread. It may outlive the relay.
    std::function<void(std::function<void()>)> poster() const;

private:
    struct State
    {
        std::mutex lock;
        QObject* receiver = nullptr;
    };
    std::shared_ptr<State> _state;
};
