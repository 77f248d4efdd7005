/*
 * Grabs sleep in pass on a condition variable until open sets the flag and wakes them all; one
 * mutex guards flag and count.
 */
#include "support/capture_gate.h"

void CaptureGate::close()
{
    std::lock_guard<std::mutex> lock(_lock);
    _open = false;
}

void CaptureGate::open()
{
    {
        std::lock_guard<std::mutex> lock(_lock);
        _open = true;
    }
    _opened.notify_all();
}

void CaptureGate::pass()
{
    std::unique_lock<std::mutex> lock(_lock);
    ++_waiting;
    // An already open gate does not block here.
    _opened.wait(lock, [this] { return _open; });
    --_waiting;
}

int CaptureGate::waiting() const
{
    std::lock_guard<std::mutex> lock(_lock);
    return _waiting;
}
