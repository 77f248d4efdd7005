#include "utils/repeat_filter.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

Frame plain_frame(int width, int height, std::uint8_t grey)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    // Padding at the end of each row, as the grabber may leave it.
    frame.bytes_per_line = width * 4 + 16;
    frame.pixels.assign(std::size_t(frame.bytes_per_line) * std::size_t(height), grey);
    return frame;
}

// A frame of some detail: stripes and noise, as screens have.
Frame busy_frame(int width, int height, unsigned seed)
{
    Frame frame = plain_frame(width, height, 0);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line) + x * 4;
            const std::uint8_t base = (y / 7) % 2 ? 230 : 40;
            pixel[0] = std::uint8_t(base + random() % 9 - 4);
            pixel[1] = std::uint8_t(base);
            pixel[2] = std::uint8_t(base - (x / 13) % 3 * 10);
            pixel[3] = std::uint8_t(random());
        }
    return frame;
}

std::uint8_t* pixel_of(Frame& frame, int x, int y)
{
    return frame.pixels.data() + std::size_t(y) * std::size_t(frame.bytes_per_line) + std::size_t(x) * 4;
}

// Inverts count pixels packed into a block at the top left: the worst case
// for the signatures, which it moves as far as a match may.
void invert_block(Frame& frame, int count)
{
    for (int i = 0; i < count; ++i) {
        std::uint8_t* pixel = pixel_of(frame, i % frame.width, i / frame.width);
        for (int channel = 0; channel < 3; ++channel)
            pixel[channel] = std::uint8_t(255 - pixel[channel]);
    }
}

// Changes count pixels spread over the frame by an amount in every channel.
void shift_spread(Frame& frame, int count, int amount)
{
    std::mt19937 random(7);
    std::vector<int> order(std::size_t(frame.width) * std::size_t(frame.height));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::shuffle(order.begin(), order.end(), random);
    for (int i = 0; i < count; ++i) {
        std::uint8_t* pixel = pixel_of(frame, order[std::size_t(i)] % frame.width, order[std::size_t(i)] / frame.width);
        for (int channel = 0; channel < 3; ++channel)
            pixel[channel] = std::uint8_t(pixel[channel] > 127 ? pixel[channel] - amount : pixel[channel] + amount);
    }
}

QString save_png(const QTemporaryDir& folder, const QString& name, const Frame& frame)
{
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(image.scanLine(y), frame.row(y), std::size_t(frame.width) * 4);
    const QString path = folder.filePath(name);
    if (!image.convertToFormat(QImage::Format_RGB888).save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestRepeatFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The share of differing pixels decides, at the change rule's tolerance;
    // a pair that matches always has close signatures, however the
    // differences lie.
    void matching_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("match");
        // 400 x 300 = 120000 pixels: 0.5 % is 600.
        QTest::newRow("identical") << 400 << 300 << "none" << 0 << true;
        QTest::newRow("every pixel by 5") << 400 << 300 << "spread 5" << 120000 << true;
        QTest::newRow("every pixel by 6") << 400 << 300 << "spread 6" << 120000 << false;
        QTest::newRow("0.5 % inverted in a block") << 400 << 300 << "block" << 600 << true;
        QTest::newRow("one more inverted") << 400 << 300 << "block" << 601 << false;
        QTest::newRow("0.5 % spread by 100") << 400 << 300 << "spread 100" << 600 << true;
        QTest::newRow("2 % spread by 100") << 400 << 300 << "spread 100" << 2400 << false;
        QTest::newRow("small frame, 0.5 % in a block") << 40 << 20 << "block" << 4 << true;
        QTest::newRow("narrow frame, 5 pixels") << 7 << 1000 << "block" << 35 << true;
        QTest::newRow("desktop size, 0.5 % in a block") << 1143 << 775 << "block" << 4429 << true;
        QTest::newRow("desktop size, 0.6 % in a block") << 1143 << 775 << "block" << 5400 << false;
    }

    void matching()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, change);
        QFETCH(int, count);
        QFETCH(bool, match);
        const Frame saved = busy_frame(width, height, 1);
        Frame shown = saved;
        if (change == "block")
            invert_block(shown, count);
        else if (change.startsWith("spread"))
            shift_spread(shown, count, change.section(' ', 1).toInt());
        QCOMPARE(RepeatFilter::frames_match(saved, shown), match);
        if (match)
            QVERIFY(RepeatFilter::close(RepeatFilter::signature_of(saved), RepeatFilter::signature_of(shown)));
    }

    void other_pictures_are_not_close()
    {
        const Frame dark = plain_frame(400, 300, 40);
        const Frame light = plain_frame(400, 300, 200);
        QVERIFY(!RepeatFilter::close(RepeatFilter::signature_of(dark), RepeatFilter::signature_of(light)));
        QVERIFY(!RepeatFilter::close(RepeatFilter::signature_of(busy_frame(400, 300, 1)),
            RepeatFilter::signature_of(plain_frame(400, 300, 135))));
        // Another size is never a repeat, even of the same content.
        QVERIFY(!RepeatFilter::close(
            RepeatFilter::signature_of(dark), RepeatFilter::signature_of(plain_frame(400, 301, 40))));
        QVERIFY(!RepeatFilter::frames_match(dark, plain_frame(300, 400, 40)));
    }

    // Against the saved file: a repeat names it; a file removed since, or a
    // frame that only looks close, is no repeat.
    void find_repeat_reads_the_saved_file()
    {
        QTemporaryDir folder;
        RepeatFilter filter;
        const Frame first = busy_frame(400, 300, 1);
        const Frame second = plain_frame(400, 300, 90);
        const QString first_path = save_png(folder, "first.png", first);
        const QString second_path = save_png(folder, "second.png", second);
        filter.add(RepeatFilter::signature_of(first), first_path);
        filter.add(RepeatFilter::signature_of(second), second_path);
        QCOMPARE(filter.size(), 2);

        Frame again = first;
        invert_block(again, 300);
        QCOMPARE(filter.find_repeat(again, RepeatFilter::signature_of(again)), std::optional<QString>(first_path));
        QCOMPARE(filter.find_repeat(second, RepeatFilter::signature_of(second)), std::optional<QString>(second_path));

        // Close signatures, yet 1 % of the pixels differ: the frames decide.
        Frame near = second;
        shift_spread(near, 1200, 20);
        QVERIFY(RepeatFilter::close(RepeatFilter::signature_of(near), RepeatFilter::signature_of(second)));
        QVERIFY(!filter.find_repeat(near, RepeatFilter::signature_of(near)));

        QVERIFY(QFile::remove(first_path));
        QVERIFY(!filter.find_repeat(again, RepeatFilter::signature_of(again)));
    }
};

QTEST_GUILESS_MAIN(TestRepeatFilter)
#include "test_repeat_filter.moc"
