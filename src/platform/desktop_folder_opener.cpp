/*
 * Starts xdg-open detached, so true means only that the program started, not that a folder was
 * shown.
 */
#include "platform/desktop_folder_opener.h"

#include <QDir>
#include <QProcess>
#include <QUrl>

bool DesktopFolderOpener::open_folder(const QString& path)
{
    return QProcess::startDetached(
        QStringLiteral("xdg-open"), { QUrl::fromLocalFile(QDir(path).absolutePath()).toString() });
}
