/*
 * Checks the count of changed pixels between two frames, where a pixel counts once if its blue,
 * green or red differs by more than 5. Hand-made changes to a patterned frame pin down the edges
 * of that rule, and random frames are compared with a plain loop that spells it out. Both run
 * through each method the processor supports, so a fast path cannot drift from the portable one.
 * Frames of unequal size have to be refused with an exception.
 */
#include "utils/frame_difference.h"

#include <QtTest>

#include <random>
#include <stdexcept>

namespace {

// Every path the processor has, each checked against the rule.
const FrameDifference::Method all_methods[] = { FrameDifference::Method::best, FrameDifference::Method::portable,
    FrameDifference::Method::sse2, FrameDifference::Method::avx2 };

// A frame whose colour bytes are spread over the whole range, with room
// between rows (bytes_per_line larger than needed) filled with junk.
Frame patterned_frame(int width, int height, int row_padding = 0)
{
    Frame frame;
    frame.width = width;
    frame.height = height;
    // Four bytes a pixel, then the padding: 9 pixels with 12 bytes of padding make rows of 48
    // bytes.
    frame.bytes_per_line = width * 4 + row_padding;
    frame.pixels.assign(std::size_t(frame.bytes_per_line) * std::size_t(height), 0x5a);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = frame.pixels.data() + std::size_t(y) * frame.bytes_per_line + x * 4;
            // Colour values stay within 10 to 245, so the small steps the tests add or take away
            // do not wrap round a byte.
            pixel[0] = std::uint8_t(10 + (x * 7 + y * 3) % 236);
            pixel[1] = std::uint8_t(10 + (x * 5 + y * 11) % 236);
            pixel[2] = std::uint8_t(10 + (x * 13 + y) % 236);
            pixel[3] = 0;
        }
    }
    return frame;
}

std::uint8_t& byte_at(Frame& frame, int x, int y, int channel)
{
    // Steps by bytes_per_line, not by width, so it stays right with padded rows. The reference
    // holds only as long as pixels is not resized.
    return frame.pixels[std::size_t(y) * frame.bytes_per_line + x * 4 + channel];
}

// The rule written out slowly, as the yardstick for the fast methods. It takes the size from a
// alone, so b must be as large.
std::uint64_t reference_count(const Frame& a, const Frame& b)
{
    std::uint64_t changed = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            bool pixel_changed = false;
            // Stops before the fourth byte, which is no colour.
            for (int c = 0; c < 3; ++c)
                pixel_changed |= std::abs(int(a.row(y)[x * 4 + c]) - int(b.row(y)[x * 4 + c])) > 5;
            // Adds one at most, even when several channels differ.
            changed += pixel_changed;
        }
    return changed;
}

} // namespace

class TestFrameDifference : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void counts_changed_pixels_data();
    void counts_changed_pixels();
    void agrees_with_the_rule_on_random_frames_data();
    void agrees_with_the_rule_on_random_frames();
    void refuses_frames_of_different_sizes();
};

void TestFrameDifference::counts_changed_pixels_data()
{
    // Each change: x, y, channel (0 blue, 1 green, 2 red, 3 padding), value
    // added; "all" rows apply it to every pixel.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("changes");
    QTest::addColumn<bool>("every_pixel");
    QTest::addColumn<int>("row_padding");
    QTest::addColumn<quint64>("expected");

    QTest::newRow("identical") << 33 << 9 << QList<int> {} << false << 0 << quint64(0);
    // At (4, 2) blue goes from 44 to 50. A difference of 6 is the smallest that counts.
    QTest::newRow("blue rises by 6") << 33 << 9 << QList<int> { 4, 2, 0, 6 } << false << 0 << quint64(1);
    QTest::newRow("green falls by 6") << 33 << 9 << QList<int> { 4, 2, 1, -6 } << false << 0 << quint64(1);
    QTest::newRow("red rises by 6") << 33 << 9 << QList<int> { 4, 2, 2, 6 } << false << 0 << quint64(1);
    // A difference of exactly 5 is still within the tolerance, even in all three channels at once.
    QTest::newRow("every channel of every pixel rises by 5")
        << 33 << 9 << QList<int> { 0, 0, 0, 5, 0, 0, 1, 5, 0, 0, 2, 5 } << true << 0 << quint64(0);
    QTest::newRow("every pixel's blue falls by 6")
        << 33 << 9 << QList<int> { 0, 0, 0, -6 } << true << 0 << quint64(33 * 9);
    // Channels are judged one by one: three differences of 3 add up to 9, yet none of them exceeds
    // 5.
    QTest::newRow("one darkens by 3, one brightens by 3")
        << 33 << 9 << QList<int> { 1, 1, 0, -3, 1, 1, 1, -3, 1, 1, 2, -3, 2, 1, 0, 3, 2, 1, 1, 3, 2, 1, 2, 3 } << false
        << 0 << quint64(0);
    QTest::newRow("padding byte differs everywhere")
        << 33 << 9 << QList<int> { 0, 0, 3, 200 } << true << 0 << quint64(0);
    QTest::newRow("two channels of one pixel count once")
        << 33 << 9 << QList<int> { 7, 3, 0, 50, 7, 3, 2, -50 } << false << 0 << quint64(1);
    // Seven pixels are one group of four and three left over; x = 6 is the last of those.
    QTest::newRow("last pixel of a row that is not a multiple of four")
        << 7 << 3 << QList<int> { 6, 2, 2, 9 } << false << 0 << quint64(1);
    // x = 0 lies in the group of four, x = 5 and x = 6 in the rest, so both parts have to add to
    // the same total.
    QTest::newRow("pixels in both parts of a row")
        << 7 << 3 << QList<int> { 0, 0, 1, 8, 5, 0, 0, -8, 6, 1, 2, 7 } << false << 0 << quint64(3);
    QTest::newRow("junk between rows is ignored") << 9 << 4 << QList<int> { 3, 3, 1, 6 } << false << 12 << quint64(1);
}

void TestFrameDifference::counts_changed_pixels()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, changes);
    QFETCH(bool, every_pixel);
    QFETCH(int, row_padding);
    QFETCH(quint64, expected);

    const Frame a = patterned_frame(width, height, row_padding);
    Frame b = a;
    // Four numbers make one change. Changes to the same pixel build on each other, as b is altered
    // in place.
    for (int i = 0; i + 3 < changes.size(); i += 4) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (every_pixel || (x == changes[i] && y == changes[i + 1]))
                    byte_at(b, x, y, changes[i + 2]) = std::uint8_t(byte_at(b, x, y, changes[i + 2]) + changes[i + 3]);
    }
    // The padding of a holds 0x5a and that of b 0xa5, so reading past the width would show up as
    // extra changed pixels.
    if (row_padding)
        for (int y = 0; y < height; ++y)
            std::fill_n(b.pixels.begin() + std::ptrdiff_t(y) * b.bytes_per_line + width * 4, row_padding, 0xa5);

    for (const auto method : all_methods) {
        // Skipped, not failed, as the processor may lack these instructions.
        if (!FrameDifference::supported(method))
            continue;
        QCOMPARE(FrameDifference::count_changed_pixels(a, b, method), expected);
        // The order must not matter. Unsigned saturating subtraction gives 0 one way round, so a
        // method that subtracts only once would miss changes here.
        QCOMPARE(FrameDifference::count_changed_pixels(b, a, method), expected);
    }
}

void TestFrameDifference::agrees_with_the_rule_on_random_frames_data()
{
    // Widths below four, a multiple of eight, and some that leave a rest: 1143 is 142 times 8 and
    // 7 over, 13 is 8 and 5 over.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("1 x 1") << 1 << 1;
    QTest::newRow("3 x 5") << 3 << 5;
    QTest::newRow("64 x 16") << 64 << 16;
    QTest::newRow("1143 x 7") << 1143 << 7;
    QTest::newRow("13 x 2") << 13 << 2;
}

// The seed comes from the size, 3005 for 3 x 5, so a failing row meets the same frames on each
// run.
void TestFrameDifference::agrees_with_the_rule_on_random_frames()
{
    QFETCH(int, width);
    QFETCH(int, height);
    // Values at both ends of the byte range and differences around the
    // tolerance are where saturating arithmetic goes wrong.
    std::mt19937 random(width * 1000 + height);
    // Reaches two past the tolerance of 5 either way, so both verdicts are common.
    std::uniform_int_distribution<int> delta(-7, 7);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 20; ++round) {
        // Only the dimensions are kept; the bytes are overwritten next, the fourth of each pixel
        // included. Every third round uses nothing but 0 and 255.
        Frame a = patterned_frame(width, height);
        for (auto& byte : a.pixels)
            byte = std::uint8_t(round % 3 == 0 ? (value(random) < 128 ? 0 : 255) : value(random));
        // Clamped, not wrapped: 255 plus 7 stays 255, so no small step turns into a huge
        // difference.
        Frame b = a;
        for (auto& byte : b.pixels)
            byte = std::uint8_t(std::clamp(int(byte) + delta(random), 0, 255));
        for (const auto method : all_methods)
            if (FrameDifference::supported(method))
                QCOMPARE(FrameDifference::count_changed_pixels(a, b, method), reference_count(a, b));
    }
}

void TestFrameDifference::refuses_frames_of_different_sizes()
{
    const Frame a = patterned_frame(10, 10);
    // The width is the same, so comparing widths alone would not be enough to refuse it.
    const Frame b = patterned_frame(10, 11);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FrameDifference::count_changed_pixels(a, b));
}

// Works on memory only, so it needs no display.
QTEST_GUILESS_MAIN(TestFrameDifference)
#include "test_frame_difference.moc"
