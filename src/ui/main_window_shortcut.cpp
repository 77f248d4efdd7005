/*
 * Turns the shortcut controls into a published shortcut and matches keys from the listener's
 * thread against it. The widget side reads the check boxes and the key field, publishes the result
 * through _shortcut_matcher and refreshes the label. The key handlers read no widget: they take
 * the current published shortcut and keep a set of the modifiers now held. A press records its
 * modifier first and tests the match second, and a match posts a single shot to the window's own
 * thread.
 */
#include "ui/main_window.h"

#include "platform/keyboard_listener.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>

#include <exception>
#include <stdexcept>

namespace {

// Reads what() as UTF-8, so accented text in a message encoded that way reaches the log and the
// warnings intact.
QString reason_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// Each toggle or text change rebuilds the whole shortcut, so there is no separate apply step. The
// enable box is not connected here; its state is merely read at each rebuild.
void MainWindow::_connect_shortcut_controls()
{
    // textChanged rather than textEdited: loading a profile must re-arm too.
    for (QCheckBox* box : { ctrl_check, alt_check, shift_check, cmd_check })
        connect(box, &QCheckBox::toggled, this, &MainWindow::_setup_keyboard_shortcut);
    connect(key_input, &QLineEdit::textChanged, this, &MainWindow::_setup_keyboard_shortcut);
}

void MainWindow::_update_shortcut_label()
{
    // Built from the raw field text, not from required_key, so the label follows what the user
    // typed.
    current_shortcut_label->setText(ShortcutMatcher::label_text(ctrl_check->isChecked(), alt_check->isChecked(),
        shift_check->isChecked(), cmd_check->isChecked(), key_input->text()));
}

void MainWindow::_setup_keyboard_shortcut()
{
    try {
        // Both conversions come before the publish. If one throws, nothing has been published, so
        // the key handlers go on with the previous shortcut and the label keeps its text.
        required_modifiers = ShortcutMatcher::required_modifiers(
            ctrl_check->isChecked(), alt_check->isChecked(), shift_check->isChecked(), cmd_check->isChecked());
        required_key = ShortcutMatcher::required_key(key_input->text());
        // The enabled flag, the modifiers and the key go out in one call because they only mean
        // something as one combination.
        _shortcut_matcher.publish({ enable_shortcut_check->isChecked(), required_modifiers, required_key });
        _log_event(QStringLiteral("Setting up keyboard shortcut"));
        _log_event(QStringLiteral("Required modifiers: %1").arg(ShortcutMatcher::format_modifiers(required_modifiers)));
        _log_event(QStringLiteral("Required key: %1").arg(required_key));
        _update_shortcut_label();
    } catch (const std::exception& error) {
        const QString message = QStringLiteral("Error setting up keyboard shortcut: %1").arg(reason_of(error));
        _log_event(message);
        show_warning(message);
    }
}

// Starts the listener once; later calls find keyboard_listener set and return. A failed start
// leaves it null, so calling again is a retry. The callbacks hold a bare this, so the listener
// must have stopped calling them before the window is gone.
void MainWindow::_setup_keyboard_listener()
{
    // Ahead of the early return on purpose: a repeated call also forgets modifiers believed to be
    // held.
    _pressed_modifiers.clear();
    if (keyboard_listener)
        return;
    try {
        // Kept in a local until start() has returned. If start() throws, the local destroys the
        // listener and the member stays null.
        std::unique_ptr<KeyboardListener> listener = _listener_factory();
        // A null listener becomes an exception so that it takes the same log and warning path as a
        // failed start.
        if (!listener)
            throw std::runtime_error("this desktop has no keyboard listener");
        // The callbacks run on the listener's thread and never touch a widget.
        listener->start([this](const KeyEvent& key) { _on_key_press(key); },
            [this](const KeyEvent& key) { _on_key_release(key); }, {});
        keyboard_listener = std::move(listener);
        _log_event(QStringLiteral("Keyboard listener started successfully"));
    } catch (const std::exception& error) {
        const QString reason = reason_of(error);
        _log_event(QStringLiteral("Error starting keyboard listener: %1").arg(reason));
        show_warning(QStringLiteral("Could not start keyboard listener. Please check system permissions."));
        // Chosen by the wording of the reason: "Permission denied" brings the second warning, in
        // whatever case it is written. An exception text without that word shows the general
        // warning alone.
        if (reason.contains(QLatin1String("permission"), Qt::CaseInsensitive)) {
            show_warning(QStringLiteral("This application needs permission to monitor keyboard input.\n"
                                        "Please grant accessibility permissions in System Preferences > "
                                        "Security & Privacy > Privacy > Accessibility."));
        }
    }
}

void MainWindow::_on_key_press(const KeyEvent& key)
{
    // The shared pointer keeps this shortcut alive until the handler ends, even if the controls
    // publish another meanwhile.
    const std::shared_ptr<const ShortcutMatcher::Shortcut> shortcut = _shortcut_matcher.current();
    // While disabled, a press is neither logged nor matched, nor is its modifier added to the held
    // set.
    if (!shortcut->enabled)
        return;
    try {
        // Decides whether the log may name this key. Key text logged here must pass through
        // shown() with this flag, or what the user types in other programs could end up in the
        // log.
        const bool may_name = ShortcutMatcher::may_name(*shortcut, key);
        _log_event(QStringLiteral("Key pressed: %1").arg(ShortcutMatcher::shown(may_name, key.text)));
        _log_event(QStringLiteral("Current modifiers before processing: %1")
                       .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));

        const std::string modifier = ShortcutMatcher::modifier_name(key);
        if (!modifier.empty()) {
            // Inserted before the match test below, so a modifier counts as held already during
            // its own press.
            _pressed_modifiers.insert(modifier);
            _log_event(QStringLiteral("%1 modifier added").arg(ShortcutMatcher::modifier_title(modifier)));
        }

        // A key without text cannot match and is only logged as unknown. A modifier that has text
        // goes through the same test as other keys.
        if (const std::optional<QString> key_text = ShortcutMatcher::key_text(key)) {
            const QString shown = ShortcutMatcher::shown(may_name, *key_text);
            if (!key.character.isEmpty())
                _log_event(QStringLiteral("Character key pressed: %1").arg(shown));
            else
                _log_event(QStringLiteral("Non-character key pressed: %1").arg(shown));
            // Must be set before the call on the next line, which reads it to decide whether the
            // key may be named in its log lines.
            _key_is_modifier = !modifier.empty();
            if (_is_shortcut_match(*key_text)) {
                _log_event(QStringLiteral("Shortcut matched! Triggering screenshot"));
                _trigger_single_shot();
            }
        } else {
            _log_event(QStringLiteral("Unknown key type: %1").arg(ShortcutMatcher::shown(may_name, key.text)));
        }

        _log_event(QStringLiteral("Current modifiers after processing: %1")
                       .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
    } catch (const std::exception& error) {
        _log_event(QStringLiteral("Error in key press handler: %1").arg(reason_of(error)));
    }
}

// Only updates the held modifiers; a release never tests the shortcut, so the shot belongs to the
// press.
void MainWindow::_on_key_release(const KeyEvent& key)
{
    const std::shared_ptr<const ShortcutMatcher::Shortcut> shortcut = _shortcut_matcher.current();
    if (!shortcut->enabled)
        return;
    try {
        const bool may_name = ShortcutMatcher::may_name(*shortcut, key);
        _log_event(QStringLiteral("Key released: %1").arg(ShortcutMatcher::shown(may_name, key.text)));
        _log_event(QStringLiteral("Current modifiers before processing: %1")
                       .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
        const std::string modifier = ShortcutMatcher::modifier_name(key);
        if (!modifier.empty()) {
            // The name comes from modifier_name(), as in the press handler; the two must agree or
            // the modifier would stay held after its release.
            _pressed_modifiers.erase(modifier);
            _log_event(QStringLiteral("%1 modifier removed").arg(ShortcutMatcher::modifier_title(modifier)));
        }
        _log_event(QStringLiteral("Current modifiers after processing: %1")
                       .arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
    } catch (const std::exception& error) {
        _log_event(QStringLiteral("Error in key release handler: %1").arg(reason_of(error)));
    }
}

// Fetches the current shortcut itself, so it may judge by a newer one than its caller read. It
// logs each stage, and an exception counts as no match.
bool MainWindow::_is_shortcut_match(const QString& key_text)
{
    try {
        const std::shared_ptr<const ShortcutMatcher::Shortcut> shortcut = _shortcut_matcher.current();
        // Worked out before the modifiers are checked, because the log line below needs it to
        // decide whether the key may be shown.
        const bool key_matches = ShortcutMatcher::key_matches(*shortcut, key_text);
        const QString shown = ShortcutMatcher::shown(_key_is_modifier || key_matches, key_text);
        _log_event(QStringLiteral("Checking shortcut match for key: %1").arg(shown));
        _log_event(QStringLiteral("Current modifiers: %1").arg(ShortcutMatcher::format_modifiers(_pressed_modifiers)));
        _log_event(QStringLiteral("Required modifiers: %1")
                       .arg(ShortcutMatcher::format_modifiers(shortcut->required_modifiers)));
        _log_event(QStringLiteral("Required key: %1").arg(shortcut->required_key));

        const ShortcutMatcher::Modifiers missing = ShortcutMatcher::missing_modifiers(*shortcut, _pressed_modifiers);
        // Checked ahead of the key, so the right key pressed without its modifiers is logged as
        // missing modifiers, not as a mismatch.
        if (!missing.empty()) {
            _log_event(QStringLiteral("Missing modifiers: %1").arg(ShortcutMatcher::format_modifiers(missing)));
            return false;
        }
        if (!key_matches) {
            _log_event(QStringLiteral("Key mismatch: got '%1', expected '%2'").arg(shown, shortcut->required_key));
            return false;
        }
        _log_event(QStringLiteral("Shortcut match found!"));
        return true;
    } catch (const std::exception& error) {
        _log_event(QStringLiteral("Error in shortcut match: %1").arg(reason_of(error)));
        return false;
    }
}

void MainWindow::_toggle_shortcut_capture(bool state)
{
    // Changes the enabled state alone; the modifier boxes and the key field are not read again.
    _shortcut_matcher.set_enabled(state);
    _log_event(
        state ? QStringLiteral("Shortcut key capture enabled") : QStringLiteral("Shortcut key capture disabled"));
}

// With this as the context object, Qt drops the queued call if the window is destroyed before it
// is delivered.
void MainWindow::_trigger_single_shot()
{
    // Posted, never called: this may run on the listener's thread, and the
    // single shot reads widgets.
    QMetaObject::invokeMethod(
        this, [this] { single_shot(); }, Qt::QueuedConnection);
}
