#include "platform/desktop_folder_opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

bool DesktopFolderOpener::open_folder(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(path).absolutePath()));
}
