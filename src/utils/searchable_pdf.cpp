#include "utils/searchable_pdf.h"

#include "utils/text_recognizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <tesseract/renderer.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

QString system_error()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The renderer writes through a stdio stream of its own and reports no
// failure of its last buffer, which it writes when it closes: a file that
// lost any of its end lacks the trailer that a whole one ends with.
bool ends_whole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 64 || !file.seek(file.size() - 64))
        return false;
    const QByteArray tail = file.read(64);
    const qsizetype start = tail.lastIndexOf("startxref\n");
    if (start < 0 || !tail.endsWith("%%EOF\n"))
        return false;
    bool number = false;
    const qint64 table = tail.mid(start + 10, tail.size() - start - 10 - 6).trimmed().toLongLong(&number);
    if (!number || table <= 0 || table >= file.size() || !file.seek(table))
        return false;
    return file.read(4) == "xref";
}

} // namespace

SearchablePdf::SearchablePdf(const QString& path)
    : _path(path)
{
    // The file is replaced by a rename, which would swap a device or a pipe
    // given here for a regular file.
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) == 0 && !S_ISREG(target.st_mode))
        throw failure(QStringLiteral("cannot write %1: it exists and is not a regular file").arg(path));
    const QFileInfo info(path);
    // Made here, under a name of its own, so that no other file is taken;
    // the renderer then opens it again by its name.
    for (int attempt = 0;; ++attempt) {
        _base = info.dir().filePath(QStringLiteral(".%1.%2")
                                        .arg(info.fileName())
                                        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int descriptor
            = ::open(QFile::encodeName(_base + QStringLiteral(".pdf")).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (descriptor >= 0) {
            ::close(descriptor);
            break;
        }
        if (errno != EEXIST || attempt == 100)
            throw failure(QStringLiteral("cannot write %1: %2").arg(path, system_error()));
    }
    _renderer = std::make_unique<tesseract::TessPDFRenderer>(
        QFile::encodeName(_base).constData(), QFile::encodeName(TextRecognizer::data_folder()).constData());
    if (!_renderer->BeginDocument(info.completeBaseName().toUtf8().constData())) {
        const QString reason = system_error();
        _renderer.reset();
        QFile::remove(_base + QStringLiteral(".pdf"));
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, reason));
    }
}

SearchablePdf::~SearchablePdf()
{
    _renderer.reset();
    if (!_committed)
        QFile::remove(_base + QStringLiteral(".pdf"));
}

void SearchablePdf::add_page(TextRecognizer& recognizer)
{
    if (!_renderer || !recognizer.render(*_renderer) || !_renderer->happy())
        throw failure(QStringLiteral("cannot write %1: %2").arg(_path, system_error()));
    ++_pages;
}

void SearchablePdf::commit()
{
    if (!_renderer)
        throw failure(QStringLiteral("cannot write %1").arg(_path));
    const bool ended = _renderer->EndDocument() && _renderer->happy();
    const QString reason = system_error();
    // Closes the file.
    _renderer.reset();
    const QString written = _base + QStringLiteral(".pdf");
    if (!ended || !ends_whole(written))
        throw failure(QStringLiteral("cannot write %1: %2")
                          .arg(_path, ended ? QStringLiteral("the file was cut short, as on a full disk") : reason));
    if (::rename(QFile::encodeName(written).constData(), QFile::encodeName(_path).constData()) != 0)
        throw failure(QStringLiteral("cannot write %1: %2").arg(_path, system_error()));
    _committed = true;
}
