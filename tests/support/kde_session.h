#pragma once

#include "support/portal_desktop_session.h"

#include <QString>

// A headless KDE Plasma compositor (kwin_wayland on its virtual back end)
// with xdg-desktop-portal-kde, whose real share dialog is answered over the
// accessibility bus (support/wayland/kde_session.sh). Without a GPU, KWin
// sends a granted stream no frame: the dialog, refusals and restore tokens
// can be tried here, the pictures cannot.
class KdeSession : public PortalDesktopSession
{
public:
    KdeSession();

    // What this machine lacks for the desktop, in one line; empty when it
    // lacks nothing.
    static QString missing();
};
