#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Writes PNG screenshots into one PDF with Qt Core, libpng and zlib alone, so
// that the command line, which loads no GUI library, can export too. A page
// for each picture, in the order given, each page the size of its picture (a
// pixel a point) and the picture stored losslessly: an 8-bit RGB or grey PNG
// without interlacing, as Tarnwick saves them, goes in with its compressed
// data as it is, which PDF decodes with PNG's own row filters; any other PNG
// is decoded and compressed again. The file is written under a temporary name
// in the same folder and renamed into place, so a failed export leaves no file
// behind and never spoils an earlier one.
class PdfDocument
{
public:
    // The largest page side a PDF reader must accept, in points; a larger
    // picture is scaled down to fit it.
    static constexpr int largest_page_side = 14400;

    // "slides_{date}_{time}.pdf" in folder, at now.
    static QString proposed_path(const QString& folder, const QDateTime& now);

    // Writes the pictures to path and returns the number of pages. A picture
    // file that no longer exists is left out; throws std::runtime_error with
    // the reason when a picture cannot be read (or is no PNG), none is left,
    // or the file cannot be written.
    static int write(const QStringList& pictures, const QString& path);
};
