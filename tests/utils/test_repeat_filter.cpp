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
        QTest::addColumn<int>("tolerance");
        // 400 x 300 = 120000 pixels: 0.1 % is 120.
        QTest::newRow("identical") << 400 << 300 << "none" << 0 << true << RepeatFilter::screen_tolerance;
        QTest::newRow("every pixel by 5")
            << 400 << 300 << "spread 5" << 120000 << true << RepeatFilter::screen_tolerance;
        QTest::newRow("every pixel by 6")
            << 400 << 300 << "spread 6" << 120000 << false << RepeatFilter::screen_tolerance;
        QTest::newRow("0.1 % inverted in a block")
            << 400 << 300 << "block" << 120 << true << RepeatFilter::screen_tolerance;
        QTest::newRow("one more inverted") << 400 << 300 << "block" << 121 << false << RepeatFilter::screen_tolerance;
        QTest::newRow("0.1 % spread by 100")
            << 400 << 300 << "spread 100" << 120 << true << RepeatFilter::screen_tolerance;
        // A page that adds a caption and a few edges to the one before.
        QTest::newRow("0.47 % spread by 100")
            << 400 << 300 << "spread 100" << 564 << false << RepeatFilter::screen_tolerance;
        QTest::newRow("small frame, one pixel") << 40 << 20 << "block" << 1 << false << RepeatFilter::screen_tolerance;
        QTest::newRow("narrow frame, 7 pixels") << 7 << 1000 << "block" << 7 << true << RepeatFilter::screen_tolerance;
        QTest::newRow("desktop size, 0.1 % in a block")
            << 1143 << 775 << "block" << 885 << true << RepeatFilter::screen_tolerance;
        // A recording's page met again: its text's edges off by up to 12.
        QTest::newRow("recording, every pixel by 12")
            << 400 << 300 << "spread 12" << 120000 << true << RepeatFilter::recording_tolerance;
        QTest::newRow("recording, every pixel by 13")
            << 400 << 300 << "spread 13" << 120000 << false << RepeatFilter::recording_tolerance;
        QTest::newRow("recording, 0.47 % spread by 100")
            << 400 << 300 << "spread 100" << 564 << false << RepeatFilter::recording_tolerance;
        QTest::newRow("desktop size, 0.2 % in a block")
            << 1143 << 775 << "block" << 1772 << false << RepeatFilter::screen_tolerance;
    }

    void matching()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, change);
        QFETCH(int, count);
        QFETCH(bool, match);
        QFETCH(int, tolerance);
        const Frame saved = busy_frame(width, height, 1);
        Frame shown = saved;
        if (change == "block")
            invert_block(shown, count);
        else if (change.startsWith("spread"))
            shift_spread(shown, count, change.section(' ', 1).toInt());
        QCOMPARE(RepeatFilter::frames_match(saved, shown, {}, tolerance), match);
        if (match)
            QVERIFY(
                RepeatFilter::close(RepeatFilter::signature_of(saved), RepeatFilter::signature_of(shown), tolerance));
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
    // frame that only looks close, is no repeat. The file saved last is
    // never named: the picture was just found changed against it.
    void find_repeat_reads_the_saved_file()
    {
        QTemporaryDir folder;
        RepeatFilter filter;
        const Frame first = busy_frame(400, 300, 1);
        const Frame second = plain_frame(400, 300, 90);
        const Frame third = busy_frame(400, 300, 2);
        const QString first_path = save_png(folder, "first.png", first);
        const QString second_path = save_png(folder, "second.png", second);
        const QString third_path = save_png(folder, "third.png", third);
        filter.add(RepeatFilter::signature_of(first), first_path);
        filter.add(RepeatFilter::signature_of(second), second_path);
        filter.add(RepeatFilter::signature_of(third), third_path);
        QCOMPARE(filter.size(), 3);

        Frame again = first;
        invert_block(again, 100);
        QCOMPARE(filter.find_repeat(again, RepeatFilter::signature_of(again)), std::optional<QString>(first_path));
        QCOMPARE(filter.find_repeat(second, RepeatFilter::signature_of(second)), std::optional<QString>(second_path));
        QVERIFY(!filter.find_repeat(third, RepeatFilter::signature_of(third)));

        // Close signatures, yet 1 % of the pixels differ: the frames decide.
        Frame near = second;
        shift_spread(near, 1200, 20);
        QVERIFY(RepeatFilter::close(RepeatFilter::signature_of(near), RepeatFilter::signature_of(second)));
        QVERIFY(!filter.find_repeat(near, RepeatFilter::signature_of(near)));

        QVERIFY(QFile::remove(first_path));
        QVERIFY(!filter.find_repeat(again, RepeatFilter::signature_of(again)));
    }

    // The picture given with a saved path, or read once, serves the next
    // comparisons instead of the file; a file replaced or removed since is
    // not taken for the picture kept.
    void a_kept_picture_serves_until_its_file_changes()
    {
        QTemporaryDir folder;
        RepeatFilter filter;
        const Frame page = busy_frame(400, 300, 1);
        const Frame other = plain_frame(400, 300, 90);
        const QString path = save_png(folder, "page.png", page);
        const QString later = save_png(folder, "later.png", other);
        filter.add(RepeatFilter::signature_of(page), path, std::make_shared<const Frame>(page));
        filter.add(RepeatFilter::signature_of(other), later);

        Frame again = page;
        invert_block(again, 100);
        QCOMPARE(filter.find_repeat(again, RepeatFilter::signature_of(again)), std::optional<QString>(path));

        save_png(folder, "page.png", busy_frame(400, 300, 7));
        QVERIFY(!filter.find_repeat(again, RepeatFilter::signature_of(again)));
        save_png(folder, "page.png", page);
        QCOMPARE(filter.find_repeat(again, RepeatFilter::signature_of(again)), std::optional<QString>(path));
        QVERIFY(QFile::remove(path));
        QVERIFY(!filter.find_repeat(again, RepeatFilter::signature_of(again)));
    }

    // A recording's page sharpened by its encoder after a transition is the
    // page saved last, its edges off by a little: named, as the last saved
    // is looked at too; a bullet added is still a new picture.
    void a_recording_looks_at_the_last_saved_too()
    {
        QTemporaryDir folder;
        RepeatFilter filter(RepeatFilter::recording_tolerance);
        const Frame page = busy_frame(400, 300, 1);
        const QString path = save_png(folder, "page.png", page);
        filter.add(RepeatFilter::signature_of(page), path);

        Frame sharpened = page;
        shift_spread(sharpened, 120000, 10);
        QCOMPARE(filter.find_repeat(sharpened, RepeatFilter::signature_of(sharpened)), std::optional<QString>(path));
        Frame bullet = page;
        invert_block(bullet, 600);
        QVERIFY(!filter.find_repeat(bullet, RepeatFilter::signature_of(bullet)));
    }

    // A camera in the slide: its part takes no part in the match, and the
    // rest still decides.
    void ignored_parts_take_no_part()
    {
        const Frame saved = busy_frame(400, 300, 1);
        Frame shown = saved;
        invert_block(shown, 400 * 40);
        const std::vector<QRect> camera { QRect(0, 0, 400, 40) };
        QVERIFY(!RepeatFilter::frames_match(saved, shown));
        QVERIFY(RepeatFilter::frames_match(saved, shown, camera));
        QVERIFY(
            RepeatFilter::close(RepeatFilter::signature_of(saved, camera), RepeatFilter::signature_of(shown, camera)));
        shift_spread(shown, 2400, 100);
        QVERIFY(!RepeatFilter::frames_match(saved, shown, camera));
    }

    // A long run keeps the latest signatures only; a picture of those is
    // still found.
    void keeps_a_bounded_number()
    {
        QTemporaryDir folder;
        RepeatFilter filter;
        const Frame kept = plain_frame(40, 30, 90);
        const QString kept_path = save_png(folder, "kept.png", kept);
        for (int i = 0; i < RepeatFilter::max_kept + 50; ++i)
            filter.add(RepeatFilter::signature_of(plain_frame(40, 30, std::uint8_t(i % 80))),
                folder.filePath(QStringLiteral("gone_%1.png").arg(i)));
        filter.add(RepeatFilter::signature_of(kept), kept_path);
        filter.add(RepeatFilter::signature_of(plain_frame(40, 30, 200)), folder.filePath("last.png"));
        QCOMPARE(filter.size(), RepeatFilter::max_kept);
        QCOMPARE(filter.find_repeat(kept, RepeatFilter::signature_of(kept)), std::optional<QString>(kept_path));
    }
};

QTEST_GUILESS_MAIN(TestRepeatFilter)
#include "test_repeat_filter.moc"
