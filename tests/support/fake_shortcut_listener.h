#pragma once

#include "platform/keyboard_listener.h"

#include <memory>
#include <mutex>
#include <string>

// A keyboard listener with no thread of its own: the test calls the callbacks
// the shortcut handed to start(), from whichever thread it likes, as the
// platform's listener would call them from its own.
class FakeShortcutListener : public KeyboardListener
{
public:
    // Shared by the test and the listener, which the shortcut owns and may
    // drop before the test ends.
    class Hooks
    {
    public:
        // When not empty, start() refuses with it as the reason.
        std::string refusal;

        // Each returns false when no started listener is there to report it.
        bool press(const KeyEvent& key);
        bool release(const KeyEvent& key);
        // The listener stops by itself: no key follows.
        bool fail(const QString& reason);

        int starts() const;
        int stops() const;

        // The listener's side.
        void install(Callback on_press, Callback on_release, FailureCallback on_failure);
        void forget(bool stopping);

    private:
        // Held while a callback runs, so that stop() waits for it as the
        // platform's listener does; recursive, as a callback may lead to
        // stop() on the same thread.
        mutable std::recursive_mutex _lock;
        Callback _on_press;
        Callback _on_release;
        FailureCallback _on_failure;
        int _starts = 0;
        int _stops = 0;
    };

    explicit FakeShortcutListener(std::shared_ptr<Hooks> hooks);
    ~FakeShortcutListener() override;

    void start(Callback on_press, Callback on_release, FailureCallback on_failure) override;
    void stop() override;

private:
    std::shared_ptr<Hooks> _hooks;
};
