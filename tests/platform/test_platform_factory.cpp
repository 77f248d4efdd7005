#include "platform/compositor_detector.h"
#include "platform/keyboard_listener.h"
#include "platform/platform_factory.h"
#include "platform/screen_grabber.h"
#include "platform/x11/x11_screen_grabber.h"
#include "support/backdrop.h"

#include <QProcess>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const child_flag = "--grab-scaled";

// The child, under the scale factor its parent set: the factory's grabber and
// a grabber of plain root-window pixels take the same area text. Prints what
// it found, and the screens the factory's grabber reports.
int grab_scaled(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    const QRect area(101, 81, 200, 150);
    Frame scaled;
    Frame direct;
    const std::unique_ptr<ScreenGrabber> grabber = PlatformFactory::create_screen_grabber();
    grabber->grab(area, scaled);
    X11ScreenGrabber(QPoint(0, 0), 1.0).grab(area, direct);
    std::printf("ratio %.2f size %dx%d %s", ratio, scaled.width, scaled.height,
        scaled.width == direct.width && scaled.height == direct.height && scaled.pixels == direct.pixels ? "same"
                                                                                                         : "differ");
    for (const QRect& screen : grabber->screens())
        std::printf(" screen %d,%d %dx%d", screen.x(), screen.y(), screen.width(), screen.height());
    std::printf("\n");
    return 0;
}

} // namespace

class TestPlatformFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The area text is in device pixels whatever scale factor Qt runs at,
    // odd edges included, and so are the screens an area is checked against.
    void grabber_takes_device_pixels_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << "1"
                           << "ratio 1.00 size 200x150 same screen 0,0 1920x1080";
        QTest::newRow("1.5") << "1.5"
                             << "ratio 1.50 size 200x150 same screen 0,0 1920x1080";
        QTest::newRow("2") << "2"
                           << "ratio 2.00 size 200x150 same screen 0,0 1920x1080";
    }

    void grabber_takes_device_pixels()
    {
        QFETCH(QString, scale);
        QFETCH(QString, expected);
        QImage picture(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"));
        QVERIFY(!picture.isNull());
        Backdrop backdrop(QColor(40, 160, 90), picture, QPoint(0, 0));
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        QTest::qWait(200);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(child_flag) });
        QVERIFY(child.waitForFinished(15000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
    }

    // What the window is told about the desktop: the unit of area text and,
    // where no program can hear keys, what the user does instead.
    void each_desktop_has_its_areas_and_keys_data()
    {
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("logical");
        QTest::addColumn<QString>("advice");
        QTest::newRow("x11") << QByteArray("x11") << false << QString();
        QTest::newRow("wayland") << QByteArray("wayland") << true
                                 << "On Wayland, bind a key to `tarnwick --single-shot` in your desktop's keyboard "
                                    "settings.";
        QTest::newRow("unknown") << QByteArray("bogus") << false << QString();
    }

    void each_desktop_has_its_areas_and_keys()
    {
        QFETCH(QByteArray, platform);
        QFETCH(bool, logical);
        QFETCH(QString, advice);
        qputenv("TARNWICK_PLATFORM", platform);
        const AreaSpace space = PlatformFactory::area_space();
        const std::unique_ptr<KeyboardListener> listener = PlatformFactory::create_keyboard_listener();
        qunsetenv("TARNWICK_PLATFORM");
        QCOMPARE(space == AreaSpace::logical_pixels, logical);
        QCOMPARE(listener->advice_instead(), advice);
    }

    void overlays_paint_the_screen_where_the_desktop_blends_nothing_data()
    {
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<bool>("compositing");
        // GNOME Shell shows a full-screen window's see-through parts as
        // black; sway blends the window it floats over the whole output.
        QTest::newRow("gnome") << QByteArray("wayland") << QByteArray("GNOME") << false;
        QTest::newRow("ubuntu's gnome") << QByteArray("wayland") << QByteArray("ubuntu:GNOME") << false;
        QTest::newRow("sway") << QByteArray("wayland") << QByteArray("sway") << true;
        QTest::newRow("kde") << QByteArray("wayland") << QByteArray("KDE") << true;
    }

    void overlays_paint_the_screen_where_the_desktop_blends_nothing()
    {
        QFETCH(QByteArray, platform);
        QFETCH(QByteArray, desktop);
        QFETCH(bool, compositing);
        const QByteArray previous = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("TARNWICK_PLATFORM", platform);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        // Made, not used: nothing here asks the portal.
        const std::unique_ptr<CompositorDetector> detector = PlatformFactory::create_compositor_detector();
        qunsetenv("TARNWICK_PLATFORM");
        qputenv("XDG_CURRENT_DESKTOP", previous);
        QCOMPARE(detector->is_compositing(), compositing);
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], child_flag) == 0)
        return grab_scaled(1, argv);
    QApplication application(argc, argv);
    TestPlatformFactory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_platform_factory.moc"
