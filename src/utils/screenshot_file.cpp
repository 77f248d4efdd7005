#include "utils/screenshot_file.h"

#include "utils/png_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

mode_t current_umask()
{
    // Linux tells it without changing it; setting it to read it back would
    // race with other threads creating files meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(mask);
        }
    }
    return 0022;
}

enum class Placed { placed, taken };

// Moves from to to unless to exists, in one step that no other writer can
// come between; never copies over a file.
Placed place_without_replacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Placed::placed;
    int error = errno;
    if (error == EEXIST)
        return Placed::taken;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // A file system that cannot refuse to replace in a rename; a hard
        // link fails as well when the name is taken.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return Placed::placed;
        }
        error = errno;
        if (error == EEXIST)
            return Placed::taken;
    }
    throw failure(QStringLiteral("cannot rename %1 to %2: %3")
                      .arg(QFile::decodeName(from), QFile::decodeName(to), error_text(error)));
}

} // namespace

QString ScreenshotFile::file_name(const QString& timestamp, int suffix)
{
    return numbered_name(QStringLiteral("screenshot_%1").arg(timestamp), suffix);
}

QString ScreenshotFile::numbered_name(const QString& name, int suffix)
{
    if (suffix == 0)
        return QStringLiteral("%1.png").arg(name);
    return QStringLiteral("%1_%2.png").arg(name).arg(suffix);
}

QString ScreenshotFile::save(const Frame& frame, const QString& folder, const QString& timestamp)
{
    return save_named(frame, folder, QStringLiteral("screenshot_%1").arg(timestamp));
}

QString ScreenshotFile::save_named(const Frame& frame, const QString& folder, const QString& name)
{
    return save_named([&frame](QIODevice& file) { PngWriter::write(frame, file); }, folder, name);
}

void ScreenshotFile::save_as(const Frame& frame, const QString& path)
{
    save_as([&frame](QIODevice& file) { PngWriter::write(frame, file); }, path);
}

QString ScreenshotFile::save(const PngWriting& write_png, const QString& folder, const QString& timestamp)
{
    return save_named(write_png, folder, QStringLiteral("screenshot_%1").arg(timestamp));
}

QString ScreenshotFile::save_named(const PngWriting& write_png, const QString& folder, const QString& name)
{
    const QDir dir(folder);
    QTemporaryFile file(dir.filePath(QStringLiteral(".screenshot_XXXXXX.png.part")));
    if (!file.open())
        throw failure(QStringLiteral("cannot create a file in %1: %2").arg(folder, file.errorString()));
    const QString temporary_path = file.fileName();
    // The temporary file is removed here on every way out but success; the
    // renames below go through their own calls, so autoRemove must not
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

    // A temporary file is made private, and its mode goes with it through
    // the rename: the screenshot gets what any new file of the user gets.
    if (::fchmod(file.handle(), 0666 & ~current_umask()) != 0)
        throw failure(QStringLiteral("cannot set the mode of %1: %2").arg(temporary_path, error_text(errno)));
    write_png(file);
    // A flush cut short carries no reason; the second meets the error itself.
    if (!file.flush() && !file.flush())
        throw failure(QStringLiteral("cannot write %1: %2").arg(temporary_path, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw failure(QStringLiteral("cannot write %1: %2").arg(temporary_path, file.errorString()));

    const QByteArray from = QFile::encodeName(temporary_path);
    for (int suffix = 0;; ++suffix) {
        const QString path = dir.filePath(numbered_name(name, suffix));
        if (place_without_replacing(from, QFile::encodeName(path)) == Placed::placed) {
            guard.keep = true;
            return path;
        }
    }
}

void ScreenshotFile::save_as(const PngWriting& write_png, const QString& path)
{
    // Replacing is what was asked for, but only of a picture: a device or a
    // pipe given here would be swapped for a regular file, /dev/null the
    // system's own when run as root.
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) == 0 && !S_ISREG(target.st_mode))
        throw failure(QStringLiteral("cannot write %1: it exists and is not a regular file").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failure(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
    write_png(file);
    if (!file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}
