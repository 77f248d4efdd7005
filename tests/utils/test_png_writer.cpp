/*
 * Exercises PngWriter from both ends: frames made of noise, ramps or a fixture screenshot are
 * encoded, whole by write() or in strips by add_rows() and finish(), and the bytes are compared
 * with the frame they came from. Tables pair a frame, or a function that builds one, with settings
 * for level, filters, bands and threads. In the joining tests stream_fault() judges the raw file
 * before first_mismatch() judges the decoded pixels; both return an empty string on success. The
 * failure tests hand the writer devices that refuse or throw and expect a std::runtime_error that
 * names the cause.
 */
#include "utils/png_writer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// addColumn and QFETCH handle a column by its Qt metatype, so the settings must be declared as one
// before a table can carry them.
Q_DECLARE_METATYPE(PngWriter::Settings)

namespace {

// On a little-endian machine the four bytes of a pixel are blue, green, red and padding, the order
// first_mismatch() reads. A null image gives a frame of 0 x 0 without pixels.
Frame frame_from(const QImage& image)
{
    const QImage rgb32 = image.convertToFormat(QImage::Format_RGB32);
    Frame frame;
    frame.width = rgb32.width();
    frame.height = rgb32.height();
    frame.bytes_per_line = rgb32.width() * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * frame.height);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(frame.pixels.data() + std::size_t(y) * frame.bytes_per_line, rgb32.constScanLine(y),
            std::size_t(frame.bytes_per_line));
    return frame;
}

// Noise in every byte, the padding byte included, which must not leak into
// the file.
Frame noise_frame(int width, int height)
{
    // The seed is fixed, so the same size gives the same bytes on each run and a failure can be
    // repeated.
    std::mt19937 random(42);
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * height);
    for (auto& byte : frame.pixels)
        byte = std::uint8_t(random());
    return frame;
}

// Ramps in every channel: the content whose rows the filters predict best.
Frame gradient_frame(int width, int height)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.bytes_per_line = width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame.pixels.data() + std::size_t(y) * frame.bytes_per_line + x * 4;
            // At width 1531 the ramp ends at 1530 * 255 / 1530 = 255. One pixel of width would
            // divide by zero, hence the divisor of at least 1. At the width of 1000000 used below
            // the product reaches 254999745, which still fits an int.
            pixel[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
            pixel[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            // This channel wraps: x + y = 255 gives 255 and 256 gives 0, a sharp step among the
            // smooth ramps.
            pixel[2] = std::uint8_t((x + y) & 0xff);
            pixel[3] = 0x5a;
        }
    return frame;
}

// The desktop on top and noise below: bands of both kinds in one file, so
// that deflate's strategy changes from band to band.
Frame desktop_over_noise()
{
    const Frame desktop = frame_from(QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")));
    // Doubling the height at the same width keeps the line length, so the desktop's bytes can be
    // copied in one piece over the upper half.
    Frame frame = noise_frame(desktop.width, desktop.height * 2);
    std::memcpy(frame.pixels.data(), desktop.pixels.data(), desktop.pixels.size());
    return frame;
}

// The same pixels with more bytes to a line than the pixels fill, as some
// grabbers hand them over.
Frame with_padded_lines(const Frame& tight)
{
    Frame frame = tight;
    // A width of 700 gives 2820 bytes to a line, 2800 of them pixels. A writer that stepped by
    // width * 4 would start row 1 in the 0xcc filler, and first_mismatch() would show it.
    frame.bytes_per_line = tight.width * 4 + 20;
    frame.pixels.assign(std::size_t(frame.bytes_per_line) * tight.height, 0xcc);
    for (int y = 0; y < tight.height; ++y)
        std::memcpy(
            frame.pixels.data() + std::size_t(y) * frame.bytes_per_line, tight.row(y), std::size_t(tight.width) * 4);
    return frame;
}

// Checks the file as a strict reader would, beyond what QImage forgives:
// every chunk's CRC, and the zlib stream across all IDAT chunks inflated
// whole with its Adler-32 checked and nothing after it.
QString stream_fault(const QByteArray& png, const Frame& frame)
{
    QByteArray idat;
    // Skips the 8 bytes of the signature. A chunk is 4 bytes of length, 4 of type, its data and 4
    // of CRC, so 12 bytes is the smallest one: an IHDR with 13 bytes of data moves the position
    // from 8 to 33.
    int position = 8;
    bool ended = false;
    while (position + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + position);
        // Must come before the CRC is read, since the length decides where the CRC lies.
        if (position + 12 + qsizetype(length) > png.size())
            return QStringLiteral("a chunk runs past the file's end");
        const QByteArray type = png.mid(position + 4, 4);
        const quint32 crc = qFromBigEndian<quint32>(png.constData() + position + 8 + length);
        // The CRC covers the type and the data but not the length field, hence the start at
        // position + 4 and the count of 4 + length.
        if (crc != quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + position + 4), 4 + length)))
            return QStringLiteral("the CRC of a %1 chunk is wrong").arg(QString::fromLatin1(type));
        if (type == "IDAT")
            idat.append(png.constData() + position + 8, length);
        // Set anew for each chunk, so a chunk after IEND clears it again. Up to 11 stray bytes at
        // the end stop the loop instead, and the comparison of position with the size catches
        // those.
        ended = type == "IEND";
        position += 12 + int(length);
    }
    if (!ended || position != png.size())
        return QStringLiteral("the file does not end with IEND");
    // A raw row is one filter byte and three bytes a pixel: 37 x 23 makes 112 * 23 = 2576 bytes.
    const std::size_t raw_size = (std::size_t(frame.width) * 3 + 1) * std::size_t(frame.height);
    // The spare byte exposes a stream that holds too much: one byte extra shows in the count
    // produced, and more than that keeps inflate() from reaching Z_STREAM_END.
    std::vector<Bytef> raw(raw_size + 1);
    z_stream zlib {};
    if (inflateInit(&zlib) != Z_OK)
        return QStringLiteral("zlib cannot start");
    zlib.next_in = reinterpret_cast<Bytef*>(idat.data());
    zlib.avail_in = uInt(idat.size());
    zlib.next_out = raw.data();
    zlib.avail_out = uInt(raw.size());
    // Input and room are given whole, so one call with Z_FINISH must do. Z_STREAM_END comes back
    // once the Adler-32 has matched; a stream cut short gives another code.
    const int result = inflate(&zlib, Z_FINISH);
    const uLong produced = zlib.total_out;
    const uInt left_over = zlib.avail_in;
    // Done before the results are judged, so that the returns below do not leave inflate's memory
    // allocated.
    inflateEnd(&zlib);
    if (result != Z_STREAM_END)
        return QStringLiteral("zlib says %1 at byte %2 of %3").arg(result).arg(produced).arg(raw_size);
    if (produced != raw_size || left_over != 0)
        return QStringLiteral("the stream holds %1 bytes and %2 after its end").arg(produced).arg(left_over);
    return QString();
}

// Goes row by row and names the first pixel that differs. A failed decode is a null image of 0 x
// 0, which the size check reports before pixel() is called on it.
QString first_mismatch(const Frame& frame, const QImage& decoded)
{
    if (decoded.size() != QSize(frame.width, frame.height))
        return QStringLiteral("decoded size %1 x %2").arg(decoded.width()).arg(decoded.height());
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            // The frame keeps blue first, so pixel[2] is red. qRgb() sets alpha to 255, so a
            // decoded pixel that is not opaque differs too; the padding in pixel[3] is not
            // compared.
            const std::uint8_t* pixel = frame.row(y) + x * 4;
            if (decoded.pixel(x, y) != qRgb(pixel[2], pixel[1], pixel[0]))
                return QStringLiteral("pixel %1,%2").arg(x).arg(y);
        }
    return QString();
}

// Fails every write after the first limit bytes, like a full disk.
class FillingDevice : public QIODevice
{
public:
    explicit FillingDevice(qint64 limit)
        : _limit(limit)
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override
    {
        // A write that would cross the limit is refused whole: with a limit of 1000 and 900 bytes
        // taken, 200 more return -1 and the count stays at 900. The tests look for this error text
        // in the writer's exception.
        if (_written + length > _limit) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        _written += length;
        return length;
    }

private:
    qint64 _limit;
    qint64 _written = 0;
};

// Runs out of memory after the first limit bytes, as QBuffer does when its
// QByteArray cannot grow.
class ExhaustedDevice : public QIODevice
{
public:
    explicit ExhaustedDevice(qint64 limit)
        : _limit(limit)
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override
    {
        // The exception passes through QIODevice::write() into the writer. std::bad_alloc is not a
        // std::runtime_error, which is what the test catches, so the writer has to turn the one
        // into the other.
        if (_written + length > _limit)
            throw std::bad_alloc();
        _written += length;
        return length;
    }

private:
    qint64 _limit;
    qint64 _written = 0;
};

// Bytes the heap has handed out and not had back, or -1 where the C library
// cannot tell.
qint64 heap_in_use()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    // mallinfo2() came with glibc 2.33. It counts in size_t, where the older mallinfo() counts in
    // int and wraps in a large process.
    return qint64(mallinfo2().uordblks);
#else
    return -1;
#endif
}

} // namespace

using DeviceFactory = std::function<std::unique_ptr<QIODevice>()>;
// A std::unique_ptr cannot be copied, so a table holds a function that makes the device. Each
// round of the failure test thus gets a fresh one with its count at 0.
Q_DECLARE_METATYPE(DeviceFactory)
using FrameFactory = std::function<Frame()>;
// Qt Test fills a whole table before it runs the first row. With a function in the table, the
// pixels are built when their row runs and freed after it.
Q_DECLARE_METATYPE(FrameFactory)

class TestPngWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the slot ending in _data first, then runs its namesake once for each row of
    // the table, so the two names must stay in step.
    void writes_8_bit_rgb_that_decodes_to_the_same_pixels_data();
    void writes_8_bit_rgb_that_decodes_to_the_same_pixels();
    void joins_bands_into_one_stream_data();
    void joins_bands_into_one_stream();
    void joins_strips_into_one_stream_data();
    void joins_strips_into_one_stream();
    void refuses_rows_out_of_order_or_missing();
    void writes_from_several_threads_at_once();
    void reports_a_device_that_fails();
    void reports_a_full_file_system_data();
    void reports_a_full_file_system();
    void reports_every_failure_and_leaks_nothing_data();
    void reports_every_failure_and_leaks_nothing();
    void refuses_an_empty_frame();
};

void TestPngWriter::writes_8_bit_rgb_that_decodes_to_the_same_pixels_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<PngWriter::Settings>("settings");
    const PngWriter::Settings chosen;
    const PngWriter::Settings thorough { 9, true };
    QTest::newRow("noise") << QString() << chosen;
    QTest::newRow("noise, level 9 with filters") << QString() << thorough;
    QTest::newRow("desktop screenshot") << QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png") << chosen;
    QTest::newRow("desktop screenshot, level 9 with filters")
        << QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png") << thorough;
}

void TestPngWriter::writes_8_bit_rgb_that_decodes_to_the_same_pixels()
{
    QFETCH(QString, source);
    QFETCH(PngWriter::Settings, settings);
    Frame frame;
    if (source.isEmpty()) {
        frame = noise_frame(37, 23);
    } else {
        const QImage image(source);
        // Stops at a missing or unreadable fixture, rather than passing an empty frame to the
        // writer.
        QVERIFY(!image.isNull());
        frame = frame_from(image);
    }

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PngWriter::write(frame, buffer, settings);
    const QByteArray png = buffer.data();

    // The header: width, height, bit depth 8, colour type 2 (RGB, no alpha).
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    // The offsets follow from the layout: 8 bytes of signature and 4 of length put the type at 12
    // and the data at 16. Width and height take 4 bytes each, big-endian, so the depth is at 24
    // and the colour type at 25.
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(qFromBigEndian<quint32>(png.constData() + 16), quint32(frame.width));
    QCOMPARE(qFromBigEndian<quint32>(png.constData() + 20), quint32(frame.height));
    QCOMPARE(int(png[24]), 8);
    QCOMPARE(int(png[25]), 2);

    const QImage decoded = QImage::fromData(png, "PNG");
    QVERIFY(!decoded.isNull());
    QVERIFY(!decoded.hasAlphaChannel());
    const QString mismatch = first_mismatch(frame, decoded);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestPngWriter::joins_bands_into_one_stream_data()
{
    QTest::addColumn<FrameFactory>("make_frame");
    QTest::addColumn<PngWriter::Settings>("settings");
    // The inner lambda must capture width and height by value, because it runs after this function
    // has returned.
    const auto noise = [](int width, int height) { return FrameFactory([=] { return noise_frame(width, height); }); };
    const auto gradient
        = [](int width, int height) { return FrameFactory([=] { return gradient_frame(width, height); }); };
    const FrameFactory desktop
        = [] { return frame_from(QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"))); };
    PngWriter::Settings chosen;
    PngWriter::Settings one_thread;
    // Paired with the default on the same frames, this tries the encoder's work on one thread
    // against its work shared. Both must give the same pixels; the bytes of the files are not
    // compared with each other.
    one_thread.threads = 1;
    // Every row a band of its own: as many joins as there can be, and more
    // bands than threads or rows than bands by turns.
    PngWriter::Settings row_bands;
    row_bands.band_rows = 1;
    PngWriter::Settings row_bands_four_threads = row_bands;
    row_bands_four_threads.threads = 4;
    PngWriter::Settings row_bands_one_thread = row_bands;
    row_bands_one_thread.threads = 1;
    PngWriter::Settings small_bands;
    // 1049 rows do not divide by 50: twenty full bands leave 49 rows, so the last band is a short
    // one.
    small_bands.band_rows = 50;
    small_bands.threads = 3;
    PngWriter::Settings unfiltered;
    unfiltered.row_filters = false;
    unfiltered.band_rows = 7;
    unfiltered.threads = 2;
    PngWriter::Settings level_9 { 9, true };
    level_9.band_rows = 100;
    // Z_RLE limits zlib's matches to a distance of one, so it finds nothing but runs of the same
    // byte.
    PngWriter::Settings run_lengths { 1, true, Z_RLE };
    run_lengths.band_rows = 64;

    // The smallest image: its whole raw stream is one filter byte and three colour bytes.
    QTest::newRow("1 x 1") << noise(1, 1) << chosen;
    QTest::newRow("1 x 1, a band a row, four threads") << noise(1, 1) << row_bands_four_threads;
    QTest::newRow("width not a multiple of anything") << noise(37, 23) << row_bands;
    QTest::newRow("fewer rows than bands would be") << noise(997, 3) << row_bands_four_threads;
    QTest::newRow("one column") << noise(1, 999) << row_bands;
    // The failure test asks for one pixel more, 1000001, and expects a refusal. A raw row here is
    // 3000001 bytes, so even a band of one row is large.
    QTest::newRow("the widest PNG readers accept") << gradient(1000000, 2) << row_bands;
    QTest::newRow("gradient, shared") << gradient(1531, 1049) << chosen;
    QTest::newRow("gradient, one thread") << gradient(1531, 1049) << one_thread;
    QTest::newRow("gradient, small bands, three threads") << gradient(1531, 1049) << small_bands;
    QTest::newRow("noise large enough to share") << noise(641, 479) << chosen;
    QTest::newRow("noise, one thread") << noise(641, 479) << one_thread;
    QTest::newRow("desktop, a band a row") << desktop << row_bands;
    QTest::newRow("desktop, a band a row, one thread") << desktop << row_bands_one_thread;
    QTest::newRow("desktop, unfiltered, small bands") << desktop << unfiltered;
    QTest::newRow("desktop, level 9, small bands") << desktop << level_9;
    QTest::newRow("desktop, run lengths only") << desktop << run_lengths;
    QTest::newRow("desktop over noise") << FrameFactory(desktop_over_noise) << chosen;
    QTest::newRow("desktop over noise, one thread") << FrameFactory(desktop_over_noise) << one_thread;
    QTest::newRow("desktop over noise, small bands") << FrameFactory(desktop_over_noise) << small_bands;
    QTest::newRow("padded lines") << FrameFactory([] { return with_padded_lines(gradient_frame(700, 500)); }) << chosen;
    QTest::newRow("padded lines, one thread")
        << FrameFactory([] { return with_padded_lines(noise_frame(33, 17)); }) << row_bands_one_thread;
}

void TestPngWriter::joins_bands_into_one_stream()
{
    QFETCH(FrameFactory, make_frame);
    QFETCH(PngWriter::Settings, settings);
    const Frame frame = make_frame();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PngWriter::write(frame, buffer, settings);
    const QByteArray png = buffer.data();

    // Comes before the decode, so that a bad join is named by its chunk or byte offset instead of
    // showing as a null image.
    const QString fault = stream_fault(png, frame);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QImage decoded = QImage::fromData(png, "PNG");
    QVERIFY(!decoded.isNull());
    const QString mismatch = first_mismatch(frame, decoded);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestPngWriter::joins_strips_into_one_stream_data()
{
    QTest::addColumn<FrameFactory>("make_frame");
    QTest::addColumn<PngWriter::Settings>("settings");
    // Heights of the strips in turn, repeated until the frame is used up.
    QTest::addColumn<QList<int>>("strip_heights");
    const auto noise = [](int width, int height) { return FrameFactory([=] { return noise_frame(width, height); }); };
    const auto gradient
        = [](int width, int height) { return FrameFactory([=] { return gradient_frame(width, height); }); };
    const FrameFactory desktop
        = [] { return frame_from(QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"))); };
    PngWriter::Settings chosen;
    PngWriter::Settings one_thread;
    one_thread.threads = 1;
    PngWriter::Settings two_threads;
    two_threads.threads = 2;
    PngWriter::Settings row_bands;
    row_bands.band_rows = 1;
    row_bands.threads = 3;
    PngWriter::Settings unfiltered;
    unfiltered.row_filters = false;
    unfiltered.threads = 2;

    // A strip's first row is predicted from the strip before: a wrong row
    // above shows on gradients at once.
    QTest::newRow("gradient, strips of one row") << gradient(131, 57) << two_threads << QList<int> { 1 };
    // The four heights add up to 444, so they run twice, to row 888, and then 136, 7 and 1 reach
    // row 1032. The next 300 is cut to the 17 rows left.
    QTest::newRow("gradient, uneven strips") << gradient(1531, 1049) << chosen << QList<int> { 136, 7, 1, 300 };
    QTest::newRow("gradient, uneven strips, one thread")
        << gradient(1531, 1049) << one_thread << QList<int> { 136, 7, 1, 300 };
    QTest::newRow("gradient, strips smaller than bands") << gradient(1531, 1049) << row_bands << QList<int> { 5, 2 };
    QTest::newRow("noise, two strips") << noise(641, 479) << chosen << QList<int> { 240 };
    QTest::newRow("noise, odd strips, one thread") << noise(37, 23) << one_thread << QList<int> { 3, 5 };
    QTest::newRow("desktop, strips as a 1143-wide grab comes") << desktop << chosen << QList<int> { 458 };
    QTest::newRow("desktop, unfiltered strips") << desktop << unfiltered << QList<int> { 100, 33 };
    // Twelve strips of 64 end at row 768. With a desktop of 775 rows, the thirteenth strip holds
    // its last 7 rows and the first 57 of noise, so one strip has both kinds.
    QTest::newRow("desktop over noise, strips") << FrameFactory(desktop_over_noise) << chosen << QList<int> { 64 };
    QTest::newRow("one column, strips of one row") << noise(1, 99) << two_threads << QList<int> { 1 };
}

void TestPngWriter::joins_strips_into_one_stream()
{
    QFETCH(FrameFactory, make_frame);
    QFETCH(PngWriter::Settings, settings);
    QFETCH(QList<int>, strip_heights);
    const Frame frame = make_frame();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        PngWriter writer(buffer, frame.width, frame.height, settings);
        int turn = 0;
        for (int first = 0; first < frame.height;) {
            // The heights are taken in a cycle and the last one is cut to fit: 3 and 5 over 23
            // rows go 3, 5, 3, 5, 3 and then 4.
            const int height = std::min(strip_heights[turn++ % strip_heights.size()], frame.height - first);
            // Each strip in a buffer of its own, overwritten once handed
            // over, as a grabber's is: the writer must not read it later.
            std::vector<std::uint8_t> strip(
                frame.row(first), frame.row(first) + std::size_t(height) * frame.bytes_per_line);
            // The fields are the pixels, the width, the rows in this strip, the bytes to a line,
            // the strip's first row in the image and the image's full height. A strip must begin
            // where the one before it ended.
            writer.add_rows({ strip.data(), frame.width, height, frame.bytes_per_line, first, frame.height });
            std::fill(strip.begin(), strip.end(), std::uint8_t(0x5a));
            first += height;
        }
        // Must follow the last row, since finish() throws while rows are missing, and must come
        // before the buffer is read.
        writer.finish();
    }
    const QByteArray png = buffer.data();

    const QString fault = stream_fault(png, frame);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QImage decoded = QImage::fromData(png, "PNG");
    QVERIFY(!decoded.isNull());
    const QString mismatch = first_mismatch(frame, decoded);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestPngWriter::refuses_rows_out_of_order_or_missing()
{
    const Frame frame = gradient_frame(64, 40);
    // Describes rows without checking that the frame has them, so the cases below can ask for too
    // many.
    const auto rows = [&frame](int first, int count) {
        return FrameRows { frame.row(first), frame.width, count, frame.bytes_per_line, first, frame.height };
    };
    // The writers use this buffer in turn and its contents are not examined. Each is destroyed
    // with its image unfinished, so the destructor is tried in that state too.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        PngWriter writer(buffer, frame.width, frame.height);
        writer.add_rows(rows(0, 10));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, writer.add_rows(rows(20, 10)));
    }
    {
        PngWriter writer(buffer, frame.width, frame.height);
        writer.add_rows(rows(0, 10));
        // 10 + 31 = 41 rows for an image of 40. The frame's memory ends with row 39, so the
        // refusal has to come before the pixels are read.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, writer.add_rows(rows(10, 31)));
    }
    {
        PngWriter writer(buffer, frame.width, frame.height);
        writer.add_rows(rows(0, 39));
        // One row is missing, which the writer cannot know until finish() is called.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, writer.finish());
    }
    {
        PngWriter writer(buffer, frame.width + 1, frame.height);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, writer.add_rows(rows(0, 10)));
    }
}

void TestPngWriter::writes_from_several_threads_at_once()
{
    // A loop's shots, a single shot and an extraction may encode at the same
    // moment, and share the encoder's threads and buffers.
    const std::vector<Frame> frames { noise_frame(500, 400), gradient_frame(1200, 700), noise_frame(37, 23),
        frame_from(QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"))) };
    // Made at full size before the threads start. Each thread then adds to its own inner vector
    // and the outer one is not resized, so no lock is needed.
    std::vector<std::vector<QByteArray>> files(frames.size());
    std::vector<std::thread> writers;
    std::atomic<int> failures { 0 };
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before these objects go.
    for (std::size_t writer = 0; writer < frames.size(); ++writer)
        writers.emplace_back([&, writer] {
            for (int round = 0; round < 6; ++round) {
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                // An exception that left a thread's function would end the process, so it is
                // counted instead. The checks wait until after the joins: a failed one returns
                // from the test, and destroying a thread not yet joined also ends the process.
                try {
                    PngWriter::write(frames[writer], buffer);
                    files[writer].push_back(buffer.data());
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    QCOMPARE(failures.load(), 0);
    for (std::size_t writer = 0; writer < frames.size(); ++writer)
        for (const QByteArray& png : files[writer]) {
            const QString mismatch = first_mismatch(frames[writer], QImage::fromData(png, "PNG"));
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
}

void TestPngWriter::reports_a_device_that_fails()
{
    // 200 x 200 pixels of noise are 601 * 200 = 120200 raw bytes and hardly shrink, so 1000 bytes
    // are soon used up.
    FillingDevice device(1000);
    try {
        PngWriter::write(noise_frame(200, 200), device);
        QFAIL("no failure reported");
    } catch (const std::runtime_error& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("No space left on device")), error.what());
    }
}

void TestPngWriter::reports_a_full_file_system_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Full before the first band, and full part way, with bands still
    // being encoded on other threads.
    QTest::newRow("one band") << 300 << 100;
    // The raw sizes are 901 * 100 = 90100 bytes for the row above and 3601 * 900 = 3240900 for
    // this one, against the 65536 bytes of the file system.
    QTest::newRow("many bands") << 1200 << 900;
}

void TestPngWriter::reports_a_full_file_system()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QTemporaryDir mount_point;
    QVERIFY(mount_point.isValid());
    // Mounted by the system call rather than by a mount program: the
    // encoder's threads are running, and ThreadSanitizer loses track of a
    // process that QProcess clones then.
    const QByteArray path = QFile::encodeName(mount_point.path());
    // Mounting needs a privilege that an ordinary user lacks. The skip leaves the test before
    // Unmount exists, so nothing is unmounted that was not mounted.
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("a small tmpfs cannot be mounted here");
    // Locals are destroyed in reverse order: the file closes, the tmpfs is unmounted, the
    // temporary directory is removed. An open file would make umount() fail as busy, so file must
    // stay declared after this.
    struct Unmount
    {
        QByteArray path;
        ~Unmount() { ::umount(path.constData()); }
    } unmount { path };

    QFile file(mount_point.path() + QStringLiteral("/full.png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    try {
        // Noise does not compress: far more than 64 KiB.
        PngWriter::write(noise_frame(width, height), file);
        QFAIL("the write did not fail");
    } catch (const std::runtime_error& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("No space left on device")), error.what());
    }
}

void TestPngWriter::reports_every_failure_and_leaks_nothing_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<DeviceFactory>("make_device");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<PngWriter::Settings>("settings");
    // Small bands on two threads fail as a large frame would, at the
    // small one's cost.
    PngWriter::Settings shared;
    // 200 rows at 50 to a band make four bands of 601 * 50 = 30050 raw bytes. The limit of 40000
    // used below therefore falls in the second band's output, not the first's.
    shared.threads = 2;
    shared.band_rows = 50;
    const DeviceFactory buffer = [] {
        auto device = std::make_unique<QBuffer>();
        device->open(QIODevice::WriteOnly);
        return std::unique_ptr<QIODevice>(std::move(device));
    };
    // Each failure leaves the writer from a different depth: its header
    // check, the device's error, and an exception thrown inside the device,
    // with and without bands still being encoded on other threads.
    QTest::newRow("frame wider than libpng accepts")
        << 1000001 << 1 << buffer << QStringLiteral("IHDR") << PngWriter::Settings();
    // Being one pixel across in the other direction keeps such a frame at about 4 MB.
    QTest::newRow("frame taller than libpng accepts")
        << 1 << 1000001 << buffer << QStringLiteral("IHDR") << PngWriter::Settings();
    QTest::newRow("device that fills up")
        << 200 << 200 << DeviceFactory([] { return std::make_unique<FillingDevice>(1000); })
        << QStringLiteral("No space left on device") << PngWriter::Settings();
    QTest::newRow("device that runs out of memory")
        << 200 << 200 << DeviceFactory([] { return std::make_unique<ExhaustedDevice>(1000); })
        << QStringLiteral("out of memory") << PngWriter::Settings();
    QTest::newRow("device that fills up, bands on two threads")
        << 200 << 200 << DeviceFactory([] { return std::make_unique<FillingDevice>(40000); })
        << QStringLiteral("No space left on device") << shared;
    QTest::newRow("device that runs out of memory, bands on two threads")
        << 200 << 200 << DeviceFactory([] { return std::make_unique<ExhaustedDevice>(40000); })
        << QStringLiteral("out of memory") << shared;
}

void TestPngWriter::reports_every_failure_and_leaks_nothing()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(DeviceFactory, make_device);
    QFETCH(QString, reason);
    QFETCH(PngWriter::Settings, settings);
    const Frame frame = noise_frame(width, height);

    // The first rounds pay for whatever Qt and libpng set up once, and the
    // shared encoding threads for their buffers, kept for the process's
    // life: on a busy machine a thread may first take a band many rounds in.
    constexpr int rounds = 2000;
    constexpr int measured = 1500;
    qint64 heap_before = 0;
    for (int round = 0; round < rounds; ++round) {
        // Taken at round 500, before that round's device is made. The second reading comes after
        // the last device is gone, so neither includes a device.
        if (round == rounds - measured)
            heap_before = heap_in_use();
        const std::unique_ptr<QIODevice> device = make_device();
        try {
            PngWriter::write(frame, *device, settings);
            QFAIL("no failure reported");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
        }
    }
    // The margin of 16384 bytes over 1500 failures allows 10 bytes for each: a leak of 11 bytes a
    // round would come to 16500 and fail.
    const qint64 heap_after = heap_in_use();
    // Stands after the rounds, so the error messages are checked even where the heap cannot be
    // measured.
    if (heap_before < 0)
        QSKIP("the C library does not report the heap in use");
    // Anything left behind by a failure is at least a few dozen bytes, so
    // the failures measured leave far more than this margin for the heap's
    // own caches.
    QVERIFY2(heap_after - heap_before < 16 * 1024,
        qPrintable(QStringLiteral("%1 bytes more in use").arg(heap_after - heap_before)));
}

void TestPngWriter::refuses_an_empty_frame()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // A frame without pixels has to end in an exception, not in a file without an image.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, PngWriter::write(Frame(), buffer));
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include has to stay
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestPngWriter)
#include "test_png_writer.moc"
