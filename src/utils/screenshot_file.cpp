#include "utils/screenshot_file.h"

#include "utils/png_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <stdexcept>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

bool name_taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString ScreenshotFile::file_name(const QString& timestamp, int suffix)
{
    if (suffix == 0)
        return QStringLiteral("screenshot_%1.png").arg(timestamp);
    return QStringLiteral("screenshot_%1_%2.png").arg(timestamp).arg(suffix);
}

QString ScreenshotFile::save(const Frame& frame, const QString& folder, const QString& timestamp)
{
    const QDir dir(folder);
    QTemporaryFile file(dir.filePath(QStringLiteral(".screenshot_XXXXXX.png.part")));
    if (!file.open())
        throw failure(QStringLiteral("cannot create a file in %1: %2").arg(folder, file.errorString()));
    const QString temporary_path = file.fileName();
    // The temporary file is removed here on every way out but success; the
    // renames below go through their own QFile, so autoRemove must not
    // later delete a name that may meanwhile belong to someone else.
    file.setAutoRemove(false);
    struct RemoveUnlessKept
    {
        QString path;
        bool keep = false;
        ~RemoveUnlessKept()
        {
            if (!keep)
                QFile::remove(path);
        }
    } guard { temporary_path };

    PngWriter::write(frame, file);
    // A flush cut short carries no reason; the second meets the error itself.
    if (!file.flush() && !file.flush())
        throw failure(QStringLiteral("cannot write %1: %2").arg(temporary_path, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw failure(QStringLiteral("cannot write %1: %2").arg(temporary_path, file.errorString()));

    // A rename that will not replace: when another screenshot took the name
    // first, even from another process, the next suffix is tried.
    for (int suffix = 0;; ++suffix) {
        const QString path = dir.filePath(file_name(timestamp, suffix));
        if (name_taken(path))
            continue;
        QFile written(temporary_path);
        if (written.rename(path)) {
            guard.keep = true;
            return path;
        }
        if (!name_taken(path))
            throw failure(
                QStringLiteral("cannot rename %1 to %2: %3").arg(temporary_path, path, written.errorString()));
    }
}

void ScreenshotFile::save_as(const Frame& frame, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failure(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
    PngWriter::write(frame, file);
    if (!file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}
