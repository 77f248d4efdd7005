#include "utils/frame_difference.h"
#include "utils/moving_cells.h"

#include <QtTest>

#include <cstdlib>
#include <random>

namespace {

using Time = MovingCells::Time;

// 8 x 4 cells of 32 x 32 pixels.
const QSize grid_frame(256, 128);

// Every cell in moving changes at each check, 0.1 s apart, for 3 s.
void feed_moving(MovingCells& cells, const QList<int>& moving)
{
    std::vector<std::uint32_t> changed(cells.cell_count(), 0);
    for (int cell : moving)
        changed[std::size_t(cell)] = 7;
    for (int check = 1; check <= 30; ++check)
        cells.add_check(Time((check - 1) / 10.0), Time(check / 10.0), changed);
}

} // namespace

class TestMovingCells : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The checks of one cell in a corner, one character each, 0.1 s apart:
    // 'x' found it changed, '.' did not; '|' is a second with no check (a
    // still screen, of which the X server reports nothing), '<' sets the
    // clock 10 s back (a spliced recording). ignored reads '1' after each
    // check that leaves the cell ignored.
    void one_cell_data()
    {
        QTest::addColumn<QString>("checks");
        QTest::addColumn<QString>("ignored");

        const auto times = [](const char* text, int count) { return QString(text).repeated(count); };
        QTest::newRow("a camera is found in 2.6 s") << times("x", 40) << times(".", 25) + times("1", 15);
        QTest::newRow("and counts again once still for 2 s")
            << times("x", 30) + times(".", 25) << times(".", 25) + times("1", 24) + times(".", 6);
        QTest::newRow("a camera still for a moment stays ignored")
            << times("x", 30) + times(".", 15) + times("x", 10) << times(".", 25) + times("1", 30);
        QTest::newRow("a crossfade of 1 s") << times(".", 10) + times("x", 10) + times(".", 20) << times(".", 40);
        QTest::newRow("a transition of 2.5 s") << times("x", 25) + times(".", 10) << times(".", 35);
        QTest::newRow("nine checks in ten") << times("xxxxxxxxx.", 5) << times(".", 27) + times("1", 23);
        QTest::newRow("four checks in five") << times("xxxx.", 12) << times(".", 60);
        // The first check after the quiet found a change somewhere in the
        // five seconds before: it counts for half a second, not five.
        QTest::newRow("a transition of 2.1 s after a quiet")
            << "." + times("|", 5) + times("x", 21) + times(".", 3) << "." + times("|", 5) + times(".", 24);
        QTest::newRow("a camera after a quiet")
            << "." + times("|", 5) + times("x", 22) << "." + times("|", 5) + times(".", 21) + "1";
        QTest::newRow("the clock set back forgets")
            << times("x", 30) + "<" + times("x", 5) << times(".", 25) + times("1", 5) + "<" + times(".", 5);
    }

    void one_cell()
    {
        QFETCH(QString, checks);
        QFETCH(QString, ignored);

        MovingCells cells(grid_frame);
        std::vector<std::uint32_t> changed(cells.cell_count(), 0);
        // In tenths of a second, so that the times that matter are exact.
        int tenths = 0;
        int last_check = 0;
        QString seen;
        for (const QChar step : checks) {
            if (step == QLatin1Char('|')) {
                tenths += 10;
            } else if (step == QLatin1Char('<')) {
                tenths -= 100;
            } else {
                ++tenths;
                changed[0] = step == QLatin1Char('x') ? 7 : 0;
                cells.add_check(Time(last_check / 10.0), Time(tenths / 10.0), changed);
                last_check = tenths;
                QCOMPARE(cells.moving(0), cells.ignored(0));
                seen.append(cells.ignored(0) ? QLatin1Char('1') : QLatin1Char('.'));
                continue;
            }
            seen.append(step);
        }
        QCOMPARE(seen, ignored);
    }

    // The cells around a moving one go with it; more than half of the
    // watched pixels moving is no camera, and nothing is ignored then.
    void most_of_the_area_is_no_camera_data()
    {
        QTest::addColumn<QRect>("ignore_area");
        QTest::addColumn<QList<int>>("moving");
        QTest::addColumn<QList<int>>("ignored");

        QTest::newRow("a camera in a corner") << QRect() << QList<int> { 0 } << QList<int> { 0, 1, 8, 9 };
        QTest::newRow("one in the middle")
            << QRect() << QList<int> { 11 } << QList<int> { 2, 3, 4, 10, 11, 12, 18, 19, 20 };
        // Three by three, four by four with the cells around: half.
        QTest::newRow("half of the area") << QRect() << QList<int> { 0, 1, 2, 8, 9, 10, 16, 17, 18 }
                                          << QList<int> { 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27 };
        QTest::newRow("more than half") << QRect() << QList<int> { 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19 }
                                        << QList<int> {};
        // The right half is an ignore area: a quarter of what is left...
        QTest::newRow("beside an ignore area")
            << QRect(128, 0, 128, 128) << QList<int> { 0 } << QList<int> { 0, 1, 8, 9 };
        // ...and nine of its sixteen cells are more than half.
        QTest::newRow("more than half of what is watched")
            << QRect(128, 0, 128, 128) << QList<int> { 0, 1, 8, 9 } << QList<int> {};
    }

    void most_of_the_area_is_no_camera()
    {
        QFETCH(QRect, ignore_area);
        QFETCH(QList<int>, moving);
        QFETCH(QList<int>, ignored);

        MovingCells cells(grid_frame, ignore_area.isNull() ? std::vector<QRect>() : std::vector<QRect> { ignore_area });
        feed_moving(cells, moving);
        std::uint64_t pixels = 0;
        for (std::size_t cell = 0; cell < cells.cell_count(); ++cell) {
            QCOMPARE(cells.moving(cell), moving.contains(int(cell)));
            QCOMPARE(cells.ignored(cell), ignored.contains(int(cell)));
            if (cells.ignored(cell) && !cells.cell_rect(cell).intersects(ignore_area))
                pixels += 32 * 32;
        }
        QCOMPARE(cells.ignored_pixels(), pixels);
        // The far corner changed by 3 pixels besides.
        std::vector<std::uint32_t> changed(cells.cell_count(), 0);
        for (int cell : moving)
            changed[std::size_t(cell)] = 7;
        changed.back() = 3;
        QCOMPARE(cells.counted(changed), std::uint64_t(ignored.isEmpty() ? 7 * moving.size() + 3 : 3));
    }

    // Runs of ignored cells in a row are one rectangle, for the filter of
    // repeats; cells at the edges are as wide as the frame leaves them.
    void ignored_rects_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QList<int>>("moving");
        QTest::addColumn<QList<QRect>>("rects");

        QTest::newRow("nothing moves") << grid_frame << QList<int> {} << QList<QRect> {};
        QTest::newRow("three rows of three")
            << grid_frame << QList<int> { 9 }
            << QList<QRect> { QRect(0, 0, 96, 32), QRect(0, 32, 96, 32), QRect(0, 64, 96, 32) };
        QTest::newRow("two apart in a row") << grid_frame << QList<int> { 24, 28 }
                                            << QList<QRect> { QRect(0, 64, 64, 32), QRect(96, 64, 96, 32),
                                                   QRect(0, 96, 64, 32), QRect(96, 96, 96, 32) };
        // 100 x 60: the last column 4 pixels wide, the last row 28 high.
        QTest::newRow("at the edges of a frame that does not divide")
            << QSize(100, 60) << QList<int> { 3 } << QList<QRect> { QRect(64, 0, 36, 32), QRect(64, 32, 36, 28) };
    }

    void ignored_rects()
    {
        QFETCH(QSize, frame);
        QFETCH(QList<int>, moving);
        QFETCH(QList<QRect>, rects);

        MovingCells cells(frame);
        feed_moving(cells, moving);
        QCOMPARE(cells.ignored_rects(), std::vector<QRect>(rects.begin(), rects.end()));
    }

    // The pixels of a cell that lie in ignore areas, overlapping ones
    // counted once, are not the cell's to ignore.
    void ignore_areas_come_off_each_cell()
    {
        // 100 x 40: 4 x 2 cells; the areas cover 90..99 x 30..39 together.
        MovingCells cells(QSize(100, 40), { QRect(90, 30, 20, 20), QRect(95, 35, 10, 10) });
        QCOMPARE(cells.columns(), 4);
        QCOMPARE(cells.rows(), 2);
        QCOMPARE(cells.cell_rect(7), QRect(96, 32, 4, 8));
        feed_moving(cells, { 3 });
        // Cells 2, 3, 6 and 7: 1024 - 12, 128 - 8, 256 - 48 and none.
        QCOMPARE(cells.ignored_pixels(), std::uint64_t(1012 + 120 + 208));
        QVERIFY(cells.ignored(7));
        QVERIFY(!cells.ignored(1));
    }

    // The counts the cells are fed: each cell's changed pixels, by every
    // method the processor has, in a frame that does not divide into
    // cells and has padding after each row; cells of 10 pixels end inside
    // the vectors.
    void counts_of_each_cell()
    {
        Frame a;
        a.width = 101;
        a.height = 70;
        a.bytes_per_line = a.width * 4 + 12;
        a.pixels.assign(std::size_t(a.bytes_per_line) * std::size_t(a.height), 100);
        Frame b = a;
        std::mt19937 random(3);
        for (std::uint8_t& byte : b.pixels)
            byte = std::uint8_t(100 + int(random() % 15) - 7);
        for (const int side : { MovingCells::cell_side, 10 }) {
            const int columns = (a.width + side - 1) / side;
            std::vector<std::uint32_t> expected(std::size_t(columns * ((a.height + side - 1) / side)), 0);
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    const std::uint8_t* p = a.row(y) + x * 4;
                    const std::uint8_t* q = b.row(y) + x * 4;
                    bool changed = false;
                    for (int channel = 0; channel < 3; ++channel)
                        changed = changed
                            || std::abs(int(p[channel]) - int(q[channel])) > FrameDifference::channel_tolerance;
                    expected[std::size_t(y / side * columns + x / side)] += changed;
                }
            for (const auto method : { FrameDifference::Method::best, FrameDifference::Method::portable,
                     FrameDifference::Method::sse2, FrameDifference::Method::avx2 }) {
                if (!FrameDifference::supported(method))
                    continue;
                std::vector<std::uint32_t> counts { 1, 2, 3 };
                FrameDifference::count_changed_pixels_per_cell(a, b, side, counts, method);
                QCOMPARE(counts, expected);
            }
        }
        std::vector<std::uint32_t> counts;
        b.width = 100;
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument, FrameDifference::count_changed_pixels_per_cell(a, b, 32, counts));
    }
};

QTEST_GUILESS_MAIN(TestMovingCells)
#include "test_moving_cells.moc"
