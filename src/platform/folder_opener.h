#pragma once

#include <QString>

/** Shows a folder in the desktop's file browser. */
class FolderOpener
{
public:
    virtual ~FolderOpener() = default;

    /** Returns false when the desktop could not be asked to show @p path. */
    virtual bool open_folder(const QString& path) = 0;
};
