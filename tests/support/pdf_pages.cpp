#include "support/pdf_pages.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

bool PdfPages::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty();
}

QList<QImage> PdfPages::render(const QString& pdf, QString* error)
{
    QTemporaryDir folder;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A hair under 72: at 72 itself pdftoppm's rasteriser makes an image
    // whose edges fall on whole pixels one row and one column larger and
    // resamples it, which blurs every line (pdftocairo draws the same page
    // 1:1). The pages keep their size in pixels.
    process.start(QStringLiteral("pdftoppm"),
        { QStringLiteral("-r"), QStringLiteral("71.99"), QStringLiteral("-png"), pdf, folder.filePath("page") });
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return {};
    }
    // Named page-1.png, or page-01.png from ten pages on: sorted by name,
    // the numbers have the same width.
    QList<QImage> pages;
    for (const QString& name : QDir(folder.path()).entryList({ QStringLiteral("page-*.png") }, QDir::Files, QDir::Name))
        pages.append(QImage(folder.filePath(name)).convertToFormat(QImage::Format_RGB32));
    return pages;
}

double PdfPages::differing_share(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    const QImage p = a.convertToFormat(QImage::Format_RGB32);
    const QImage q = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int y = 0; y < p.height(); ++y) {
        const auto* row_p = reinterpret_cast<const QRgb*>(p.constScanLine(y));
        const auto* row_q = reinterpret_cast<const QRgb*>(q.constScanLine(y));
        for (int x = 0; x < p.width(); ++x)
            if (std::abs(qRed(row_p[x]) - qRed(row_q[x])) > tolerance
                || std::abs(qGreen(row_p[x]) - qGreen(row_q[x])) > tolerance
                || std::abs(qBlue(row_p[x]) - qBlue(row_q[x])) > tolerance)
                ++differing;
    }
    return double(differing) / (double(p.width()) * double(p.height()));
}
