/*
 * Hands the base class the KDE script's name, and checks the files that script needs, so that a
 * test can name what is absent.
 */
#include "support/kde_session.h"

#include <QFileInfo>
#include <QStringList>

KdeSession::KdeSession()
    : PortalDesktopSession(QStringLiteral("kde_session.sh"), QStringLiteral("KD"))
{
}

QString KdeSession::missing()
{
    // The script would install what is missing; a test only says what is.
    struct Need
    {
        const char* path;
        const char* package;
    };
    // Besides the desktop's own programs this asks for gcc, wayland-scanner and the Plasma
    // protocols. An entry may be a directory, as the protocols are: the check is for existence,
    // not for a program that can run.
    static const Need needs[] = {
        { "/usr/bin/kwin_wayland", "kwin-wayland" },
        { "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde", "xdg-desktop-portal-kde" },
        { "/usr/libexec/xdg-desktop-portal", "xdg-desktop-portal" },
        { "/usr/bin/pipewire", "pipewire-bin" },
        { "/usr/bin/wireplumber", "wireplumber" },
        { "/usr/libexec/at-spi-bus-launcher", "at-spi2-core" },
        { "/usr/lib/python3/dist-packages/pyatspi", "python3-pyatspi" },
        { "/usr/bin/wayland-scanner", "libwayland-bin" },
        { "/usr/share/plasma-wayland-protocols", "plasma-wayland-protocols" },
        { "/usr/bin/gcc", "gcc" },
    };
    QStringList lacking;
    for (const Need& need : needs)
        if (!QFileInfo::exists(QString::fromLatin1(need.path)))
            lacking << QStringLiteral("%1 (package %2)")
                           .arg(QString::fromLatin1(need.path), QString::fromLatin1(need.package));
    // All absent entries are joined by commas, so one run shows everything to install.
    return lacking.isEmpty() ? QString() : QStringLiteral("missing ") + lacking.join(QStringLiteral(", "));
}
