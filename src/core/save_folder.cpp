#include "core/save_folder.h"

#include "platform/folder_opener.h"

#include <QDir>
#include <QFileInfo>

SaveFolder::SaveFolder(FolderOpener& opener, QObject* parent)
    : QObject(parent)
    , _opener(opener)
{
}

QString SaveFolder::browse_start(const QString& path)
{
    if (path.trimmed().isEmpty())
        return QDir::homePath();
    // A folder typed but not made yet still says where the user means to be.
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return QDir::homePath();
        folder = parent;
    }
    return folder;
}

bool SaveFolder::open(const QString& path)
{
    if (path.isEmpty())
        return false;
    // A file browser shown a missing folder shows an error, or nothing.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        Q_EMIT warning(QStringLiteral("Could not create the folder %1.").arg(path));
        return false;
    }
    if (!_opener.open_folder(path)) {
        Q_EMIT warning(QStringLiteral("No program could open the folder %1.").arg(path));
        return false;
    }
    return true;
}
