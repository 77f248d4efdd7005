#pragma once

#include <QString>

/**
 * Binds a key combination to a command in the desktop's own keyboard
 * settings. On Wayland a program hears only the keys typed into its own
 * windows, so the desktop must run the command for the key; where the
 * desktop lets a program write that binding, the user need not do it by
 * hand. A binder touches only the one binding it makes.
 */
class ShortcutBinder
{
public:
    virtual ~ShortcutBinder() = default;

    /** Where the binding is kept, as the user knows it: "GNOME Keyboard Shortcuts". */
    virtual QString place() const = 0;
    /** Whether the binding this program made is in place. */
    virtual bool bound() const = 0;
    /**
     * Binds @p accelerator (GTK's form, "<Control><Shift>c") to @p command,
     * replacing the binding this program made before, if any.
     * @throws std::runtime_error with a reason for the user, and then changes
     * nothing: when a binding this program did not make holds the same keys.
     */
    virtual void bind(const QString& accelerator, const QString& command) = 0;
    /** Takes out the binding this program made, if any. */
    virtual void unbind() = 0;
};
