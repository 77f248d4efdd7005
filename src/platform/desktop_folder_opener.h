#pragma once

#include "platform/folder_opener.h"

// The desktop's own URL handling: on Linux Qt hands the folder to xdg-open as
// a file: URL, with no shell between, so a path starting with "-" stays a path.
class DesktopFolderOpener : public FolderOpener
{
public:
    bool open_folder(const QString& path) override;
};
