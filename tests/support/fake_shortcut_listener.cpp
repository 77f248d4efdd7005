/*
 * Lets a test play the keyboard: start stores the shortcut's callbacks in the shared Hooks, and
 * press, release and fail call them on the thread the test uses. Once stop, fail or the destructor
 * has cleared them, those three return false until the next start.
 */
#include "support/fake_shortcut_listener.h"

#include <stdexcept>

bool FakeShortcutListener::Hooks::press(const KeyEvent& key)
{
    const std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_on_press)
        return false;
    _on_press(key);
    return true;
}

bool FakeShortcutListener::Hooks::release(const KeyEvent& key)
{
    const std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_on_release)
        return false;
    _on_release(key);
    return true;
}

bool FakeShortcutListener::Hooks::fail(const QString& reason)
{
    const std::lock_guard<std::recursive_mutex> guard(_lock);
    if (!_on_failure)
        return false;
    // Copied because forget clears the member. Clearing comes before the call, so that a callback
    // which starts the listener again keeps its new callbacks.
    const FailureCallback on_failure = _on_failure;
    // The listener ended by itself, so this does not count as a stop.
    forget(false);
    on_failure(reason);
    return true;
}

int FakeShortcutListener::Hooks::starts() const
{
    const std::lock_guard<std::recursive_mutex> guard(_lock);
    return _starts;
}

int FakeShortcutListener::Hooks::stops() const
{
    const std::lock_guard<std::recursive_mutex> guard(_lock);
    return _stops;
}

void FakeShortcutListener::Hooks::install(Callback on_press, Callback on_release, FailureCallback on_failure)
{
    const std::lock_guard<std::recursive_mutex> guard(_lock);
    // Counted before the refusal, so starts includes refused attempts; a refusal leaves the stored
    // callbacks as they were.
    ++_starts;
    if (!refusal.empty())
        throw std::runtime_error(refusal);
    _on_press = std::move(on_press);
    _on_release = std::move(on_release);
    _on_failure = std::move(on_failure);
}

void FakeShortcutListener::Hooks::forget(bool stopping)
{
    // From another thread this waits until a running callback has returned.
    const std::lock_guard<std::recursive_mutex> guard(_lock);
    if (stopping)
        ++_stops;
    _on_press = nullptr;
    _on_release = nullptr;
    _on_failure = nullptr;
}

FakeShortcutListener::FakeShortcutListener(std::shared_ptr<Hooks> hooks)
    : _hooks(std::move(hooks))
{
}

FakeShortcutListener::~FakeShortcutListener()
{
    // A test must not reach into a shortcut that has let its listener go.
    _hooks->forget(false);
}

void FakeShortcutListener::start(Callback on_press, Callback on_release, FailureCallback on_failure)
{
    _hooks->install(std::move(on_press), std::move(on_release), std::move(on_failure));
}

void FakeShortcutListener::stop()
{
    _hooks->forget(true);
}
