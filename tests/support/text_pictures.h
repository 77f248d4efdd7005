#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <map>

// Screenshots of slides with known words, painted here: dark text on a light
// page, a light-on-dark banner, text in a coloured box; and the words that
// text recognition and pdftotext give back, to compare with them.
class TextPictures
{
public:
    // A slide of 800 x 450: the banner across its top in small light letters
    // on navy, the lines below it in dark letters, and the box's text, when
    // given, in white on a dark red box at the bottom right.
    static QImage slide(const QString& banner, const QStringList& lines, const QString& box = QString());
    // Words of three or more letters and digits in text, case aside.
    static QSet<QString> words(const QString& text);
    // The same words with how often each appears, for a recall that counts
    // repeats.
    static std::map<QString, int> word_counts(const QString& text);
    // The words of expected (of three or more letters and digits) that text
    // lacks, case folded.
    static QStringList missing(const QStringList& expected, const QString& text);
    // The text of each page of a PDF, by pdftotext; empty when it failed.
    static QStringList pdf_text(const QString& pdf);
    // The pictures in a PDF, in order, as pdfimages takes them out.
    static QList<QImage> pdf_images(const QString& pdf);
    // The size of each page in points, by pdfinfo.
    static QList<QSizeF> pdf_page_sizes(const QString& pdf);
};
