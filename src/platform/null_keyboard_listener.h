#pragma once

#include "platform/keyboard_listener.h"

// Stands in where the desktop offers no system-wide key events.
class NullKeyboardListener : public KeyboardListener
{
public:
    void start(Callback on_press, Callback on_release, FailureCallback on_failure) override;
    void stop() override { }
};
