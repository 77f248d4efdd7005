#pragma once

#include <QString>

// The per-user application-support folder: ~/Library/Application Support on
// macOS, $XDG_DATA_HOME (~/.local/share) on Linux.
class SupportFolder
{
public:
    static QString path();
    // The settings file in it.
    static QString settings_file();
    // Where the desktop's leave to share the screen again is kept (Wayland's
    // screen-cast portal), so that the user grants it once.
    static QString screencast_token_file();
};
