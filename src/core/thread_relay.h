#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Hands calls made on any thread to a receiver's thread, for as long as the
// relay lives. A call not yet run when the relay goes is dropped, so a thread
// that outlives the relay's owner can never reach into a destroyed object.
// The relay is made and destroyed on the receiver's thread, and its calls end
// with the receiver too.
class ThreadRelay : public QObject
{
    Q_OBJECT

public:
    explicit ThreadRelay(QObject* receiver);
    ~ThreadRelay() override;

    // A function that, called from any thread, queues call on the receiver's
    // thread. It may outlive the relay.
    std::function<void(std::function<void()>)> poster() const;

private:
    // The calls wait here, under the lock, rather than inside Qt's event: a
    // standard mutex orders the poster's writes before the receiver's reads
    // where every tool can see it.
    struct State
    {
        std::mutex lock;
        ThreadRelay* relay = nullptr;
        std::deque<std::function<void()>> calls;
    };

    Q_INVOKABLE void _run_calls();
    void _withdraw();

    std::shared_ptr<State> _state;
};
