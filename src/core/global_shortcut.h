#pragma once

#include "core/shortcut_matcher.h"

#include <QObject>
#include <QString>

#include <memory>

class EventLog;
class KeyboardListener;
struct KeyEvent;

// The system-wide capture shortcut: the armed combination, the keyboard
// listener and the modifiers it sees held. triggered() is emitted on the
// listener's thread; connect to it queued, as a single shot reads the GUI.
class GlobalShortcut : public QObject
{
    Q_OBJECT

public:
    // listener may be null: the desktop offers none.
    GlobalShortcut(std::unique_ptr<KeyboardListener> listener, EventLog& event_log, QObject* parent = nullptr);
    ~GlobalShortcut() override;

    // Arms the combination: the modifiers ticked and the key field's text.
    void arm(bool ctrl, bool alt, bool shift, bool cmd, const QString& key);
    void set_enabled(bool enabled);
    // Starts the listener once; a failure is said through warning().
    void start_listener();
    // Stops and drops the listener; no callback runs after it returns.
    void stop_listener();
    bool listening() const { return bool(_listener); }
    // Empty where a listener may work. Otherwise the desktop lets no program
    // hear keys system-wide, this says what the user does instead, and the
    // shortcut neither listens, nor warns, nor logs anything about keys.
    const QString& advice_instead() const { return _advice_instead; }

    ShortcutMatcher::Modifiers required_modifiers() const { return _shortcut_matcher.current()->required_modifiers; }
    QString required_key() const { return _shortcut_matcher.current()->required_key; }

Q_SIGNALS:
    void triggered();
    // For the user: the shortcut cannot work, and why. May come from the
    // listener's thread.
    void warning(const QString& message);

private:
    void _on_key_press(const KeyEvent& key);
    void _on_key_release(const KeyEvent& key);
    bool _is_shortcut_match(const QString& key_text);
    void _on_listener_failure(const QString& reason);

    EventLog& _event_log;
    std::unique_ptr<KeyboardListener> _listener;
    QString _advice_instead;
    bool _listener_started = false;
    // The armed shortcut as the listener thread sees it.
    ShortcutMatcher _shortcut_matcher;
    // Listener thread only.
    ShortcutMatcher::Modifiers _pressed_modifiers;
    // Listener thread: whether the key being matched is a modifier, which the log may name.
    bool _key_is_modifier = false;
};
