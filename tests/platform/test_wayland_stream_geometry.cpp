/*
 * Checks StreamGeometry's two conversions with plain rectangles, so no compositor or portal has to
 * run. Qt Test calls each _data method first and then runs the test of the same name once per row,
 * which builds a new StreamGeometry from that row's output and stream size. Rows share no state
 * and can be added or reordered freely. The directions round differently, so converting an area to
 * stream pixels and back may enlarge it.
 */
#include "platform/wayland/stream_geometry.h"

#include <QtTest>

#include <optional>

// Lets QVariant carry the optional, which addColumn and QFETCH need; it has to stand at global
// scope, ahead of their use.
Q_DECLARE_METATYPE(std::optional<QRect>)

// Logical areas onto a screen cast's pixels and back: the output's place on
// the desktop and its scale, fractional ones included.
class TestWaylandStreamGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void areas_map_onto_stream_pixels_data()
    {
        QTest::addColumn<QRect>("output");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QRect>("area");
        // Each row has to stream exactly this type, hence the explicit std::optional around the
        // expected rectangles.
        QTest::addColumn<std::optional<QRect>>("expected");
        const QRect full_hd(0, 0, 1920, 1080);
        QTest::newRow("unscaled") << full_hd << QSize(1920, 1080) << QRect(100, 50, 300, 200)
                                  << std::optional<QRect>(QRect(100, 50, 300, 200));
        QTest::newRow("the whole output") << full_hd << QSize(1920, 1080) << full_hd
                                          << std::optional<QRect>(full_hd);
        QTest::newRow("scale 2") << QRect(0, 0, 960, 540) << QSize(1920, 1080) << QRect(100, 50, 300, 200)
                                 << std::optional<QRect>(QRect(200, 100, 600, 400));
        // Edges are scaled, not the size: 1.5 * 101 = 151.5 and 1.5 * 301 = 451.5 both round up.
        QTest::newRow("scale 1.5, odd edges") << QRect(0, 0, 1280, 720) << QSize(1920, 1080) << QRect(101, 1, 200, 2)
                                              << std::optional<QRect>(QRect(152, 2, 300, 3));
        // The output's origin comes off before scaling: 2000 - 1920 = 80.
        QTest::newRow("an output right of another")
            << QRect(1920, 0, 1280, 1024) << QSize(1280, 1024) << QRect(2000, 10, 100, 100)
            << std::optional<QRect>(QRect(80, 10, 100, 100));
        // One pixel too wide: 1900 + 21 = 1921, past 1920. The result is no area at all, not one
        // clipped to the output.
        QTest::newRow("past the right edge") << full_hd << QSize(1920, 1080) << QRect(1900, 0, 21, 10)
                                             << std::optional<QRect>();
        QTest::newRow("left of the output") << QRect(1920, 0, 1280, 1024) << QSize(1280, 1024)
                                            << QRect(1900, 0, 100, 10) << std::optional<QRect>();
        QTest::newRow("empty") << full_hd << QSize(1920, 1080) << QRect(10, 10, 0, 5) << std::optional<QRect>();
    }

    void areas_map_onto_stream_pixels()
    {
        QFETCH(QRect, output);
        QFETCH(QSize, pixels);
        QFETCH(QRect, area);
        QFETCH(std::optional<QRect>, expected);
        QCOMPARE(StreamGeometry(output, pixels).to_pixels(area), expected);
    }

    // Damage in stream pixels comes back as the logical pixels it touches,
    // so that a change of one stream pixel is never lost to rounding.
    void stream_pixels_map_back_outwards_data()
    {
        QTest::addColumn<QRect>("output");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QRect>("damage");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("unscaled") << QRect(0, 0, 1920, 1080) << QSize(1920, 1080) << QRect(10, 20, 30, 40)
                                  << QRect(10, 20, 30, 40);
        // Stream pixel 3 spans 1.5 to 2 in logical units; rounding outwards gives 1 to 2, so the
        // width stays 1 and not 0.
        QTest::newRow("scale 2, one pixel") << QRect(0, 0, 960, 540) << QSize(1920, 1080) << QRect(3, 3, 1, 1)
                                            << QRect(1, 1, 1, 1);
        QTest::newRow("scale 2, aligned") << QRect(0, 0, 960, 540) << QSize(1920, 1080) << QRect(200, 100, 600, 400)
                                          << QRect(100, 50, 300, 200);
        // The left edge 152 / 1.5 = 101.33 rounds down to 101 and the right edge 452 / 1.5 =
        // 301.33 up to 302, so the width is 201, one more than the area that maps onto these
        // pixels.
        QTest::newRow("scale 1.5") << QRect(0, 0, 1280, 720) << QSize(1920, 1080) << QRect(152, 2, 300, 3)
                                   << QRect(101, 1, 201, 3);
        QTest::newRow("an output right of another")
            << QRect(1920, 0, 1280, 1024) << QSize(1280, 1024) << QRect(0, 0, 10, 10) << QRect(1920, 0, 10, 10);
    }

    void stream_pixels_map_back_outwards()
    {
        QFETCH(QRect, output);
        QFETCH(QSize, pixels);
        QFETCH(QRect, damage);
        QFETCH(QRect, expected);
        QCOMPARE(StreamGeometry(output, pixels).to_logical(damage), expected);
    }
};

QTEST_GUILESS_MAIN(TestWaylandStreamGeometry)

#include "test_wayland_stream_geometry.moc"
