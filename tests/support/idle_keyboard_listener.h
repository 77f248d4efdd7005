#pragma once

#include "platform/keyboard_listener.h"

// A listener that starts without complaint and never reports a key, for tests
// of the window that have nothing to do with the global shortcut.
class IdleKeyboardListener : public KeyboardListener
{
public:
    void start(Callback on_press, Callback on_release, FailureCallback on_failure) override;
    void stop() override;
};
