#pragma once

#include "platform/keyboard_listener.h"

#include <atomic>
#include <memory>

// Wraps a real listener and counts the events whose callbacks have returned,
// so that a test knows when the window has handled every key it sent, even
// the ones the window ignores.
class CountingKeyboardListener : public KeyboardListener
{
public:
    // Both counters outlive the listener, which the window owns and drops at close.
    struct Counts
    {
        std::atomic<int> handled { 0 };
        std::atomic<bool> stopped { false };
    };

    CountingKeyboardListener(std::unique_ptr<KeyboardListener> inner, std::shared_ptr<Counts> counts);

    void start(Callback on_press, Callback on_release, FailureCallback on_failure) override;
    void stop() override;

private:
    std::unique_ptr<KeyboardListener> _inner;
    std::shared_ptr<Counts> _counts;
};
