/*
 * Holds the armed shortcut as an immutable snapshot behind a mutex, and gives the stateless rules
 * that compare key events with it. publish() and set_enabled() swap in a new snapshot and leave
 * those already handed out by current() unaltered. The static helpers turn check boxes and a key
 * field into the required parts, and a KeyEvent into a modifier name or upper-case text, which
 * missing_modifiers() and key_matches() then test. Neither of these looks at the enabled flag, so
 * a match says nothing of it.
 */
#include "core/shortcut_matcher.h"

#include "platform/keyboard_listener.h"

#include <QStringList>

#include <array>

namespace {

// Modifiers is a sorted set that would list alt, cmd, ctrl, shift; this array gives the shown
// order instead, and a name absent from it is not printed.
const std::array<const char*, 4> modifier_order = { "ctrl", "alt", "shift", "cmd" };

} // namespace

ShortcutMatcher::ShortcutMatcher()
    : _current(std::make_shared<const Shortcut>())
{
}

void ShortcutMatcher::publish(Shortcut shortcut)
{
    // Built before the lock is taken, so a reader waits only for the pointer swap.
    auto next = std::make_shared<const Shortcut>(std::move(shortcut));
    const std::lock_guard<std::mutex> lock(_mutex);
    _current = std::move(next);
}

void ShortcutMatcher::set_enabled(bool enabled)
{
    // The lock covers both the copy and the swap, so a publish() in between cannot be lost.
    const std::lock_guard<std::mutex> lock(_mutex);
    Shortcut next = *_current;
    next.enabled = enabled;
    _current = std::make_shared<const Shortcut>(std::move(next));
}

std::shared_ptr<const ShortcutMatcher::Shortcut> ShortcutMatcher::current() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    // The caller's shared pointer keeps its snapshot alive after a later publish() replaces it.
    return _current;
}

ShortcutMatcher::Modifiers ShortcutMatcher::required_modifiers(bool ctrl, bool alt, bool shift, bool cmd)
{
    Modifiers modifiers;
    if (ctrl)
        modifiers.insert("ctrl");
    if (alt)
        modifiers.insert("alt");
    if (shift)
        modifiers.insert("shift");
    if (cmd)
        modifiers.insert("cmd");
    return modifiers;
}

QString ShortcutMatcher::required_key(const QString& key_field)
{
    return key_field.trimmed().toUpper();
}

QString ShortcutMatcher::label_text(bool ctrl, bool alt, bool shift, bool cmd, const QString& key_field)
{
    QStringList parts;
    if (ctrl)
        parts << QStringLiteral("Ctrl");
    if (alt)
        parts << QStringLiteral("Option");
    if (shift)
        parts << QStringLiteral("Shift");
    if (cmd)
        parts << QStringLiteral("Cmd");
    const QString key = required_key(key_field);
    if (!key.isEmpty())
        parts << key;
    return QStringLiteral("Current Shortcut: ") + (parts.isEmpty() ? QStringLiteral("None") : parts.join('+'));
}

std::string ShortcutMatcher::modifier_name(const KeyEvent& key)
{
    switch (key.modifier) {
    case KeyModifier::Control:
        return "ctrl";
    case KeyModifier::Shift:
        return "shift";
    case KeyModifier::Option:
        return "alt";
    case KeyModifier::Command:
        return "cmd";
    case KeyModifier::None:
        break;
    }
    return {};
}

QString ShortcutMatcher::modifier_title(const std::string& name)
{
    QString title = QString::fromStdString(name);
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

std::optional<QString> ShortcutMatcher::key_text(const KeyEvent& key)
{
    if (!key.character.isEmpty())
        return key.character.toUpper();
    if (!key.name.isEmpty())
        return key.name.toUpper();
    return std::nullopt;
}

ShortcutMatcher::Modifiers ShortcutMatcher::missing_modifiers(const Shortcut& shortcut, const Modifiers& held)
{
    Modifiers missing;
    for (const std::string& name : shortcut.required_modifiers) {
        if (held.count(name) == 0)
            missing.insert(name);
    }
    return missing;
}

bool ShortcutMatcher::key_matches(const Shortcut& shortcut, const QString& key_text)
{
    // Without the first test an empty required key would match an empty text.
    return !shortcut.required_key.isEmpty() && key_text.toUpper() == shortcut.required_key.toUpper();
}

bool ShortcutMatcher::may_name(const Shortcut& shortcut, const KeyEvent& key)
{
    if (key.modifier != KeyModifier::None)
        return true;
    // A key with neither character nor name has no text and is not named.
    const std::optional<QString> text = key_text(key);
    return text && key_matches(shortcut, *text);
}

QString ShortcutMatcher::shown(bool may_name, const QString& key)
{
    return may_name ? key : QStringLiteral("<key>");
}

QString ShortcutMatcher::format_modifiers(const Modifiers& modifiers)
{
    QStringList names;
    for (const char* name : modifier_order) {
        if (modifiers.count(name))
            names << QLatin1String(name);
    }
    return '[' + names.join(QStringLiteral(", ")) + ']';
}
