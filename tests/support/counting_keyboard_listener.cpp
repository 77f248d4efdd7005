/*
 * Puts a counting wrapper around the press and release callbacks before handing them to the real
 * listener; failures go through uncounted.
 */
#include "support/counting_keyboard_listener.h"

CountingKeyboardListener::CountingKeyboardListener(
    std::unique_ptr<KeyboardListener> inner, std::shared_ptr<Counts> counts)
    : _inner(std::move(inner))
    , _counts(std::move(counts))
{
}

void CountingKeyboardListener::start(Callback on_press, Callback on_release, FailureCallback on_failure)
{
    // The wrapper holds its own share of the counts, so it does not depend on this object.
    auto counted = [counts = _counts](Callback callback) {
        return [counts, callback = std::move(callback)](const KeyEvent& key) {
            callback(key);
            ++counts->handled;
        };
    };
    _inner->start(counted(std::move(on_press)), counted(std::move(on_release)), std::move(on_failure));
}

void CountingKeyboardListener::stop()
{
    _inner->stop();
    // Set only once the inner stop has returned.
    _counts->stopped = true;
}
