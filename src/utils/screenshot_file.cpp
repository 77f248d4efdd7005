#include "utils/screenshot_file.h"

#include "utils/png_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/random.h>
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

// Six letters or digits for a temporary name, from the system's source.
QByteArray random_letters()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(std::rand());
    QByteArray letters;
    for (const unsigned char byte : bytes)
        letters.append(alphabet[byte % (sizeof alphabet - 1)]);
    return letters;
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

// A picture written whole in a folder before it gets its name. Where the
// file system allows, it has no name at all until then, so that a failure or
// a crash leaves nothing behind; elsewhere it has a hidden temporary name,
// which is removed on every way out but a placing.
class TemporaryPicture
{
public:
    TemporaryPicture(const ScreenshotFile::PngWriting& write_png, const QString& folder)
    {
        const QByteArray native_folder = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
        // The link that names it goes through /proc; without /proc it takes
        // a temporary name instead.
        static const bool links_by_descriptor = ::access("/proc/self/fd", X_OK) == 0;
        if (links_by_descriptor) {
            // Its mode is that of any new file of the user: the umask's, or the
            // folder's default access list.
            _descriptor = ::open(native_folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (_descriptor < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                throw failure(QStringLiteral("cannot create a file in %1: %2").arg(folder, error_text(errno)));
        }
        if (_descriptor < 0) {
            // Made with the mode of any new file, as above; a hidden name of
            // its own, tried afresh while another writer holds it.
            for (int attempt = 0; _descriptor < 0 && attempt < 100; ++attempt) {
                _temporary_name = native_folder + "/.screenshot_" + random_letters() + ".png.part";
                _descriptor = ::open(_temporary_name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
                if (_descriptor < 0 && errno != EEXIST)
                    break;
            }
            if (_descriptor < 0) {
                const int error = errno;
                _temporary_name.clear();
                throw failure(QStringLiteral("cannot create a file in %1: %2").arg(folder, error_text(error)));
            }
        }
        try {
            _write(write_png, folder);
        } catch (...) {
            _release();
            throw;
        }
    }
    ~TemporaryPicture() { _release(); }
    TemporaryPicture(const TemporaryPicture&) = delete;
    TemporaryPicture& operator=(const TemporaryPicture&) = delete;

    Placed place_without_replacing(const QString& path)
    {
        const QByteArray target = QFile::encodeName(path);
        if (!_temporary_name.isEmpty()) {
            const Placed placed = ::place_without_replacing(_temporary_name, target);
            _placed = placed == Placed::placed;
            return placed;
        }
        // A link fails when the name is taken, in one step that no other
        // writer can come between.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(_descriptor);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) {
            _placed = true;
            return Placed::placed;
        }
        if (errno == EEXIST)
            return Placed::taken;
        throw failure(QStringLiteral("cannot save %1: %2").arg(path, error_text(errno)));
    }

private:
    void _write(const ScreenshotFile::PngWriting& write_png, const QString& folder)
    {
        const QString shown = _temporary_name.isEmpty() ? QStringLiteral("a new file in %1").arg(folder)
                                                        : QFile::decodeName(_temporary_name);
        QFile file;
        if (!file.open(_descriptor, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            throw failure(QStringLiteral("cannot write %1: %2").arg(shown, file.errorString()));
        write_png(file);
        // A flush cut short carries no reason; the second meets the error itself.
        if (!file.flush() && !file.flush())
            throw failure(QStringLiteral("cannot write %1: %2").arg(shown, file.errorString()));
        if (file.error() != QFileDevice::NoError)
            throw failure(QStringLiteral("cannot write %1: %2").arg(shown, file.errorString()));
        // A file with a name is closed before the rename, as a network file
        // system may tell a failed write only then; one with none must stay
        // open until it is named.
        if (!_temporary_name.isEmpty()) {
            const int closed = ::close(_descriptor);
            _descriptor = -1;
            if (closed != 0)
                throw failure(QStringLiteral("cannot write %1: %2").arg(shown, error_text(errno)));
        }
    }

    void _release()
    {
        if (_descriptor >= 0)
            ::close(_descriptor);
        _descriptor = -1;
        if (!_placed && !_temporary_name.isEmpty())
            ::unlink(_temporary_name.constData());
        _temporary_name.clear();
    }

    int _descriptor = -1;
    QByteArray _temporary_name;
    bool _placed = false;
};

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
    TemporaryPicture picture(write_png, folder);
    for (int suffix = 0;; ++suffix) {
        const QString path = dir.filePath(numbered_name(name, suffix));
        if (picture.place_without_replacing(path) == Placed::placed)
            return path;
    }
}

void ScreenshotFile::save_as(const PngWriting& write_png, const QString& path)
{
    // Replacing is what was asked for, but only of a picture: a device or a
    // pipe given here would be swapped for a regular file, /dev/null the
    // system's own when run as root.
    const QByteArray native = QFile::encodeName(path);
    struct stat target;
    if (::lstat(native.constData(), &target) != 0 && errno == ENOENT) {
        // A new name is placed as a folder's screenshots are: with nothing
        // there to keep, a wait for the disk would only delay the shot.
        TemporaryPicture picture(write_png, QFileInfo(path).absolutePath());
        if (picture.place_without_replacing(path) == Placed::placed)
            return;
        // Another writer took the name meanwhile: it is replaced as below.
    }
    if (::stat(native.constData(), &target) == 0 && !S_ISREG(target.st_mode))
        throw failure(QStringLiteral("cannot write %1: it exists and is not a regular file").arg(path));
    // QSaveFile has the new picture on the disk before it takes the old
    // one's place, so that a crash cannot leave the old one emptied; it
    // keeps the old one's mode, and writes through a link to the file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failure(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
    write_png(file);
    if (!file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}
