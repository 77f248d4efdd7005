/*
 * Exports PNG pictures with PdfDocument::write and checks the PDFs with poppler's tools and by
 * reading their bytes. The helpers build test pictures, encode them in several PNG layouts, and
 * take PNGs apart into chunks and put them together again to make precise damage. The success
 * cases compare stored pictures, drawn pages, page sizes and the cross-reference table with what
 * went in. The failure cases put an earlier export at the target or list the folder, then check
 * that a throwing write changed nothing there. Slots ending in _data supply the rows for the slot
 * of the same name.
 */
#include "support/pdf_pages.h"
#include "utils/pdf_document.h"
#include "utils/png_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Bands, thin lines and a patch of noise, so that every one of PNG's row
// filters has something to do, at sizes whose rows have no round length.
QImage test_picture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    // Unsigned arithmetic wraps, so a seed gives the same noise on each run. The added 1 gives
    // seed 0 a starting state other than zero.
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // qRgb keeps only the low eight bits of a channel, so the seed may push one past 255:
            // seed 6 gives a blue of 260, which is stored as 4.
            QRgb colour = qRgb(240 - seed * 30, 240, 230 + seed * 5);
            // The order decides what wins: the top sixth is solid, the lines cross everything
            // below it, and noise fills only the gaps between lines in the lower left. The state
            // moves on only for pixels that take noise.
            if (y < size.height() / 6)
                colour = qRgb(20, 20, 120);
            else if ((y + x / 7 + seed) % 9 == 0)
                colour = qRgb(0, 0, 0);
            else if (x < size.width() / 4 && y > size.height() / 2) {
                state = state * 1664525u + 1013904223u;
                // The upper 24 bits make the colour, because the low bits of such a generator
                // repeat after short periods and would compress.
                colour = qRgb(state >> 24, (state >> 16) & 0xff, (state >> 8) & 0xff);
            }
            row[x] = colour;
        }
    }
    return image;
}

// Copies row by row into a tightly packed frame of four bytes to a pixel, so a picture 97 wide has
// rows of 388 bytes. The conversion first makes that size hold for images of any format, such as
// the one-byte greys.
Frame frame_from(const QImage& image)
{
    const QImage rgb32 = image.convertToFormat(QImage::Format_RGB32);
    Frame frame;
    frame.width = rgb32.width();
    frame.height = rgb32.height();
    frame.bytes_per_line = rgb32.width() * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * std::size_t(frame.height));
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line), rgb32.constScanLine(y),
            std::size_t(frame.bytes_per_line));
    return frame;
}

// Encodes in memory with the program's own PngWriter, so the cases exercise the export with the
// PNGs the program itself makes.
QByteArray tarnwick_png(const QImage& image, const PngWriter::Settings& settings = PngWriter::Settings())
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PngWriter::write(frame_from(image), buffer, settings);
    return buffer.data();
}

// Qt chooses the PNG's colour type and depth from the image's format, so callers convert the image
// first to get the layout they want. A failure ends the process, because the QVERIFY macros return
// from the function without a value and cannot be used here.
QByteArray qt_png(const QImage& image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        qFatal("Qt cannot write the picture as PNG");
    return buffer.data();
}

// Kept free of objects with destructors: libpng leaves it by longjmp.
bool write_png_rows(
    std::FILE* out, int width, int height, int colour_type, bool interlaced, png_color_16* transparent, png_bytepp rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp returns zero the first time. An error in a later libpng call jumps back here with
    // another value, and the structures are freed before reporting false. The stream stays the
    // caller's to close.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colour_type,
        interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The transparent colour has to be set before png_write_info, which writes the chunks that
    // come ahead of the pixels.
    if (transparent)
        png_set_tRNS(png, info, nullptr, 0, transparent);
    png_write_info(png, info);
    // libpng makes the seven passes of an interlaced picture itself, so the rows are whole rows in
    // both layouts.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A PNG in a layout Qt does not write: interlaced, grey with alpha, or RGB
// with a transparent colour. Grey is taken from the red channel.
QByteArray libpng_png(const QImage& image, int colour_type, bool interlaced, std::optional<QRgb> transparent = {})
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int channels = colour_type == PNG_COLOR_TYPE_RGB ? 3 : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 4;
    // The full size is set at once because rows keeps pointers into this memory; growing it later
    // would leave them dangling.
    std::vector<png_byte> bytes(std::size_t(argb.width()) * channels * argb.height());
    std::vector<png_bytep> rows;
    for (int y = 0; y < argb.height(); ++y) {
        png_bytep row = bytes.data() + std::size_t(y) * argb.width() * channels;
        rows.push_back(row);
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            const png_byte rgba[]
                = { png_byte(qRed(pixel)), png_byte(qGreen(pixel)), png_byte(qBlue(pixel)), png_byte(qAlpha(pixel)) };
            if (channels == 2) {
                row[x * 2] = rgba[0];
                row[x * 2 + 1] = rgba[3];
            } else {
                // The channels lie in the order red, green, blue, alpha, so copying three bytes
                // gives RGB and copying four gives RGBA.
                std::memcpy(row + x * channels, rgba, std::size_t(channels));
            }
        }
    }
    png_color_16 key {};
    if (transparent) {
        key.red = png_uint_16(qRed(*transparent));
        key.green = png_uint_16(qGreen(*transparent));
        key.blue = png_uint_16(qBlue(*transparent));
    }
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath("made.png"));
    std::FILE* out = std::fopen(path.constData(), "wb");
    if (!out
        || !write_png_rows(
            out, argb.width(), argb.height(), colour_type, interlaced, transparent ? &key : nullptr, rows.data()))
        qFatal("libpng cannot write the picture");
    // Closing flushes what stdio still buffers; read before that, the file could lack its last
    // bytes. The folder and the file go when the function returns, so the contents are read into
    // memory first.
    std::fclose(out);
    QFile file(QFile::decodeName(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// A picture as a page shows it: over white.
QImage over_white(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage page(image.size(), QImage::Format_RGB32);
    // Weighs the colour by its alpha and white by the rest, rounding to nearest: 200 at alpha 100
    // becomes (20000 + 39525) / 255, or 233. Alpha 0 gives plain white and alpha 255 the colour
    // itself.
    const auto mix
        = [](int colour, int alpha) { return int(std::lround((colour * alpha + 255.0 * (255 - alpha)) / 255.0)); };
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            const int alpha = qAlpha(pixel);
            page.setPixel(x, y, qRgb(mix(qRed(pixel), alpha), mix(qGreen(pixel), alpha), mix(qBlue(pixel), alpha)));
        }
    return page;
}

// The red channel as grey, as libpng_png writes grey, alpha kept.
QImage red_as_grey(const QImage& image)
{
    // Used before over_white when the expected picture is made, in the same order as the tested
    // PNG: grey is taken first and blended by the page afterwards.
    QImage grey = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb pixel = grey.pixel(x, y);
            grey.setPixel(x, y, qRgba(qRed(pixel), qRed(pixel), qRed(pixel), qAlpha(pixel)));
        }
    return grey;
}

// A chunk without its length and checksum. chunks_of drops both and png_of works them out anew, so
// a case can edit type or data freely.
struct Chunk
{
    QByteArray type;
    QByteArray data;
};

QList<Chunk> chunks_of(const QByteArray& png)
{
    QList<Chunk> chunks;
    // Starts after the eight-byte signature. A chunk takes 12 bytes beside its data: length, type
    // and checksum at four each. A header with 13 bytes of data at 8 thus puts the next chunk at
    // 33. Checksums are not looked at.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        chunks.append({ png.mid(at + 4, 4), png.mid(at + 8, qsizetype(length)) });
        at += 12 + qsizetype(length);
    }
    return chunks;
}

// The chunks as a PNG file, each with its right checksum, so that what a
// case breaks is the thing it means to break.
QByteArray png_of(const QList<Chunk>& chunks)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk& chunk : chunks) {
        char number[4];
        qToBigEndian<quint32>(quint32(chunk.data.size()), number);
        png.append(number, 4);
        // The checksum covers the type and the data but not the length, so these two are joined
        // before it is taken.
        const QByteArray typed = chunk.type + chunk.data;
        png.append(typed);
        qToBigEndian<quint32>(
            quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))), number);
        png.append(number, 4);
    }
    return png;
}

// Joins the data of the IDAT chunks into the one zlib stream they form; PNG lets that stream be
// split at any byte. Used to look for the stream in a PDF and to build PNGs that split it
// elsewhere.
QByteArray pixel_data_of(const QByteArray& png)
{
    QByteArray data;
    for (const Chunk& chunk : chunks_of(png))
        if (chunk.type == "IDAT")
            data += chunk.data;
    return data;
}

// Opening for writing empties an existing file, so a path can be used again for shorter contents.
// The path is returned so that a call can stand where a file name is wanted.
QString written(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray contents_of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

QStringList entries(const QString& folder)
{
    // Hidden catches temporary files with a leading dot, and System is needed for the pipe, which
    // Qt otherwise leaves out. Sorting by name lets two listings be compared directly.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs a poppler tool; an empty result means it ran cleanly. Poppler mends a
// broken cross-reference table or a stream of the wrong length as it reads,
// saying so only on its error output: any word there is a fault.
QString poppler(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that cannot be started, runs longer than two minutes, crashes or exits with an error
    // ends here. The output parameter is filled only after a clean run.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError())
            + process.errorString();
    const QByteArray errors = process.readAllStandardError();
    if (!errors.isEmpty())
        return program + QStringLiteral(" complained: ") + QString::fromLocal8Bit(errors);
    if (output)
        *output = process.readAllStandardOutput();
    return QString();
}

// The pages' sizes in points, as pdfinfo gives them.
QList<QSizeF> page_sizes(const QString& pdf, QString* error)
{
    // Given a page range, pdfinfo prints a size line for each page rather than one for the
    // document. The upper limit just has to lie beyond the pages these cases make.
    QByteArray output;
    *error = poppler(QStringLiteral("pdfinfo"),
        { QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("100000"), pdf }, &output);
    QList<QSizeF> sizes;
    // The multiline option lets ^ match at the start of each output line; without it only the very
    // first line could match.
    const QRegularExpression line(
        QStringLiteral("^Page +\\d+ size: +([0-9.]+) x ([0-9.]+) pts"), QRegularExpression::MultilineOption);
    for (auto match = line.globalMatch(QString::fromUtf8(output)); match.hasNext();) {
        const auto found = match.next();
        sizes.append(QSizeF(found.captured(1).toDouble(), found.captured(2).toDouble()));
    }
    return sizes;
}

// The pictures as the PDF stores them, in page order.
QList<QImage> stored_pictures(const QString& pdf, QString* error)
{
    QTemporaryDir folder;
    *error = poppler(QStringLiteral("pdfimages"), { QStringLiteral("-png"), pdf, folder.filePath("picture") });
    // pdfimages numbers its files with leading zeros, so sorting by name gives the order in which
    // it found them. Each picture is loaded into memory before the temporary folder disappears.
    QList<QImage> pictures;
    for (const QString& name :
        QDir(folder.path()).entryList({ QStringLiteral("picture-*.png") }, QDir::Files, QDir::Name))
        pictures.append(QImage(folder.filePath(name)));
    return pictures;
}

// Every object where the cross-reference table says it begins, which readers
// that mend a broken table would hide.
QString cross_reference_fault(const QByteArray& pdf)
{
    if (!pdf.startsWith("%PDF-1.") || !pdf.endsWith("%%EOF\n"))
        return QStringLiteral("no PDF header or end");
    // The last startxref is the one readers follow. The word and its line break take ten bytes,
    // and the table's offset comes after them.
    const qsizetype start = pdf.lastIndexOf("startxref\n");
    if (start < 0)
        return QStringLiteral("no startxref");
    const qsizetype table = pdf.mid(start + 10).split('\n').value(0).toLongLong();
    const QList<QByteArray> head = pdf.mid(table, 40).split('\n');
    if (head.value(0) != "xref" || !head.value(1).startsWith("0 "))
        return QStringLiteral("startxref points at no table");
    const int count = head.value(1).mid(2).toInt();
    // Skips "xref" with its line break, five bytes, and then the line with the count. For "0 5"
    // the entries begin nine bytes after the table does.
    const qsizetype entries_at = table + 5 + head.value(1).size() + 1;
    // Entry 0 heads the list of free objects and describes none, though the count includes it. A
    // count of 5 therefore means objects 1 to 4.
    for (int number = 1; number < count; ++number) {
        // An entry is exactly 20 bytes: ten digits of offset, then the ten bytes checked here. The
        // fixed width is what lets entry n be found at n times 20.
        const QByteArray entry = pdf.mid(entries_at + qsizetype(number) * 20, 20);
        if (entry.size() != 20 || !entry.endsWith(" 00000 n \n"))
            return QStringLiteral("entry %1 is malformed").arg(number);
        const qsizetype offset = entry.left(10).toLongLong();
        if (!pdf.mid(offset).startsWith(QByteArray::number(number) + " 0 obj"))
            return QStringLiteral("object %1 is not at %2").arg(number).arg(offset);
    }
    return QString();
}

// A folder with an earlier export at out.pdf, to show a failed one spoils
// nothing.
struct ExportFolder
{
    // The order of the members matters: pdf is built from folder, and the constructor writes
    // earlier to pdf once all three exist. The folder is removed with the object.
    QTemporaryDir folder;
    QString pdf = folder.filePath("out.pdf");
    QByteArray earlier = "an earlier export";

    ExportFolder() { written(pdf, earlier); }
};

} // namespace

class TestPdfDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other slots, and a skip here skips the whole class.
    void initTestCase()
    {
        for (const QString& tool :
            { QStringLiteral("pdfinfo"), QStringLiteral("pdfimages"), QStringLiteral("pdftoppm") })
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("poppler-utils is not installed");
    }

    void proposed_path()
    {
        // The hour, minute and second are single digits, to show that each is padded to two:
        // 9:05:02 becomes 090502.
        const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 2));
        QCOMPARE(PdfDocument::proposed_path(QStringLiteral("/home/u/Pictures"), at),
            QStringLiteral("/home/u/Pictures/slides_20260307_090502.pdf"));
    }

    // Each kind of PNG comes back from the PDF as it was, pixel for pixel;
    // Tarnwick's own kind with its compressed data copied as it is.
    void pictures_come_back_as_they_were_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QImage>("expected");
        QTest::addColumn<int>("tolerance");
        // True where the PNG's compressed stream must appear unchanged in the PDF, false where the
        // pixels have to be decoded. The tolerance before it is 1 for rows that round, in blending
        // or in going from 16 bits to 8, and 0 elsewhere.
        QTest::addColumn<bool>("copied");

        // At a width of 97 a row is 291 bytes in RGB and 12 bytes and one bit at a bit a pixel, so
        // the last byte of a 1-bit row is only partly used.
        const QImage picture = test_picture(QSize(97, 61), 1);
        QTest::newRow("Tarnwick's RGB") << tarnwick_png(picture) << picture << 0 << true;
        QTest::newRow("Tarnwick's RGB with row filters")
            << tarnwick_png(picture, PngWriter::Settings { 9, true, -1 }) << picture << 0 << true;
        QTest::newRow("Qt's RGB") << qt_png(picture.convertToFormat(QImage::Format_RGB888)) << picture << 0 << true;
        const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("grey") << qt_png(grey) << grey << 0 << true;

        const QImage palette = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        QTest::newRow("palette") << qt_png(palette) << palette << 0 << false;
        QImage see_through = palette;
        // Only the table changes, not the pixels' indexes. One entry becomes wholly clear and one
        // partly so, which covers both ends of blending a palette over white.
        QList<QRgb> colours = see_through.colorTable();
        colours[0] = qRgba(0, 0, 0, 0);
        colours[1] = qRgba(200, 10, 10, 100);
        see_through.setColorTable(colours);
        QTest::newRow("palette with transparent colours")
            << qt_png(see_through) << over_white(see_through) << 1 << false;
        QImage alpha = picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < alpha.height(); ++y)
            for (int x = 0; x < alpha.width(); ++x) {
                const QRgb pixel = alpha.pixel(x, y);
                // Alpha grows from 0 in the left column to 96 * 255 / 97, or 252, in the right
                // one, so the blend is tried at many strengths.
                alpha.setPixel(x, y, qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), (x * 255) / alpha.width()));
            }
        QTest::newRow("RGBA") << qt_png(alpha) << over_white(alpha) << 1 << false;
        QTest::newRow("grey with alpha") << libpng_png(alpha, PNG_COLOR_TYPE_GRAY_ALPHA, false)
                                         << over_white(red_as_grey(alpha)) << 1 << false;
        QTest::newRow("16-bit RGB") << qt_png(picture.convertToFormat(QImage::Format_RGBX64)) << picture << 1 << false;
        QTest::newRow("16-bit grey") << qt_png(picture.convertToFormat(QImage::Format_Grayscale16)) << grey << 1
                                     << false;
        const QImage mono = picture.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        QTest::newRow("1-bit") << qt_png(mono) << mono << 0 << false;
        // PDF's decompression filter knows PNG's row filters but not its interlacing, so these
        // pixels must be decoded and put in order, and the stream cannot be copied.
        QTest::newRow("interlaced RGB") << libpng_png(picture, PNG_COLOR_TYPE_RGB, true) << picture << 0 << false;
        QTest::newRow("interlaced RGBA") << libpng_png(alpha, PNG_COLOR_TYPE_RGB_ALPHA, true) << over_white(alpha) << 1
                                         << false;
        // The noise patch's corner pixel is the transparent colour.
        const QRgb key = picture.pixel(0, picture.height() - 1);
        // The transparent colour counts wherever it occurs, not just in the corner, so each exact
        // match turns white, as the page shows through there.
        QImage keyed = picture;
        for (int y = 0; y < keyed.height(); ++y)
            for (int x = 0; x < keyed.width(); ++x)
                if (keyed.pixel(x, y) == key)
                    keyed.setPixel(x, y, qRgb(255, 255, 255));
        QTest::newRow("RGB with a transparent colour")
            << libpng_png(picture, PNG_COLOR_TYPE_RGB, false, key) << keyed << 0 << false;
    }

    void pictures_come_back_as_they_were()
    {
        QFETCH(QByteArray, png);
        QFETCH(QImage, expected);
        QFETCH(int, tolerance);
        QFETCH(bool, copied);
        QTemporaryDir folder;
        const QString picture = written(folder.filePath("picture.png"), png);
        const QString pdf = folder.filePath("out.pdf");
        QCOMPARE(PdfDocument::write({ picture }, pdf), 1);

        QString error;
        const QList<QImage> stored = stored_pictures(pdf, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].size(), expected.size());
        const double share = PdfPages::differing_share(stored[0], expected, tolerance);
        QVERIFY2(share == 0, qPrintable(QStringLiteral("%1 of the pixels differ").arg(share)));
        // One pixel makes one point: the picture of 97 x 61 pixels must give a page of 97 x 61
        // points.
        QCOMPARE(page_sizes(pdf, &error), QList<QSizeF> { QSizeF(expected.size()) });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QByteArray document = contents_of(pdf);
        QCOMPARE(cross_reference_fault(document), QString());
        // Finding the joined stream in one piece shows that it was neither compressed again nor
        // broken up.
        if (copied)
            QVERIFY2(document.contains(pixel_data_of(png)), "the PNG's compressed data is not in the PDF as it was");
    }

    // Pages of their pictures' sizes, in order, each showing its picture
    // upright and filling it when a reader draws it.
    void pages_show_their_pictures()
    {
        QTemporaryDir folder;
        // The three sizes differ, so pages in the wrong order would show up in the sizes before a
        // pixel is compared.
        const QList<QImage> pictures
            = { test_picture(QSize(400, 300), 0), test_picture(QSize(1143, 775), 1), test_picture(QSize(120, 500), 2) };
        QStringList files;
        for (int i = 0; i < pictures.size(); ++i)
            files << written(folder.filePath(QStringLiteral("screenshot_%1.png").arg(i)), tarnwick_png(pictures[i]));
        const QString pdf = folder.filePath("slides.pdf");
        QCOMPARE(PdfDocument::write(files, pdf), 3);

        QString error;
        QCOMPARE(page_sizes(pdf, &error), (QList<QSizeF> { QSizeF(400, 300), QSizeF(1143, 775), QSizeF(120, 500) }));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QList<QImage> stored = stored_pictures(pdf, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(stored.size(), pictures.size());
        for (int i = 0; i < pictures.size(); ++i)
            QCOMPARE(PdfPages::differing_share(stored[i], pictures[i], 0), 0.0);

        const QList<QImage> pages = PdfPages::render(pdf, &error);
        QVERIFY2(pages.size() == pictures.size(), qPrintable(QString::number(pages.size()) + " pages " + error));
        for (int i = 0; i < pages.size(); ++i) {
            // A reader may resample as it draws, so small colour differences and a few stray
            // pixels are let through: for 400 x 300 fewer than 120 pixels may differ. The stored
            // pictures above must match exactly.
            const double share = PdfPages::differing_share(pages[i], pictures[i], 3);
            QVERIFY2(share < 0.001, qPrintable(QStringLiteral("page %1: %2 of the pixels differ").arg(i).arg(share)));
        }
        QCOMPARE(cross_reference_fault(contents_of(pdf)), QString());
        // The filter matches ".pdf" anywhere in a name, so a temporary file called after the
        // target would be listed as well.
        QCOMPARE(entries(folder.path()).filter(QStringLiteral(".pdf")), QStringList { "slides.pdf" });
    }

    // A page no larger than readers accept, its picture kept at full size.
    void a_large_picture_is_scaled_to_fit_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<bool>("interlaced");
        // The longer side comes down to 14400 and the other by the same factor: 14400 / 20000 is
        // 0.72, and 30 * 0.72 is 21.6. The tall picture has a factor of 0.9, which makes 45 into
        // 40.5.
        QTest::newRow("wide") << QSize(20000, 30) << QSizeF(14400, 21.6) << false;
        QTest::newRow("tall") << QSize(45, 16000) << QSizeF(40.5, 14400) << false;
        // Exactly at the limit nothing is scaled, which pins the comparison at the boundary.
        QTest::newRow("at the largest side") << QSize(14400, 20) << QSizeF(14400, 20) << false;
        QTest::newRow("wide and decoded") << QSize(16000, 20) << QSizeF(14400, 18) << true;
    }

    void a_large_picture_is_scaled_to_fit()
    {
        QFETCH(QSize, picture);
        QFETCH(QSizeF, page);
        QFETCH(bool, interlaced);
        QTemporaryDir folder;
        const QImage image = test_picture(picture, 3);
        const QString file = written(folder.filePath("large.png"),
            interlaced ? libpng_png(image, PNG_COLOR_TYPE_RGB, true) : tarnwick_png(image));
        const QString pdf = folder.filePath("out.pdf");
        QCOMPARE(PdfDocument::write({ file }, pdf), 1);

        QString error;
        const QList<QSizeF> sizes = page_sizes(pdf, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(sizes.size(), 1);
        // The sizes come from text that pdfinfo has rounded and from a division, so they are
        // compared within a hundredth of a point.
        QVERIFY2(std::abs(sizes[0].width() - page.width()) < 0.01 && std::abs(sizes[0].height() - page.height()) < 0.01,
            qPrintable(QStringLiteral("%1 x %2 points").arg(sizes[0].width()).arg(sizes[0].height())));
        const QList<QImage> stored = stored_pictures(pdf, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(stored.size(), 1);
        QCOMPARE(PdfPages::differing_share(stored[0], image, 0), 0.0);
    }

    // Left out without a word; and a finished export replaces the earlier
    // one at its path.
    void a_missing_picture_is_left_out()
    {
        ExportFolder out;
        const QString first = written(out.folder.filePath("a.png"), tarnwick_png(test_picture(QSize(200, 100), 0)));
        const QString second = written(out.folder.filePath("b.png"), tarnwick_png(test_picture(QSize(100, 200), 1)));
        // The result counts the pages written, not the paths given, so three paths with one
        // missing give 2.
        QCOMPARE(PdfDocument::write({ first, out.folder.filePath("gone.png"), second }, out.pdf), 2);
        QString error;
        QCOMPARE(page_sizes(out.pdf, &error), (QList<QSizeF> { QSizeF(200, 100), QSizeF(100, 200) }));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(entries(out.folder.path()), (QStringList { "a.png", "b.png", "out.pdf" }));
    }

    // A damaged picture after a good one: the export stops with the
    // picture's name and a reason, leaves no file, and the earlier export
    // at the path is as it was.
    void a_damaged_picture_fails_data()
    {
        QTest::addColumn<QByteArray>("png");

        const QByteArray good = tarnwick_png(test_picture(QSize(40, 30), 4));
        const QList<Chunk> chunks = chunks_of(good);
        // The lines below rely on the header being the first chunk and the end the last, so both
        // are confirmed before anything is cut by position.
        QCOMPARE(chunks.first().type, QByteArray("IHDR"));
        QCOMPARE(chunks.last().type, QByteArray("IEND"));
        const Chunk header = chunks.first();
        const QList<Chunk> pixels = chunks.mid(1, chunks.size() - 2);
        const Chunk end = chunks.last();
        // Changes one byte of the header's data in a copy. The width lies at 0 to 3, the height at
        // 4 to 7, the bit depth at 8 and the interlace method at 12. png_of then gives it a
        // matching checksum, so only the value itself is wrong.
        const auto header_with = [&header](int at, char value) {
            Chunk changed = header;
            changed.data[at] = value;
            return changed;
        };
        // The signature takes 8 bytes and the header chunk 25, so the length of the second chunk
        // is at 33. Four bytes are taken explicitly because the value may contain zeros, which
        // would end a C string.
        const auto with_length = [&good](const char* length) {
            QByteArray changed = good;
            changed.replace(8 + 25, 4, QByteArray(length, 4));
            return changed;
        };

        QTest::newRow("not a PNG") << QByteArray("GIF89a and more");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("signature only") << good.left(8);
        QTest::newRow("cut within the header") << good.left(20);
        QTest::newRow("cut within the pixels") << good.left(good.size() / 2);
        // The end chunk has no data and takes 12 bytes, so here the pixels are complete and only
        // the closing mark is gone. The next row cuts into that chunk's checksum.
        QTest::newRow("cut before the end") << good.left(good.size() - 12);
        QTest::newRow("cut within the end") << good.chopped(2);
        QByteArray flipped = good;
        flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x10);
        QTest::newRow("pixels fail their checksum") << flipped;
        QByteArray header_flipped = good;
        // Byte 18 is the third of the width's four bytes, so the flipped bit adds 256 and the
        // width reads 296 instead of 40. The value is plausible, and only the old checksum gives
        // it away.
        header_flipped[18] = char(header_flipped[18] ^ 1);
        QTest::newRow("header fails its checksum") << header_flipped;
        QTest::newRow("a length beyond the file") << with_length("\x00\x10\x00\x00");
        // PNG allows lengths up to 2^31 - 1. This one is above that, and read as a signed 32-bit
        // number it would be -16, which could send a reader backwards.
        QTest::newRow("a length over 2 GiB") << with_length("\xff\xff\xff\xf0");
        // Chunk names consist of ASCII letters, so the byte 1 inside this one makes it invalid
        // although its checksum is right.
        QTest::newRow("a chunk without a name")
            << png_of(QList<Chunk> { header, { "ID\x01T", pixels[0].data } } + QList<Chunk> { end });
        QTest::newRow("header not first")
            << png_of(QList<Chunk> { { "tEXt", QByteArray("a\0b", 3) }, header } + pixels + QList<Chunk> { end });
        QTest::newRow("header too short")
            << png_of(QList<Chunk> { { "IHDR", header.data.left(12) } } + pixels + QList<Chunk> { end });
        // The width of 40 fits in its lowest byte, so clearing that byte alone makes the width
        // zero.
        QTest::newRow("no width") << png_of(QList<Chunk> { header_with(3, 0) } + pixels + QList<Chunk> { end });
        QTest::newRow("RGB of 4 bits") << png_of(QList<Chunk> { header_with(8, 4) } + pixels + QList<Chunk> { end });
        QTest::newRow("an unknown interlace")
            << png_of(QList<Chunk> { header_with(12, 2) } + pixels + QList<Chunk> { end });
        // A capital first letter marks a chunk as critical: a reader that does not know it must
        // give up rather than skip it.
        QTest::newRow("an unknown critical chunk")
            << png_of(QList<Chunk> { header, { "QUUX", "?" } } + pixels + QList<Chunk> { end });
        QTest::newRow("no pixels") << png_of({ header, end });
        // A zlib stream names its method in the low half of its first byte, which must be 8; 0xff
        // has 15 there, so decompression cannot begin.
        QTest::newRow("pixels not compressed") << png_of({ header, { "IDAT", QByteArray(200, '\xff') }, end });
        QByteArray all_pixels = pixel_data_of(good);
        // The two parts together hold the complete stream. Only their being apart is wrong, since
        // PNG wants its IDAT chunks to follow one another directly.
        QTest::newRow("pixels split by another chunk") << png_of({ header, { "IDAT", all_pixels.left(10) },
            { "tEXt", QByteArray("a\0b", 3) }, { "IDAT", all_pixels.mid(10) }, end });

        const QImage palette_picture
            = test_picture(QSize(40, 30), 5).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        const QByteArray palette = qt_png(palette_picture);
        // Split in two, so that the cut falls where libpng reads, not where
        // the first chunk is looked at.
        QList<Chunk> split = chunks_of(palette);
        const qsizetype first_pixels = split.size() - 2;
        QCOMPARE(split[first_pixels].type, QByteArray("IDAT"));
        const QByteArray palette_pixels = split[first_pixels].data;
        split[first_pixels].data = palette_pixels.left(palette_pixels.size() / 2);
        split.insert(first_pixels + 1, Chunk { "IDAT", palette_pixels.mid(palette_pixels.size() / 2) });
        const QByteArray palette_split = png_of(split);
        // The last 30 bytes are the end chunk's 12, the second IDAT's checksum of 4, and 14 bytes
        // of its pixel data. The first IDAT stays whole.
        QTest::newRow("palette cut within the pixels") << palette_split.left(palette_split.size() - 30);
        QTest::newRow("palette cut before the end") << palette.left(palette.size() - 12);
        QList<Chunk> no_palette = chunks_of(palette);
        no_palette.removeIf([](const Chunk& chunk) { return chunk.type == "PLTE"; });
        QTest::newRow("palette picture without its palette") << png_of(no_palette);
        QList<Chunk> few = chunks_of(palette);
        few.removeIf([](const Chunk& chunk) { return chunk.type == "IDAT"; });
        // qCompress puts four bytes of length before the zlib stream, and mid drops them. The
        // stream is valid but holds 20 bytes, fewer than the 30 that the filter bytes of 30 rows
        // take by themselves.
        few.insert(few.size() - 1, Chunk { "IDAT", qCompress(QByteArray(20, '\0')).mid(4) });
        QTest::newRow("palette picture with too few pixels") << png_of(few);
    }

    void a_damaged_picture_fails()
    {
        QFETCH(QByteArray, png);
        ExportFolder out;
        // The good picture goes first, so the failure comes when there is already a page to write
        // and output that must not be left behind.
        const QString good = written(out.folder.filePath("good.png"), tarnwick_png(test_picture(QSize(50, 40), 0)));
        const QString damaged = written(out.folder.filePath("damaged.png"), png);
        const QStringList before = entries(out.folder.path());
        try {
            PdfDocument::write({ good, damaged }, out.pdf);
            QFAIL("the damaged picture was taken");
        } catch (const std::runtime_error& error) {
            const QString reason = QString::fromUtf8(error.what());
            const QString start = QStringLiteral("cannot read %1: ").arg(damaged);
            // The message has to name the damaged file, not the good one, and go on for more than
            // five characters, so that an empty reason does not pass.
            QVERIFY2(reason.startsWith(start) && reason.size() > start.size() + 5, error.what());
        }
        QCOMPARE(entries(out.folder.path()), before);
        QCOMPARE(contents_of(out.pdf), out.earlier);
    }

    // A picture cut at any byte is refused, whichever way it goes in.
    void every_cut_is_refused_data()
    {
        QTest::addColumn<QByteArray>("png");
        // Kept tiny because the slot below exports once for each byte of the file.
        const QImage picture = test_picture(QSize(7, 5), 6);
        QTest::newRow("copied") << tarnwick_png(picture);
        QTest::newRow("decoded") << qt_png(picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither));
        QTest::newRow("interlaced") << libpng_png(picture, PNG_COLOR_TYPE_RGB, true);
    }

    void every_cut_is_refused()
    {
        QFETCH(QByteArray, png);
        QTemporaryDir folder;
        const QString picture = folder.filePath("cut.png");
        const QString pdf = folder.filePath("out.pdf");
        // Runs from an empty file up to one that lacks only its last byte.
        for (qsizetype length = 0; length < png.size(); ++length) {
            written(picture, png.left(length));
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, PdfDocument::write({ picture }, pdf));
        }
        QCOMPARE(entries(folder.path()), QStringList { "cut.png" });
        // The uncut file must go through, which shows that the refusals came from the cuts and not
        // from the picture.
        written(picture, png);
        QCOMPARE(PdfDocument::write({ picture }, pdf), 1);
    }

    void a_failed_write_leaves_no_file_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("folder blocked by a file") << "blocked";
        QTest::newRow("path is a folder") << "folder";
        QTest::newRow("path is a pipe") << "pipe";
        // The names in this table choose the set-up in the slot below, where "none" takes the
        // final branch: the only picture is missing, and a PDF without pages must not be written.
        QTest::newRow("no picture left") << "none";
    }

    void a_failed_write_leaves_no_file()
    {
        QFETCH(QString, case_name);
        ExportFolder out;
        QStringList pictures { written(out.folder.filePath("a.png"), tarnwick_png(test_picture(QSize(60, 40), 0))) };
        QString pdf = out.pdf;
        if (case_name == "blocked") {
            written(out.folder.filePath("blocker"), "a file where a folder should be");
            pdf = out.folder.filePath("blocker/out.pdf");
        } else if (case_name == "folder") {
            pdf = out.folder.filePath("folder.pdf");
            QVERIFY(QDir(out.folder.path()).mkdir("folder.pdf"));
        } else if (case_name == "pipe") {
            pdf = out.folder.filePath("pipe.pdf");
            // Opening a pipe to write waits until someone reads from it, so an export that simply
            // opened this path would hang instead of failing.
            QCOMPARE(::mkfifo(QFile::encodeName(pdf).constData(), 0600), 0);
        } else {
            pictures = { out.folder.filePath("gone.png") };
        }
        // Taken after the set-up, so that the blocker, folder or pipe belongs to what must stay
        // unchanged.
        const QStringList before = entries(out.folder.path());

        try {
            PdfDocument::write(pictures, pdf);
            QFAIL("the write did not fail");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).size() > 20, error.what());
        }
        QCOMPARE(entries(out.folder.path()), before);
        QCOMPARE(contents_of(out.pdf), out.earlier);
        // The listing compares names only and would not notice a file put in the place of the
        // folder or the pipe, so the kind is checked as well.
        if (case_name == "folder")
            QVERIFY(QFileInfo(pdf).isDir());
        struct stat status;
        if (case_name == "pipe")
            QVERIFY(::stat(QFile::encodeName(pdf).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
    }

    void a_full_disk_leaves_no_file()
    {
        // The picture is kept outside the small disk, so that only the export and the earlier file
        // use its space.
        QTemporaryDir work;
        QTemporaryDir mount_point;
        // Mounting usually needs administrator rights; where it is refused the case is skipped
        // rather than failed.
        if (QProcess::execute(QStringLiteral("mount"),
                { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=64k"),
                    QStringLiteral("tmpfs"), mount_point.path() })
            != 0)
            QSKIP("a small tmpfs cannot be mounted here");
        // The check macros return early when they fail, so unmounting is left to a destructor.
        // Being declared after mount_point, this object is destroyed first, and the folder is free
        // again when QTemporaryDir removes it.
        struct Unmount
        {
            QString path;
            ~Unmount() { QProcess::execute(QStringLiteral("umount"), { path }); }
        } unmount { mount_point.path() };

        // Noise does not compress: far more than the 64 KiB the disk holds.
        QImage noise(300, 200, QImage::Format_RGB32);
        quint32 state = 1;
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                // The shift leaves 24 random bits for the colour. In RGB these 60,000 pixels come
                // to 180,000 bytes, nearly three times the size of the disk.
                noise.setPixel(x, y, state >> 8);
            }
        const QString picture = written(work.filePath("noise.png"), tarnwick_png(noise));
        const QString pdf = QDir(mount_point.path()).filePath("out.pdf");
        // The earlier export sits on the full disk itself, so the export has to fail without
        // having emptied it first.
        written(pdf, "an earlier export");
        try {
            PdfDocument::write({ picture }, pdf);
            QFAIL("the write did not fail");
        } catch (const std::runtime_error& error) {
            // The system's text for a full disk speaks of space, so this shows that the real cause
            // reaches the message and not just that something failed.
            QVERIFY2(
                QString::fromUtf8(error.what()).contains(QStringLiteral("space"), Qt::CaseInsensitive), error.what());
        }
        QCOMPARE(entries(mount_point.path()), QStringList { "out.pdf" });
        QCOMPARE(contents_of(pdf), QByteArray("an earlier export"));
    }
};

// No GUI application: the command line exports with none.
QTEST_GUILESS_MAIN(TestPdfDocument)
#include "test_pdf_document.moc"
