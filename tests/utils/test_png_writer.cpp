#include "utils/png_writer.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_DECLARE_METATYPE(PngWriter::Settings)

namespace {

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

QString first_mismatch(const Frame& frame, const QImage& decoded)
{
    if (decoded.size() != QSize(frame.width, frame.height))
        return QStringLiteral("decoded size %1 x %2").arg(decoded.width()).arg(decoded.height());
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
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
    return qint64(mallinfo2().uordblks);
#else
    return -1;
#endif
}

} // namespace

using DeviceFactory = std::function<std::unique_ptr<QIODevice>()>;
Q_DECLARE_METATYPE(DeviceFactory)

class TestPngWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writes_8_bit_rgb_that_decodes_to_the_same_pixels_data();
    void writes_8_bit_rgb_that_decodes_to_the_same_pixels();
    void reports_a_device_that_fails();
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
        QVERIFY(!image.isNull());
        frame = frame_from(image);
    }

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PngWriter::write(frame, buffer, settings);
    const QByteArray png = buffer.data();

    // The header: width, height, bit depth 8, colour type 2 (RGB, no alpha).
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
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

void TestPngWriter::reports_a_device_that_fails()
{
    FillingDevice device(1000);
    try {
        PngWriter::write(noise_frame(200, 200), device);
        QFAIL("no failure reported");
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
    const DeviceFactory buffer = [] {
        auto device = std::make_unique<QBuffer>();
        device->open(QIODevice::WriteOnly);
        return std::unique_ptr<QIODevice>(std::move(device));
    };
    // Each failure leaves libpng from a different depth: its own header
    // check, the write callback's device error, and an exception thrown
    // inside the device.
    QTest::newRow("frame wider than libpng accepts") << 1000001 << 1 << buffer << QStringLiteral("IHDR");
    QTest::newRow("device that fills up")
        << 200 << 200 << DeviceFactory([] { return std::make_unique<FillingDevice>(1000); })
        << QStringLiteral("No space left on device");
    QTest::newRow("device that runs out of memory")
        << 200 << 200 << DeviceFactory([] { return std::make_unique<ExhaustedDevice>(1000); })
        << QStringLiteral("out of memory");
}

void TestPngWriter::reports_every_failure_and_leaks_nothing()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(DeviceFactory, make_device);
    QFETCH(QString, reason);
    const Frame frame = noise_frame(width, height);

    // The first round pays for whatever Qt and libpng set up once.
    constexpr int rounds = 2001;
    qint64 heap_before = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round == 1)
            heap_before = heap_in_use();
        const std::unique_ptr<QIODevice> device = make_device();
        try {
            PngWriter::write(frame, *device);
            QFAIL("no failure reported");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
        }
    }
    const qint64 heap_after = heap_in_use();
    if (heap_before < 0)
        QSKIP("the C library does not report the heap in use");
    // Anything left behind by a failure is at least a few dozen bytes, so
    // two thousand failures leave far more than this margin for the heap's
    // own caches.
    QVERIFY2(heap_after - heap_before < 16 * 1024,
        qPrintable(QStringLiteral("%1 bytes more in use").arg(heap_after - heap_before)));
}

void TestPngWriter::refuses_an_empty_frame()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, PngWriter::write(Frame(), buffer));
}

QTEST_GUILESS_MAIN(TestPngWriter)
#include "test_png_writer.moc"
