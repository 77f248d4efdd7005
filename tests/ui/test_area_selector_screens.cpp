#include "core/application_core.h"
#include "platform/platform_factory.h"
#include "platform/screen_grabber.h"
#include "support/backdrop.h"
#include "support/pointer_sender.h"
#include "support/test_platform.h"
#include "support/x_server_process.h"
#include "ui/area_selector.h"
#include "ui/screen_overlay.h"
#include "utils/settings_manager.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

const char* const child_flag = "--select-in-child";
const QColor backdrop_colour(200, 150, 100);

QImage load_picture()
{
    return QImage(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")).convertToFormat(QImage::Format_RGB32);
}

QImage grab_root(ScreenGrabber& grabber, const QRect& area)
{
    Frame frame;
    grabber.grab(area, frame);
    QImage image
        = QImage(frame.pixels.data(), frame.width, frame.height, frame.bytes_per_line, QImage::Format_RGB32).copy();
    // The fourth byte is padding, which the server may leave at 0.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] |= 0xff000000u;
    }
    return image;
}

// Pixels alone: QImage's == also compares colour spaces, which a PNG file
// carries and a grab does not.
bool same_pixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff))
                return false;
    return true;
}

// Black at alpha 100 over a colour.
bool dimmed_from(QRgb seen, QRgb colour)
{
    const auto dim = [](int channel) { return channel * (255 - 100) / 255; };
    return std::abs(qRed(seen) - dim(qRed(colour))) <= 2 && std::abs(qGreen(seen) - dim(qGreen(colour))) <= 2
        && std::abs(qBlue(seen) - dim(qBlue(colour))) <= 2;
}

int fail(const char* why)
{
    std::printf("%s\n", why);
    std::fflush(stdout);
    return 1;
}

// The child, on the display and at the scale its parent chose. Its arguments
// after the flag: the folder for the screenshot, the picture's top-left corner
// in device pixels of the root window, and what the pointer does there:
// "drag x1 y1 x2 y2" or "escape x y". It shows the picture on every screen
// it touches, opens the overlays as "Set" does, lets xdotool do the user's
// part and takes a single shot of the area drawn. Prints the screens Qt sees,
// then the area and the file saved, or "cancelled".
int select_in_child(int argc, char* argv[])
{
    if (argc < 8)
        return fail("usage: --select-in-child folder x y drag|escape x1 y1 [x2 y2]");
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const QPoint picture_at(std::atoi(argv[3]), std::atoi(argv[4]));
    const bool drag = std::strcmp(argv[5], "drag") == 0;
    const QPoint first(std::atoi(argv[6]), std::atoi(argv[7]));
    const QPoint second = drag && argc >= 10 ? QPoint(std::atoi(argv[8]), std::atoi(argv[9])) : first;

    std::printf("screens %lld\n", static_cast<long long>(QGuiApplication::screens().size()));
    const QImage picture = load_picture();
    std::vector<std::unique_ptr<Backdrop>> backdrops;
    for (QScreen* screen : QGuiApplication::screens()) {
        backdrops.push_back(
            std::make_unique<Backdrop>(backdrop_colour, picture, picture_at - screen->geometry().topLeft(), screen));
        backdrops.back()->show();
    }
    const QRect picture_area(picture_at, picture.size());
    const std::unique_ptr<ScreenGrabber> grabber = PlatformFactory::create_screen_grabber();
    if (!QTest::qWaitFor([&] { return same_pixels(grab_root(*grabber, picture_area), picture); }, 10000))
        return fail("the picture is not on the screen pixel for pixel");

    QTemporaryDir settings;
    SettingsManager store(settings.filePath(QStringLiteral("settings.json")));
    ApplicationCore core(store, TestPlatform::desktop());
    QPointer<AreaSelector> selector = new AreaSelector(core.compositor_detector());
    // Gone by itself once it gave its result; not so when the child gives up.
    const auto done = qScopeGuard([&] { delete selector.data(); });
    std::optional<QString> area;
    bool cancelled = false;
    QObject::connect(selector, &AreaSelector::area_selected, &application,
        [&](int x1, int y1, int x2, int y2) { area = QStringLiteral("%1,%2,%3,%4").arg(x1).arg(y1).arg(x2).arg(y2); });
    QObject::connect(selector, &AreaSelector::selection_cancelled, &application, [&] { cancelled = true; });
    selector->show_over_screens();
    for (ScreenOverlay* overlay : selector->overlays())
        if (!QTest::qWaitForWindowExposed(overlay))
            return fail("an overlay was not shown");
    if (selector->overlays().size() != QGuiApplication::screens().size())
        return fail("not one overlay a screen");
    // Every screen is dimmed, each with its own part of the desktop.
    const QPoint probe = picture_area.center();
    if (!QTest::qWaitFor(
            [&] {
                return dimmed_from(
                    grab_root(*grabber, QRect(probe, QSize(1, 1))).pixel(0, 0), picture.pixel(probe - picture_at));
            },
            10000))
        return fail("the picture is not dimmed under the overlay");

    if (drag) {
        if (!PointerSender::drag(first, second))
            return fail("xdotool failed");
    } else {
        if (!PointerSender::move(first))
            return fail("xdotool failed");
        // The keyboard follows the pointer onto its screen.
        if (!QTest::qWaitFor([&] {
                const ScreenOverlay* under = selector->pointer_overlay();
                return under && under->device_geometry().contains(first) && under->isActiveWindow();
            }))
            return fail("the overlay under the pointer did not take the keyboard");
        // The hint moves along to the pointer's screen.
        for (const ScreenOverlay* overlay : selector->overlays())
            if (overlay->hint_rect().isEmpty() == (overlay == selector->pointer_overlay()))
                return fail("the hint is not on the pointer's screen alone");
        if (QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Escape") }) != 0)
            return fail("xdotool failed");
    }
    if (!QTest::qWaitFor([&] { return area || cancelled; }, 10000))
        return fail("no result");
    if (cancelled) {
        std::printf("cancelled\n");
        return QTest::qWaitFor([&] { return !selector; }) ? 0 : fail("the overlays stayed");
    }
    // The overlays must be off the screen before the grab.
    if (!QTest::qWaitFor([&] { return !selector && same_pixels(grab_root(*grabber, picture_area), picture); }, 10000))
        return fail("the overlays stayed on the screen");
    const std::optional<QString> path = core.capture().single_shot(folder, *area);
    std::printf("area %s file %s\n", qPrintable(*area), path ? qPrintable(*path) : "none");
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestAreaSelectorScreens : public QObject
{
    Q_OBJECT

private:
    QImage _picture;
    std::unique_ptr<XServerProcess> _two_monitors;
    QString _two_monitors_problem;
    QTemporaryDir _log_dir;

    // Runs the child on display with the given environment and returns what it printed.
    QString run_child(const QByteArray& display, const QMap<QString, QString>& environment_changes,
        const QString& folder, const QStringList& arguments)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
        environment.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        for (auto it = environment_changes.begin(); it != environment_changes.end(); ++it)
            environment.insert(it.key(), it.value());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            QStringList { QString::fromLatin1(child_flag), folder } + arguments);
        if (!child.waitForFinished(60000))
            child.kill();
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    }

    // The child's arguments for a picture at picture_at and a drag from its
    // first pixel to its last, or back.
    QStringList child_arguments(const QPoint& picture_at, bool backward) const
    {
        QPoint from = picture_at;
        QPoint to = picture_at + QPoint(_picture.width() - 1, _picture.height() - 1);
        if (backward)
            std::swap(from, to);
        return { QString::number(picture_at.x()), QString::number(picture_at.y()), QStringLiteral("drag"),
            QString::number(from.x()), QString::number(from.y()), QString::number(to.x()), QString::number(to.y()) };
    }

    // The area text of the picture at picture_at.
    QString area_text(const QPoint& picture_at) const
    {
        return QStringLiteral("%1,%2,%3,%4")
            .arg(picture_at.x())
            .arg(picture_at.y())
            .arg(picture_at.x() + _picture.width())
            .arg(picture_at.y() + _picture.height());
    }

    // What the child says of its result, without what the capture logs.
    static QStringList result_lines(const QString& output)
    {
        QStringList lines;
        for (const QString& line : output.split('\n'))
            if (line.startsWith(QLatin1String("screens ")) || line.startsWith(QLatin1String("area "))
                || line == QLatin1String("cancelled") || line.startsWith(QLatin1String("the ")))
                lines.append(line);
        return lines;
    }

    // The child's screenshot must be the picture, pixel for pixel.
    void check_screenshot(const QString& output, const QString& area, int screens)
    {
        const QStringList lines = result_lines(output);
        QCOMPARE(lines.value(0), QStringLiteral("screens %1").arg(screens));
        const QString last = lines.value(1);
        QVERIFY2(last.startsWith(QStringLiteral("area %1 file ").arg(area)), qPrintable(output));
        QImage saved(last.section(' ', 3));
        QVERIFY2(!saved.isNull(), qPrintable(output));
        saved = saved.convertToFormat(QImage::Format_RGB32);
        QCOMPARE(saved.size(), _picture.size());
        QVERIFY(same_pixels(saved, _picture));
    }

    // An Xorg server with two monitors side by side on one X screen, started
    // once; null with the reason in _two_monitors_problem when it cannot run.
    XServerProcess* two_monitors()
    {
        if (_two_monitors || !_two_monitors_problem.isEmpty())
            return _two_monitors.get();
        auto server = std::make_unique<XServerProcess>();
        QString error;
        if (!server->start_xorg(QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/xorg_two_outputs.conf"),
                _log_dir.filePath(QStringLiteral("xorg.log")), &error)) {
            _two_monitors_problem = error;
            return nullptr;
        }
        // The dummy driver has one output, showing the whole desktop: two
        // RandR monitors divide it, each a screen to Qt.
        const QString xrandr = QStringLiteral("xrandr");
        if (!server->run(xrandr, { "--setmonitor", "left", "1920/508x1080/286+0+0", "DUMMY0" })
            || !server->run(xrandr, { "--setmonitor", "right", "1920/508x1080/286+1920+0", "none" })) {
            _two_monitors_problem = QStringLiteral("xrandr could not make two monitors");
            return nullptr;
        }
        _two_monitors = std::move(server);
        return _two_monitors.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _picture = load_picture();
        QVERIFY(!_picture.isNull());
    }

    void cleanupTestCase() { _two_monitors.reset(); }

    // A drag exactly over a picture gives the area of its device pixels and a
    // screenshot of exactly the picture, at fractional scales too, where the
    // picture's edges fall between logical pixels.
    void drag_over_a_picture_at_a_scale_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QPoint>("picture_at");
        QTest::addColumn<bool>("backward");
        QTest::newRow("scale 1") << "1" << QPoint(600, 300) << false;
        QTest::newRow("scale 1.5") << "1.5" << QPoint(600, 300) << false;
        QTest::newRow("scale 1.5, up and left") << "1.5" << QPoint(600, 300) << true;
        // Edges a third of a logical pixel past a whole one.
        QTest::newRow("scale 1.5, edges between logical pixels") << "1.5" << QPoint(601, 301) << false;
        QTest::newRow("scale 1.5, up and left, edges between logical pixels") << "1.5" << QPoint(602, 302) << true;
        QTest::newRow("scale 2") << "2" << QPoint(600, 300) << false;
        QTest::newRow("scale 2, odd edges") << "2" << QPoint(601, 301) << false;
    }

    void drag_over_a_picture_at_a_scale()
    {
        QFETCH(QString, scale);
        QFETCH(QPoint, picture_at);
        QFETCH(bool, backward);
        QTemporaryDir folder;
        const QString output = run_child(qgetenv("DISPLAY"), { { QStringLiteral("QT_SCALE_FACTOR"), scale } },
            folder.path(), child_arguments(picture_at, backward));
        check_screenshot(output, area_text(picture_at), 1);
    }

    // On two monitors of one X screen: drags on the second and across the
    // seam, at one scale for both and at different scales.
    void drag_on_two_monitors_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QPoint>("picture_at");
        QTest::addColumn<bool>("backward");
        const QPoint second(2220, 200);
        const QPoint seam(1320, 150);
        QTest::newRow("on the second monitor") << "QT_SCALE_FACTOR"
                                               << "1" << second << false;
        QTest::newRow("across the seam") << "QT_SCALE_FACTOR"
                                         << "1" << seam << false;
        QTest::newRow("across the seam, from the second monitor") << "QT_SCALE_FACTOR"
                                                                  << "1" << seam << true;
        QTest::newRow("on the second monitor at scale 2") << "QT_SCALE_FACTOR"
                                                          << "2" << second << false;
        QTest::newRow("across the seam at scale 1.5") << "QT_SCALE_FACTOR"
                                                      << "1.5" << seam << false;
        QTest::newRow("across the seam, scales 1 and 2") << "QT_SCREEN_SCALE_FACTORS"
                                                         << "left=1;right=2" << seam << false;
        QTest::newRow("across the seam from the second monitor, scales 1 and 2") << "QT_SCREEN_SCALE_FACTORS"
                                                                                 << "left=1;right=2" << seam << true;
    }

    void drag_on_two_monitors()
    {
        QFETCH(QString, variable);
        QFETCH(QString, scale);
        QFETCH(QPoint, picture_at);
        QFETCH(bool, backward);
        XServerProcess* server = two_monitors();
        if (!server)
            QSKIP(qPrintable(_two_monitors_problem));
        QTemporaryDir folder;
        const QString output = run_child(
            server->display_name(), { { variable, scale } }, folder.path(), child_arguments(picture_at, backward));
        check_screenshot(output, area_text(picture_at), 2);
    }

    // Escape ends the selection with the pointer on the second monitor too.
    void escape_on_the_second_monitor()
    {
        XServerProcess* server = two_monitors();
        if (!server)
            QSKIP(qPrintable(_two_monitors_problem));
        QTemporaryDir folder;
        const QString output
            = run_child(server->display_name(), {}, folder.path(), { "2220", "200", "escape", "2600", "500" });
        QCOMPARE(result_lines(output), QStringList({ "screens 2", "cancelled" }));
        QVERIFY(QDir(folder.path()).isEmpty());
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], child_flag) == 0)
        return select_in_child(argc, argv);
    QApplication application(argc, argv);
    TestAreaSelectorScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_area_selector_screens.moc"
