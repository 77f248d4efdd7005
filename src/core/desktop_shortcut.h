#pragma once

#include <QString>

#include <memory>
#include <optional>

class ShortcutBinder;

// The global shortcut where the desktop, not this program, hears the keys
// (Wayland): at the user's word, the profile's combination is bound to the
// single-shot command in the desktop's keyboard settings, and taken out
// again. Nothing is written without that word. GUI thread only.
class DesktopShortcut
{
public:
    // binder may be null: the desktop lets no program bind keys.
    explicit DesktopShortcut(std::unique_ptr<ShortcutBinder> binder);
    ~DesktopShortcut();

    bool available() const { return _binder != nullptr; }
    // Where the binding goes ("GNOME Keyboard Shortcuts"); empty when not available.
    QString place() const;
    bool bound() const;

    // GTK's accelerator for the combination ("<Control><Shift>c"), or the
    // reason it cannot be one: the desktop takes a letter or a digit, and a
    // key without modifiers would be taken from every program.
    static std::optional<QString> accelerator(
        bool ctrl, bool alt, bool shift, bool cmd, const QString& key, QString* reason = nullptr);
    // The command that takes a single shot: the program's name when the one
    // on the PATH is this one's, else its full path, quoted for the shell.
    static QString command();

    // Throws std::runtime_error with a reason for the user.
    void bind(bool ctrl, bool alt, bool shift, bool cmd, const QString& key);
    void unbind();

private:
    std::unique_ptr<ShortcutBinder> _binder;
};
