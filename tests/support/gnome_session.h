#pragma once

#include "support/portal_desktop_session.h"

#include <QString>

// A headless GNOME desktop whose screen can be shared, as GNOME offers it:
// GNOME Shell on a virtual 1920x1080 monitor and xdg-desktop-portal-gnome
// (support/wayland/gnome_session.sh). A full-screen window of one colour
// covers the monitor, top bar included, until another window opens above
// it. A restore token spares the dialog; mutter sends a new stream its first
// frame at once.
class GnomeSession : public PortalDesktopSession
{
public:
    // The top bar's height, where GNOME puts no window that is not full
    // screen.
    static constexpr int top_bar_height = 32;

    GnomeSession();

    // What this machine lacks for the desktop, in one line; empty when it
    // lacks nothing.
    static QString missing();
};
