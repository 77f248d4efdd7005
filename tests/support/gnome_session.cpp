/*
 * Hands the base class the GNOME script's name, and tells by looking for fixed paths whether the
 * desktop's parts are installed. Nothing is started or installed by the check.
 */
#include "support/gnome_session.h"

#include <QFileInfo>
#include <QStringList>

GnomeSession::GnomeSession()
    : PortalDesktopSession(QStringLiteral("gnome_session.sh"), QStringLiteral("GN"))
{
}

QString GnomeSession::missing()
{
    // The script would install what is missing; a test only says what is.
    struct Need
    {
        const char* path;
        const char* package;
    };
    // Each entry pairs a path with the package named when it is absent. A package may appear
    // twice, as xdg-desktop-portal does for two programs. The paths are absolute, so a copy
    // elsewhere, even one on PATH, counts as missing.
    static const Need needs[] = {
        { "/usr/bin/gnome-shell", "gnome-shell" },
        { "/usr/libexec/xdg-desktop-portal-gnome", "xdg-desktop-portal-gnome" },
        { "/usr/libexec/xdg-desktop-portal", "xdg-desktop-portal" },
        { "/usr/libexec/xdg-permission-store", "xdg-desktop-portal" },
        { "/usr/bin/pipewire", "pipewire-bin" },
        { "/usr/bin/wireplumber", "wireplumber" },
        { "/usr/bin/dbus-daemon", "dbus-daemon" },
        { "/usr/bin/gsettings", "libglib2.0-bin" },
        { "/usr/libexec/at-spi-bus-launcher", "at-spi2-core" },
        { "/usr/lib/python3/dist-packages/pyatspi", "python3-pyatspi" },
        { "/usr/lib/x86_64-linux-gnu/girepository-1.0/Gtk-3.0.typelib", "gir1.2-gtk-3.0" },
        { "/usr/lib/python3/dist-packages/dbus", "python3-dbus" },
        { "/usr/lib/x86_64-linux-gnu/pipewire-0.3/libpipewire-module-protocol-native.so", "pipewire" },
    };
    QStringList lacking;
    for (const Need& need : needs)
        if (!QFileInfo::exists(QString::fromLatin1(need.path)))
            lacking << QStringLiteral("%1 (package %2)")
                           .arg(QString::fromLatin1(need.path), QString::fromLatin1(need.package));
    // With only the first entry absent, the result is "missing /usr/bin/gnome-shell (package
    // gnome-shell)".
    return lacking.isEmpty() ? QString() : QStringLiteral("missing ") + lacking.join(QStringLiteral(", "));
}
