/*
 * Places an 800 by 600 window, or one too large to fit, on given screen rectangles and compares
 * the resulting top left corner. The screen holding the stored corner comes first, then one the
 * window overlaps, then the first in the list; the window is then pushed inside it.
 */
#include "core/window_placement.h"

#include <QtTest>

// Where a stored window position comes back, on one screen or two side by
// side (the primary listed first, as the window lists them).
class TestWindowPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void place_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<QPoint>("placed");
        const QList<QRect> one = { QRect(0, 0, 1920, 1080) };
        const QList<QRect> two = { QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024) };
        // A screen left of the primary has negative x, and this one starts 56 lower, so its y runs
        // from 56 to 1079.
        const QList<QRect> second_left = { QRect(0, 0, 1920, 1080), QRect(-1280, 56, 1280, 1024) };
        // clang-format off
        QTest::newRow("on the screen") << one << QPoint(100, 100) << QPoint(100, 100);
        QTest::newRow("at the origin") << one << QPoint(0, 0) << QPoint(0, 0);
        // The furthest corner that still fits: 1920 - 800 = 1120 and 1080 - 600 = 480.
        QTest::newRow("past the right and bottom edges") << one << QPoint(1500, 900) << QPoint(1120, 480);
        QTest::newRow("left of and above the screen") << one << QPoint(-300, -20) << QPoint(0, 0);
        QTest::newRow("on the second screen") << two << QPoint(2200, 300) << QPoint(2200, 300);
        // The same sum with the screen's offset: 1920 + 1280 - 800 = 2400 and 1024 - 600 = 424.
        QTest::newRow("on the second screen, past its edges") << two << QPoint(3000, 900) << QPoint(2400, 424);
        QTest::newRow("across the seam, corner on the first") << two << QPoint(1500, 100) << QPoint(1120, 100);
        // y = -100 lies on no screen, but the window reaches down to 499 and so overlaps the
        // second.
        QTest::newRow("corner off every screen, overlapping the second") << two << QPoint(2500, -100) << QPoint(2400, 0);
        QTest::newRow("off every screen") << two << QPoint(5000, 3000) << QPoint(1120, 480);
        // The lowest y that fits is 56 + 1024 - 600 = 480.
        QTest::newRow("second screen left of the primary") << second_left << QPoint(-1000, 500) << QPoint(-1000, 480);
        QTest::newRow("below the second screen's top") << second_left << QPoint(-1000, 20) << QPoint(-1000, 56);
        // clang-format on
    }

    void place()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(QPoint, stored);
        QFETCH(QPoint, placed);
        QCOMPARE(WindowPlacement::place(stored, QSize(800, 600), screens), placed);
    }

    void larger_than_the_screen_keeps_its_top_left_on_it()
    {
        const QList<QRect> screens = { QRect(0, 0, 1024, 768), QRect(1024, 0, 1024, 768) };
        // Fitting the right edge would need x = 1024 + 1024 - 1200 = 848, which is off this
        // screen. The left and top edges win, giving 1024 and 0.
        QCOMPARE(WindowPlacement::place(QPoint(1500, 100), QSize(1200, 900), screens), QPoint(1024, 0));
    }

    void no_screen_leaves_it_as_stored()
    {
        QCOMPARE(WindowPlacement::place(QPoint(-5, 7), QSize(800, 600), {}), QPoint(-5, 7));
    }
};

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "test_window_placement.moc"
