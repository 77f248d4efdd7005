#pragma once

#include "platform/keyboard_listener.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <thread>

// System-wide keys from XInput2 raw events, read on an X connection and a
// thread of its own. Raw events are only observed, never grabbed, so every key
// still reaches the focused client, and they keep coming while another client
// holds a keyboard grab.
class X11KeyboardListener : public KeyboardListener
{
public:
    // An empty display name means the one DISPLAY names.
    explicit X11KeyboardListener(QByteArray display_name = {});
    ~X11KeyboardListener() override;

    void start(Callback on_press, Callback on_release, FailureCallback on_failure) override;
    void stop() override;

private:
    // The connection, the keymap and the key-down map; owned here, used by the thread.
    class Session;

    QByteArray _display_name;
    std::unique_ptr<Session> _session;
    std::thread _thread;
    // Written by stop() to wake the listener thread out of poll().
    int _wake_fd = -1;
    // Set by stop() before it wakes the thread, so that a connection failing
    // at the same moment is not reported to a caller who is already leaving.
    std::atomic<bool> _stopping { false };
};
