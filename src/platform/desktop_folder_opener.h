#pragma once

#include "platform/folder_opener.h"

// The desktop's own URL handling: the folder goes to xdg-open as a file: URL,
// with no shell between, so a path starting with "-" stays a path. Qt's
// QDesktopServices does the same on Linux, but would bring the GUI library
// into the command-line program.
class DesktopFolderOpener : public FolderOpener
{
public:
    bool open_folder(const QString& path) override;
};
