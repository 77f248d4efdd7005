#include "core/area_check.h"
#include "core/engine_slot.h"
#include "platform/platform_factory.h"
#include "support/x_server_process.h"

#include <QtTest>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

std::vector<QRect> sorted(std::vector<QRect> rects)
{
    std::sort(rects.begin(), rects.end(),
        [](const QRect& a, const QRect& b) { return std::pair(a.x(), a.y()) < std::pair(b.x(), b.y()); });
    return rects;
}

} // namespace

// A monitor plugged in while the program runs: the screens that areas are
// checked against, "Fit to Screen" and the grabs of engines made before it
// take the grown desktop, on an X server of the test's own whose root window
// RandR grows as a desktop does for a new monitor.
class TestX11ScreenChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void a_grown_desktop_is_seen_at_once_data();
    void a_grown_desktop_is_seen_at_once();

private:
    QByteArray _own_display;
};

void TestX11ScreenChanges::initTestCase()
{
    _own_display = qgetenv("DISPLAY");
    qputenv("TARNWICK_PLATFORM", "x11");
}

void TestX11ScreenChanges::cleanupTestCase()
{
    qputenv("DISPLAY", _own_display);
}

void TestX11ScreenChanges::a_grown_desktop_is_seen_at_once_data()
{
    // xrandr arguments for the monitors of the desktop shrunk to 1920 x 1080,
    // and for growing it.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("plug_in");
    QTest::addColumn<std::vector<QRect>>("screens");
    QTest::addColumn<QString>("fitted");

    QTest::newRow("a monitor beside the first")
        << QStringList { "--setmonitor", "left", "1920/508x1080/286+0+0", "none" }
        << QStringList { "--fb", "2880x1080", "--setmonitor", "right", "960/254x1080/286+1920+0", "none" }
        << std::vector<QRect> { QRect(0, 0, 1920, 1080), QRect(1920, 0, 960, 1080) } << "1920,100,2880,900";
    // No monitor at all, as RandR reports none once the output is off: the
    // root window alone is the screen.
    QTest::newRow("the root window alone") << QStringList() << QStringList { "--fb", "2880x1080" }
                                           << std::vector<QRect> { QRect(0, 0, 2880, 1080) } << "1800,100,2880,900";
}

void TestX11ScreenChanges::a_grown_desktop_is_seen_at_once()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, plug_in);
    QFETCH(std::vector<QRect>, screens);
    QFETCH(QString, fitted);

    // Xvfb grows its root window up to the size it started with. Kept as
    // xrandr leaves it, rather than reset as each xrandr leaves.
    XServerProcess server;
    QVERIFY(server.start({ QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("2880x1080x24"),
        QStringLiteral("-noreset") }));
    QVERIFY(server.run(QStringLiteral("xrandr"),
        { QStringLiteral("--output"), QStringLiteral("screen"), QStringLiteral("--off"), QStringLiteral("--fb"),
            QStringLiteral("1920x1080") }));
    if (!before.isEmpty())
        QVERIFY(server.run(QStringLiteral("xrandr"), before));
    qputenv("DISPLAY", server.display_name());

    // The window's slot, asked about the screens once before, and an engine's
    // grabber, both made on the smaller desktop.
    PlatformFactory::Capture capture = PlatformFactory::create_capture();
    EngineSlot slot(capture.create_screen_grabber, capture.create_change_source);
    const std::unique_ptr<ScreenGrabber> grabber = capture.create_screen_grabber();
    const QString on_new_part = QStringLiteral("2000,100,2800,900");
    QCOMPARE(AreaCheck(slot.screens()).problem(on_new_part),
        std::optional<QString>(QStringLiteral("Reaches past the screen (1920 \u00d7 1080)")));

    QVERIFY(server.run(QStringLiteral("xrandr"), plug_in));
    QVERIFY(server.run(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#123456") }));

    QCOMPARE(sorted(slot.screens()), screens);
    const AreaCheck check(slot.screens());
    QCOMPARE(check.problem(on_new_part), std::optional<QString>());
    const QString across = QStringLiteral("1800,100,3000,900");
    QCOMPARE(
        check.problem(across), std::optional<QString>(QStringLiteral("Reaches past the screen (2880 \u00d7 1080)")));
    QCOMPARE(check.fitted(across), std::optional<QString>(fitted));

    Frame frame;
    QString failure;
    try {
        grabber->grab(QRect(2000, 100, 800, 800), frame);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    QCOMPARE(failure, QString());
    QCOMPARE(QSize(frame.width, frame.height), QSize(800, 800));
    const std::uint8_t* corner = frame.row(799) + 799 * 4;
    QCOMPARE(QColor(corner[2], corner[1], corner[0]), QColor(0x12, 0x34, 0x56));
}

QTEST_GUILESS_MAIN(TestX11ScreenChanges)
#include "test_x11_screen_changes.moc"
