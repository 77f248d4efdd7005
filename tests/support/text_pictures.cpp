/*
 * Paints slides with known words, and reads words, page texts, pictures and page sizes back for
 * comparison. words() and missing() rest on word_counts(), so both sides of a comparison are split
 * and folded alike. The PDF readers each run an external tool, wait up to a minute, and return an
 * empty list when it fails.
 */
#include "support/text_pictures.h"

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QFont font(int pixels, bool bold = false)
{
    QFont result(QStringLiteral("DejaVu Sans"));
    // Pixels rather than points, so the letters' size does not depend on the image's resolution.
    result.setPixelSize(pixels);
    result.setBold(bold);
    return result;
}

} // namespace

QImage TextPictures::slide(const QString& banner, const QStringList& lines, const QString& box)
{
    QImage image(800, 450, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 246));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(0, 0, 800, 28, QColor(24, 44, 92));
    painter.setPen(QColor(235, 240, 250));
    painter.setFont(font(13));
    painter.drawText(QRect(14, 0, 772, 28), Qt::AlignVCenter, banner);
    painter.setPen(QColor(28, 28, 34));
    painter.setFont(font(24));
    // Lines are 44 pixels apart: the first spans y 60 to 100, the sixth 280 to 320, level with the
    // top of the box. The ninth would end at 452, below the picture's edge.
    for (int line = 0; line < lines.size(); ++line)
        painter.drawText(QRect(40, 60 + line * 44, 720, 40), Qt::AlignVCenter, lines[line]);
    // Painted last, so it covers whatever part of a long line reaches under it.
    if (!box.isEmpty()) {
        painter.fillRect(QRect(420, 300, 340, 110), QColor(170, 30, 40));
        painter.setPen(Qt::white);
        painter.setFont(font(20, true));
        painter.drawText(QRect(436, 300, 308, 110), Qt::AlignVCenter | Qt::TextWordWrap, box);
    }
    return image;
}

QSet<QString> TextPictures::words(const QString& text)
{
    QSet<QString> found;
    for (const auto& [word, count] : word_counts(text))
        found.insert(word);
    return found;
}

std::map<QString, int> TextPictures::word_counts(const QString& text)
{
    std::map<QString, int> found;
    QString word;
    // Ends the current word. It is cleared even when too short to count, or its letters would run
    // into the next word.
    const auto flush = [&] {
        if (word.size() >= 3)
            ++found[word.toCaseFolded()];
        word.clear();
    };
    // Anything but a letter or digit splits: "Re-use, reuse" gives "use" and "reuse" once each,
    // while "Re" is dropped as too short.
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            word += c;
        else
            flush();
    }
    // Text need not end in a separator; without this its last word would be lost.
    flush();
    return found;
}

QStringList TextPictures::missing(const QStringList& expected, const QString& text)
{
    const QSet<QString> found = words(text);
    QStringList absent;
    // Joined with spaces so that the words of neighbouring entries stay apart. As a set, a word
    // expected twice is reported once.
    for (const QString& word : words(expected.join(QLatin1Char(' '))))
        if (!found.contains(word))
            absent.append(word);
    // A QSet has no fixed order; sorting makes the result the same in each run.
    absent.sort();
    return absent;
}

QStringList TextPictures::pdf_text(const QString& pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") });
    // waitForFinished() is also false when the tool could not be started, so a machine without it
    // gets the empty list too.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\f'));
    // pdftotext ends every page with a form feed, the last one too.
    pages.removeLast();
    return pages;
}

QList<QImage> TextPictures::pdf_images(const QString& pdf)
{
    QTemporaryDir folder;
    QProcess process;
    process.start(
        QStringLiteral("pdfimages"), { QStringLiteral("-png"), pdf, folder.filePath(QStringLiteral("image")) });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    QList<QImage> images;
    // Sorting by name gives the order in the PDF because pdfimages pads its numbers: image-002
    // comes before image-010. The pictures are loaded here, before the folder is removed on
    // return.
    for (const QString& name :
        QDir(folder.path()).entryList({ QStringLiteral("image-*.png") }, QDir::Files, QDir::Name))
        images.append(QImage(folder.filePath(name)));
    return images;
}

QList<QSizeF> TextPictures::pdf_page_sizes(const QString& pdf)
{
    QProcess process;
    // Without a page range pdfinfo prints a single "Page size:" line, which the pattern below does
    // not match. With one it prints a line a page, such as "Page 1 size: 800 x 450 pts", read as
    // 800 by 450.
    process.start(QStringLiteral("pdfinfo"),
        { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("9999"), pdf });
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    static const QRegularExpression size_line(
        QStringLiteral("^Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"), QRegularExpression::MultilineOption);
    QList<QSizeF> sizes;
    for (const QRegularExpressionMatch& match :
        size_line.globalMatch(QString::fromUtf8(process.readAllStandardOutput())))
        sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()));
    return sizes;
}
