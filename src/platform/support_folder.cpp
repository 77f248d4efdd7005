/*
 * Builds the paths of the program's per-user files under Qt's generic data location, without
 * creating the folder or checking for it.
 */
#include "platform/support_folder.h"

#include <QDir>
#include <QStandardPaths>

QString SupportFolder::path()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("Tarnwick");
}

QString SupportFolder::settings_file()
{
    return QDir(path()).filePath(QStringLiteral("settings.json"));
}

QString SupportFolder::screencast_token_file()
{
    return QDir(path()).filePath(QStringLiteral("screencast_restore_token"));
}
