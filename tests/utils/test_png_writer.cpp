#include "utils/png_writer.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include <cstring>
#include <random>
#include <stdexcept>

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

} // namespace

class TestPngWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writes_8_bit_rgb_that_decodes_to_the_same_pixels_data();
    void writes_8_bit_rgb_that_decodes_to_the_same_pixels();
    void reports_a_device_that_fails();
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

void TestPngWriter::refuses_an_empty_frame()
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, PngWriter::write(Frame(), buffer));
}

QTEST_GUILESS_MAIN(TestPngWriter)
#include "test_png_writer.moc"
