#pragma once

#include <condition_variable>
#include <mutex>

// Holds a scripted screen's grabs until the test lets them through, so that a
// test decides when a monitoring loop's grab returns: it stands for a grab
// that takes long, or for a loop thread that is slow to get going. Open until
// closed.
class CaptureGate
{
public:
    void close();
    void open();
    // Called from a grab, on any thread: returns once the gate is open.
    void pass();
    // How many grabs the gate holds now.
    int waiting() const;

private:
    mutable std::mutex _lock;
    std::condition_variable _opened;
    bool _open = true;
    int _waiting = 0;
};
