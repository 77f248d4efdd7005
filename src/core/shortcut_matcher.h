#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

struct KeyEvent;

// The rules of the global capture shortcut: which keys are modifiers, the text
// a key is matched by, when a combination fires, and what the log may say
// about a key. It holds the armed combination, which the GUI thread replaces
// whole and the listener thread reads, so an edit is never seen half made.
class ShortcutMatcher
{
public:
    // Modifier names: "ctrl", "alt", "shift", "cmd".
    using Modifiers = std::set<std::string>;

    struct Shortcut
    {
        bool enabled = true;
        Modifiers required_modifiers;
        // Upper case; empty means nothing fires.
        QString required_key;
    };

    ShortcutMatcher();

    // GUI thread.
    void publish(Shortcut shortcut);
    void set_enabled(bool enabled);
    // Any thread; never null.
    std::shared_ptr<const Shortcut> current() const;

    static Modifiers required_modifiers(bool ctrl, bool alt, bool shift, bool cmd);
    static QString required_key(const QString& key_field);
    static QString label_text(bool ctrl, bool alt, bool shift, bool cmd, const QString& key_field);

    // The modifier name a key stands for, or empty when it is no modifier.
    static std::string modifier_name(const KeyEvent& key);
    // "Ctrl", "Alt", "Shift", "Cmd", as the log's "… modifier added" lines say it.
    static QString modifier_title(const std::string& name);
    // The key's character, else its name, in upper case; none when it has neither.
    static std::optional<QString> key_text(const KeyEvent& key);
    // The required modifiers that are not held; extra held ones do not matter.
    static Modifiers missing_modifiers(const Shortcut& shortcut, const Modifiers& held);
    static bool key_matches(const Shortcut& shortcut, const QString& key_text);

    // Keys typed into other applications are secrets, passwords among them:
    // the log names a key only when it is a modifier or the armed key, and
    // shows every other key as "<key>".
    static bool may_name(const Shortcut& shortcut, const KeyEvent& key);
    static QString shown(bool may_name, const QString& key);

    // "[ctrl, alt, shift, cmd]", in the order the check boxes stand.
    static QString format_modifiers(const Modifiers& modifiers);

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const Shortcut> _current;
};
