/*
 * Follows key events from the platform's keyboard listener and emits triggered() when the armed
 * combination is pressed. The GUI thread arms, enables, starts and stops; the key handlers run on
 * the listener's thread and keep the set of held modifiers there. The two sides meet in the
 * shortcut matcher, where the GUI publishes a shortcut and the handlers take the current one.
 * Where the listener gives advice instead of working, it is dropped at construction and arming or
 * starting does nothing.
 */
#include "core/global_shortcut.h"

#include "core/event_log.h"
#include "platform/keyboard_listener.h"

#include <exception>
#include <stdexcept>

namespace {

QString reason_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// The advice is copied before the listener is dropped. Later methods test this text, not the null
// listener, to tell a desktop that cannot work from one whose listener is missing or failed.
GlobalShortcut::GlobalShortcut(std::unique_ptr<KeyboardListener> listener, EventLog& event_log, QObject* parent)
    : QObject(parent)
    , _event_log(event_log)
    , _listener(std::move(listener))
    , _advice_instead(_listener ? _listener->advice_instead() : QString())
{
    // It could never start.
    if (!_advice_instead.isEmpty())
        _listener.reset();
}

GlobalShortcut::~GlobalShortcut()
{
    // The listener's callbacks reach into this object.
    if (_listener)
        _listener->stop();
}

void GlobalShortcut::arm(bool ctrl, bool alt, bool shift, bool cmd, const QString& key)
{
    // The combination stays in the profile for a desktop where it can work;
    // here nothing hears it, so nothing is said about it.
    if (!_advice_instead.isEmpty())
        return;
    try {
        const ShortcutMatcher::Modifiers modifiers = ShortcutMatcher::required_modifiers(ctrl, alt, shift, cmd);
        const QString required_key = ShortcutMatcher::required_key(key);
        // Published as a whole after both parts are worked out, so an exception leaves the former
        // shortcut in force and the listener's thread never sees new modifiers with an old key.
        // The enabled flag is carried over, as arming must not switch the shortcut on or off.
        _shortcut_matcher.publish({ _shortcut_matcher.current()->enabled, modifiers, required_key });
        _event_log.log(QStringLiteral("Setting up keyboard shortcut"));
        _event_log.log(QStringLiteral("Required modifiers: %1").arg(ShortcutMatcher::format_modifiers(modifiers)));
        _event_log.log(QStringLiteral("Required key: %1").arg(required_key));
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("Error setting up keyboard shortcut: %1").arg(reason_of(error));
        _event_log.log(message);
        Q_EMIT warning(message);
    }
}

void GlobalShortcut::set_enabled(bool enabled)
{
    // Stored even where no listener can work; only the log lines are left out there.
    _shortcut_matcher.set_enabled(enabled);
    if (!_advice_instead.isEmpty())
        return;
    _event_log.log(
        enabled ? QStringLiteral("Shortcut key capture enabled") : QStringLiteral("Shortcut key capture disabled"));
}

void GlobalShortcut::start_listener()
{
    // Emptied before the listener's thread exists; from then on it is that
    // thread's alone.
    _pressed_modifiers.clear();
    if (_listener_started || !_advice_instead.isEmpty())
        return;
    try {
        if (!_listener)
            throw std::runtime_error("this desktop has no keyboard listener");
        // The callbacks run on the listener's thread and never touch the GUI.
        _listener->start([this](const KeyEvent& key) { _on_key_press(key); },
            [this](const KeyEvent& key) { _on_key_release(key); },
            [this](const QString& reason) { _on_listener_failure(reason); });
        // Set only once start() has returned, so a failed start is not taken for a running
        // listener. The failure path drops the listener, and a further call then reports that
        // there is none.
        _listener_started = true;
        _event_log.log(QStringLiteral("Keyboard listener started successfully"));
    } catch (const std::exception& error) {
        // Read before the reset, because the advice comes from the listener that is about to be
        // destroyed.
        const QString place = _listener ? _listener->permission_advice() : QString();
        _listener.reset();
        const QString reason = reason_of(error);
        _event_log.log(QStringLiteral("Error starting keyboard listener: %1").arg(reason));
        Q_EMIT warning(QStringLiteral("Could not start keyboard listener. Please check system permissions."));
        // Only a desktop with a permission to grant has a place to name.
        if (!place.isEmpty() && reason.contains(QLatin1String("permission"), Qt::CaseInsensitive))
            Q_EMIT warning(
                QStringLiteral("This application needs permission to monitor keyboard input.\n%1").arg(place));
    }
}

// Stops the listener before destroying it, since its callbacks use this object. A second call, or
// the destructor afterwards, finds no listener and does nothing.
void GlobalShortcut::stop_listener()
{
    if (!_listener)
        return;
    _listener->stop();
    _listener.reset();
}

// Called on the listener's thread, so it only logs and signals. The listener object is left for
// stop_listener() or the destructor to release.
void GlobalShortcut::_on_listener_failure(const QString& reason)
{
    _event_log.log(QStringLiteral("Error in keyboard listener: %1").arg(reason));
    Q_EMIT warning(QStringLiteral("The keyboard listener stopped: %1. The shortcut no longer works.").arg(reason));
}

void GlobalShortcut::_on_key_press(const KeyEvent& key)
{
    // The shared pointer holds this shortcut for the whole handler, even if the GUI thread
    // publishes another meanwhile.
    const std::shared_ptr<const ShortcutMatcher::Shortcut> shortcut = _shortcut_matcher.current();
    if (!shortcut->enabled)
        return;
    try {
        // Decides whether this key may be named in the log. The texts of pressed keys go through
        // shown() with that answer, and a new log line here should do the same.
        const bool may_name = ShortcutMatcher::may_name(*shortcut, key);
        _event_log.log(QStringLiteral("Key pressed: %1").arg(ShortcutMatcher::shown(may_name, key.text)));
        _event_log.log(QStringLiteral("Current modifiers before processing: %1")
                           .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));

        // The held modifiers are updated before the match is tried, so the test sees the state
        // with this key down. A modifier does not end the handler: it goes on to the key text and
        // the match like other keys.
        const std::string modifier = ShortcutMatcher::modifier_name(key);
        if (!modifier.empty()) {
            _pressed_modifiers.insert(modifier);
            _event_log.log(QStringLiteral("%1 modifier added").arg(ShortcutMatcher::modifier_title(modifier)));
        }

        if (const std::optional<QString> key_text = ShortcutMatcher::key_text(key)) {
            const QString shown = ShortcutMatcher::shown(may_name, *key_text);
            if (!key.character.isEmpty())
                _event_log.log(QStringLiteral("Character key pressed: %1").arg(shown));
            else
                _event_log.log(QStringLiteral("Non-character key pressed: %1").arg(shown));
            // Left for _is_shortcut_match, which receives only the key's text and needs this to
            // decide how to log it.
            _key_is_modifier = !modifier.empty();
            if (_is_shortcut_match(*key_text)) {
                _event_log.log(QStringLiteral("Shortcut matched! Triggering screenshot"));
                // Emitted on the listener's thread. A receiver living on the GUI thread gets it
                // queued under Qt's default connection; a direct connection would run the receiver
                // here.
                Q_EMIT triggered();
            }
        } else {
            _event_log.log(QStringLiteral("Unknown key type: %1").arg(ShortcutMatcher::shown(may_name, key.text)));
        }

        _event_log.log(QStringLiteral("Current modifiers after processing: %1")
                           .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
    } catch (const std::exception& error) {
        // Caught here so that an error over one key is logged and does not escape into the
        // listener's thread.
        _event_log.log(QStringLiteral("Error in key press handler: %1").arg(reason_of(error)));
    }
}

void GlobalShortcut::_on_key_release(const KeyEvent& key)
{
    const std::shared_ptr<const ShortcutMatcher::Shortcut> shortcut = _shortcut_matcher.current();
    if (!shortcut->enabled)
        return;
    try {
        const bool may_name = ShortcutMatcher::may_name(*shortcut, key);
        _event_log.log(QStringLiteral("Key released: %1").arg(ShortcutMatcher::shown(may_name, key.text)));
        _event_log.log(QStringLiteral("Current modifiers before processing: %1")
                           .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
        // Only modifiers are tracked while held, so the release of another key changes nothing but
        // the log. Nothing is matched on release.
        const std::string modifier = ShortcutMatcher::modifier_name(key);
        if (!modifier.empty()) {
            _pressed_modifiers.erase(modifier);
            _event_log.log(QStringLiteral("%1 modifier removed").arg(ShortcutMatcher::modifier_title(modifier)));
        }
        _event_log.log(QStringLiteral("Current modifiers after processing: %1")
                           .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
    } catch (const std::exception& error) {
        _event_log.log(QStringLiteral("Error in key release handler: %1").arg(reason_of(error)));
    }
}

// Tells whether key_text, with the modifiers held now, completes the shortcut, logging each step
// of the decision. An exception counts as no match. It relies on the caller having updated
// _pressed_modifiers and _key_is_modifier for this same key.
bool GlobalShortcut::_is_shortcut_match(const QString& key_text)
{
    try {
        const std::shared_ptr<const ShortcutMatcher::Shortcut> shortcut = _shortcut_matcher.current();
        // Worked out ahead of the modifier test because the log needs it: the key is shown if it
        // is a modifier or the shortcut's own key.
        const bool key_matches = ShortcutMatcher::key_matches(*shortcut, key_text);
        const QString shown = ShortcutMatcher::shown(_key_is_modifier || key_matches, key_text);
        _event_log.log(QStringLiteral("Checking shortcut match for key: %1").arg(shown));
        _event_log.log(
            QStringLiteral("Current modifiers: %1").arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
        _event_log.log(QStringLiteral("Required modifiers: %1")
                           .arg(ShortcutMatcher::format_modifiers(shortcut->required_modifiers)));
        _event_log.log(QStringLiteral("Required key: %1").arg(shortcut->required_key));

        // Missing modifiers are settled first. If Control and Shift are required and only Control
        // is held, Shift is logged as missing and the answer is false, without a word on whether
        // the key was right.
        const ShortcutMatcher::Modifiers missing = ShortcutMatcher::missing_modifiers(*shortcut, _pressed_modifiers);
        if (!missing.empty()) {
            _event_log.log(QStringLiteral("Missing modifiers: %1").arg(ShortcutMatcher::format_modifiers(missing)));
            return false;
        }
        if (!key_matches) {
            _event_log.log(QStringLiteral("Key mismatch: got '%1', expected '%2'").arg(shown, shortcut->required_key));
            return false;
        }
        _event_log.log(QStringLiteral("Shortcut match found!"));
        return true;
    } catch (const std::exception& error) {
        _event_log.log(QStringLiteral("Error in shortcut match: %1").arg(reason_of(error)));
        return false;
    }
}
