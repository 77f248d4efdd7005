/*
 * Writes the screenshots that still exist into one PDF, a picture to a page, and returns the
 * number of pages. Each picture is read, given a page of its own shape and painted through
 * QPdfWriter into a QSaveFile. The target is replaced only at the final commit, so an exception
 * before that leaves an existing file untouched.
 */
#include "ui/pdf_export.h"

#include "utils/whole_write_device.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

QPageLayout page_for(const QSize& picture)
{
    // Shrinks but never enlarges. A picture twice as wide as the limit and exactly as high as it
    // gets scale 0.5, so its page is the limit wide and half that high. An empty picture would
    // divide by zero; write() rejects null images first.
    const double scale
        = std::min(1.0, double(PdfExport::largest_page_side) / std::max(picture.width(), picture.height()));
    return QPageLayout(QPageSize(QSizeF(picture) * scale, QPageSize::Point), QPageLayout::Portrait, QMarginsF());
}

} // namespace

QString PdfExport::proposed_path(const QString& folder, const QDateTime& now)
{
    return QDir(folder).filePath(QStringLiteral("slides_%1.pdf").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss"))));
}

int PdfExport::write(const QStringList& pictures, const QString& path)
{
    // Order and duplicates are kept. Of five names with two files deleted, three pages are written
    // and 3 is returned.
    QStringList present;
    for (const QString& picture : pictures)
        if (QFileInfo::exists(picture))
            present.append(picture);
    if (present.isEmpty())
        throw failure(QStringLiteral("none of the %1 screenshots exists any more").arg(pictures.size()));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // Declared between file and writer so that, on an exception, painter, writer and device are
    // destroyed before what they write to.
    WholeWriteDevice device(file);
    QPdfWriter writer(&device);
    writer.setCreator(QStringLiteral("Tarnwick"));
    // A point a device unit, so that a picture's pixels are its page's points.
    writer.setResolution(72);
    QPainter painter;
    for (int page = 0; page < present.size(); ++page) {
        QImageReader reader(present[page]);
        const QImage picture = reader.read();
        if (picture.isNull())
            throw failure(QStringLiteral("cannot read %1: %2").arg(present[page], reader.errorString()));
        // The layout must be in place before the page is opened, by begin() for the first and
        // newPage() for the others.
        const QPageLayout layout = page_for(picture.size());
        if (!writer.setPageLayout(layout))
            throw failure(
                QStringLiteral("cannot make a page of %1 x %2 points").arg(picture.width()).arg(picture.height()));
        // begin() already opens the first page, so newPage() here would leave a blank one in
        // front.
        if (page == 0) {
            if (!painter.begin(&writer))
                throw failure(QStringLiteral("cannot write %1").arg(path));
            // Slides are text and lines, which JPEG would blur.
            painter.setRenderHint(QPainter::LosslessImageRendering);
        } else if (!writer.newPage()) {
            throw failure(QStringLiteral("cannot add page %1 to %2").arg(page + 1).arg(path));
        }
        // Drawn to fill the page, which scales down a picture larger than the limit.
        painter.drawImage(layout.fullRectPoints(), picture);
    }
    // Ending the painter finishes the PDF, so the checks below cover its last bytes too.
    painter.end();
    // The device is asked first: after a failed write, commit() is not reached and the old file
    // stays.
    if (device.failed() || !file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return int(present.size());
}
