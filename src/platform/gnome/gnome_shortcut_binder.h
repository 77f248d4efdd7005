#pragma once

#include "platform/shortcut_binder.h"

#include <memory>

// A custom keybinding of GNOME's settings daemon, written through GSettings:
// the list of custom bindings, and one binding of our own at a path no
// other program uses. The bindings the user made are read, never written.
class GnomeShortcutBinder : public ShortcutBinder
{
public:
    // The path of our own binding among GNOME's custom keybindings.
    static const char* const binding_path;

    // A binder, or none when GNOME's settings daemon schemas are not
    // installed (another desktop).
    static std::unique_ptr<GnomeShortcutBinder> create();

    QString place() const override;
    bool bound() const override;
    void bind(const QString& accelerator, const QString& command) override;
    void unbind() override;

private:
    GnomeShortcutBinder() = default;
};
