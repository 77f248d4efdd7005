#pragma once

#include "platform/keyboard_listener.h"

// Stands in where the desktop offers no system-wide key events.
class NullKeyboardListener : public KeyboardListener
{
public:
    // advice, when not empty, tells the user what the desktop offers
    // instead: no listener can exist there at all.
    explicit NullKeyboardListener(QString advice = {});

    void start(Callback on_press, Callback on_release, FailureCallback on_failure) override;
    void stop() override { }
    QString advice_instead() const override { return _advice; }

private:
    QString _advice;
};
