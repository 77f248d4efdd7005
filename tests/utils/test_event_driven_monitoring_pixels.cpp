/*
 * Runs the capture loop on a real X server and judges it by two things: the files it writes and
 * the number of times it grabs the monitored area. For each row a grey patch is put over that
 * area; the test then builds an engine with the change source it wants, starts the loop on a
 * second thread, and repaints or moves windows from the GUI thread. Paths of written files come
 * back through a list guarded by a mutex. The engine has to exist before the loop starts, and the
 * loop has to be stopped and joined before the engine and windows go.
 */
#include "platform/platform_factory.h"
#include "platform/x11/x11_damage_change_source.h"
#include "support/backdrop.h"
#include "support/compositor_process.h"
#include "support/counting_grabber.h"
#include "support/engine_log_recorder.h"
#include "support/screen_patch.h"
#include "support/scripted_change_source.h"
#include "support/x_server_process.h"
#include "utils/screen_capture.h"

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Left, top, right, bottom, unlike the QRect below, which holds width and height: 790 - 410 = 380
// and 590 - 310 = 280. The two must describe the same area, because grabs are counted by the
// rectangle.
const QString monitor_text = QStringLiteral("410,310,790,590");
const QRect monitor_rect(410, 310, 380, 280);
// Ten pixels larger than the monitored area on each side. Both share the centre (600, 450), which
// is the point whose colour the tests read.
const QString screenshot_text = QStringLiteral("400,300,800,600");
// Covers both areas.
const QRect area_patch_rect(380, 280, 440, 340);
// Starts at x = 1000, well to the right of the area patch, which ends at 820, so repainting it
// touches nothing that is monitored.
const QRect outside_patch_rect(1000, 300, 200, 200);

enum class Fallback { no_extension, quiet_source, polling_chosen };

} // namespace

// Lets the enum travel through a test data column. The macro specialises a Qt template, so it has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Fallback)

// The loop with the desktop's grabber and change source, on the real X
// server, with and without a compositing manager.
class TestEventDrivenMonitoringPixels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void a_static_screen_is_not_grabbed_data() { _desktops(); }
    void a_static_screen_is_not_grabbed();
    void a_change_inside_gives_one_file_and_one_outside_none_data();
    void a_change_inside_gives_one_file_and_one_outside_none();
    void a_window_moved_over_the_area_gives_a_file_data() { _desktops(); }
    void a_window_moved_over_the_area_gives_a_file();
    void a_picture_painted_in_two_steps_gives_one_file_of_the_second_data() { _desktops(); }
    void a_picture_painted_in_two_steps_gives_one_file_of_the_second();
    void without_events_polling_catches_every_change_data();
    void without_events_polling_catches_every_change();

private:
    static void _desktops();
    // Starts xcompmgr when the row asks for one; false when it cannot.
    bool _desktop_of_row();
    std::shared_ptr<ScreenCapture> _engine(std::unique_ptr<ChangeSource> source);
    bool _wait_until_quiet();
    void _start_loop();
    int _checks() const { return _counts->of(monitor_rect); }
    QStringList _paths() const;
    bool _wait_for_files(int count, int timeout_ms = 3000) const;
    // The colour in the middle of a screenshot file.
    static QColor _colour_of(const QString& path);

    std::unique_ptr<Backdrop> _backdrop;
    std::unique_ptr<CompositorProcess> _compositor;
    std::unique_ptr<ScreenPatch> _area_patch;
    std::unique_ptr<QTemporaryDir> _folder;
    // Shared with the grabber, which the engine owns, so the test can read the counts while the
    // loop is grabbing.
    std::shared_ptr<CountingGrabber::Counts> _counts;
    std::shared_ptr<ScreenCapture> _capture;
    // Mutable so that the const readers can lock it too.
    mutable std::mutex _files_lock;
    QStringList _written;
    // Joinable only once _start_loop() has run. It has to be joined before it is assigned again or
    // destroyed, or std::thread ends the program.
    std::thread _loop;
};

void TestEventDrivenMonitoringPixels::initTestCase()
{
    _backdrop = std::make_unique<Backdrop>(QColor(30, 60, 90), QImage(), QPoint());
    _backdrop->show();
    QVERIFY(QTest::qWaitForWindowExposed(_backdrop.get()));
}

void TestEventDrivenMonitoringPixels::cleanupTestCase()
{
    _backdrop.reset();
}

void TestEventDrivenMonitoringPixels::init()
{
    _folder = std::make_unique<QTemporaryDir>();
    QVERIFY(_folder->isValid());
    _written.clear();
    // Made for each row but started only when the row asks for it, and before the patch is shown,
    // so that the patch appears on the desktop under test.
    _compositor = std::make_unique<CompositorProcess>();
    QVERIFY(_desktop_of_row());
    _area_patch = std::make_unique<ScreenPatch>(area_patch_rect, QColor(100, 100, 100));
    QVERIFY(_area_patch->show_on_screen());
}

void TestEventDrivenMonitoringPixels::cleanup()
{
    // A test that ended before its loop was started has nothing to join. Otherwise the stop comes
    // first, since the join waits for start_monitoring() to return.
    if (_loop.joinable()) {
        _capture->stop_monitoring();
        _loop.join();
    }
    _capture.reset();
    _area_patch.reset();
    _compositor.reset();
}

void TestEventDrivenMonitoringPixels::_desktops()
{
    QTest::addColumn<bool>("composited");
    QTest::newRow("plain") << false;
    QTest::newRow("composited") << true;
}

// The row's name decides, so renaming a row can change the desktop it runs on. True also means
// that no compositor was needed; false makes init() fail the row.
bool TestEventDrivenMonitoringPixels::_desktop_of_row()
{
    // Rows named "composited..." run under xcompmgr, all others on the plain desktop.
    if (!QByteArray(QTest::currentDataTag()).startsWith("composited"))
        return true;
    if (!CompositorProcess::available()) {
        qWarning("xcompmgr is not installed");
        return false;
    }
    return _compositor->start();
}

std::shared_ptr<ScreenCapture> TestEventDrivenMonitoringPixels::_engine(std::unique_ptr<ChangeSource> source)
{
    // Fresh counts for each engine, so the first grab of a test is number one.
    _counts = std::make_shared<CountingGrabber::Counts>();
    _capture = std::make_shared<ScreenCapture>(_folder->path(), 50.0,
        std::make_unique<CountingGrabber>(PlatformFactory::create_screen_grabber(), _counts), std::move(source));
    _capture->set_monitor_area(monitor_text);
    _capture->set_screenshot_area(screenshot_text);
    // Called while the loop runs, with the test reading the list from its own thread, hence the
    // lock. The captured this stays valid because cleanup() joins the loop first.
    _capture->on_screenshot = [this](const QString& path) {
        std::lock_guard<std::mutex> lock(_files_lock);
        _written.append(path);
    };
    return _capture;
}

bool TestEventDrivenMonitoringPixels::_wait_until_quiet()
{
    // A compositor that has just started, or a window that has just gone,
    // may still be painting; the loop starts on a screen that has settled.
    const int quiet_ms = 300;
    // A source of its own, apart from the engine's, so that changes read here are not taken from
    // the one under test.
    X11DamageChangeSource source(QPoint(0, 0), 1.0);
    // The callback is empty because the changes are polled with take_changes() below.
    if (!source.watch(area_patch_rect, [] {}))
        return false;
    QElapsedTimer quiet;
    quiet.start();
    return QTest::qWaitFor(
        [&] {
            // Each change starts the 300 ms anew: one seen after 250 ms puts the end at 550 ms at
            // the earliest. A screen that never settles gives false after 10 s.
            if (source.take_changes().any)
                quiet.restart();
            return quiet.elapsed() >= quiet_ms;
        },
        10000);
}

void TestEventDrivenMonitoringPixels::_start_loop()
{
    QVERIFY(_wait_until_quiet());
    // The thread holds its own reference, so the engine outlives the loop whatever happens to the
    // member.
    std::shared_ptr<ScreenCapture> capture = _capture;
    _loop = std::thread([capture] { capture->start_monitoring(0.0); });
    // The reference and the comparison that follows it at once; then a
    // quiet spell, so that the pace of checks holds no change back.
    QVERIFY(QTest::qWaitFor([&] { return _checks() >= 2; }, 5000));
    QTest::qWait(200);
}

QStringList TestEventDrivenMonitoringPixels::_paths() const
{
    std::lock_guard<std::mutex> lock(_files_lock);
    return _written;
}

bool TestEventDrivenMonitoringPixels::_wait_for_files(int count, int timeout_ms) const
{
    // qWaitFor() keeps handling events, so windows go on painting meanwhile. It returns as soon as
    // count is reached, so callers that want an exact number wait a little longer and compare the
    // size themselves.
    return QTest::qWaitFor([&] { return _paths().size() >= count; }, timeout_ms);
}

QColor TestEventDrivenMonitoringPixels::_colour_of(const QString& path)
{
    const QImage image(path);
    // An unreadable file gives an invalid colour, which equals none of the expected ones, so the
    // comparison fails instead of reading a pixel that does not exist.
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

void TestEventDrivenMonitoringPixels::a_static_screen_is_not_grabbed()
{
    _engine(PlatformFactory::create_change_source());
    _start_loop();
    // The two are the reference and the first comparison. The same number a second later shows
    // that the loop did not grab at all, not merely that it found no difference.
    QCOMPARE(_checks(), 2);
    QTest::qWait(1000);
    QCOMPARE(_checks(), 2);
    QVERIFY(_paths().isEmpty());
}

void TestEventDrivenMonitoringPixels::a_change_inside_gives_one_file_and_one_outside_none_data()
{
    QTest::addColumn<bool>("composited");
    QTest::addColumn<bool>("inside");
    QTest::newRow("plain, inside") << false << true;
    QTest::newRow("plain, outside") << false << false;
    QTest::newRow("composited, inside") << true << true;
    QTest::newRow("composited, outside") << true << false;
}

void TestEventDrivenMonitoringPixels::a_change_inside_gives_one_file_and_one_outside_none()
{
    QFETCH(bool, inside);
    // Shown in the inside rows too, so that the rows differ only in which patch is repainted.
    ScreenPatch outside(outside_patch_rect, QColor(200, 40, 40));
    QVERIFY(outside.show_on_screen());
    _engine(PlatformFactory::create_change_source());
    _start_loop();

    const QColor changed(220, 200, 30);
    ScreenPatch& patch = inside ? *_area_patch : outside;
    patch.set_colour(changed);
    QVERIFY(patch.wait_until_drawn());
    if (inside) {
        QVERIFY(_wait_for_files(1));
        QCOMPARE(_colour_of(_paths().first()), changed);
    }
    // Time for a second, unwanted file to turn up before the count is compared.
    QTest::qWait(400);
    QCOMPARE(_paths().size(), inside ? 1 : 0);
    // No file alone could also mean a grab that found nothing; the unchanged count rules that out.
    if (!inside)
        QCOMPARE(_checks(), 2);
}

void TestEventDrivenMonitoringPixels::a_window_moved_over_the_area_gives_a_file()
{
    const QColor white(250, 250, 250);
    // Starts at (1100, 650), clear of the area patch, which ends at x = 820 and y = 620. Having
    // the same size, it covers the monitored area completely once moved.
    ScreenPatch window(QRect(QPoint(1100, 650), area_patch_rect.size()), white);
    QVERIFY(window.show_on_screen());
    _engine(PlatformFactory::create_change_source());
    _start_loop();

    window.move(area_patch_rect.topLeft());
    QVERIFY(window.wait_until_drawn());
    QVERIFY(_wait_for_files(1));
    QTest::qWait(400);
    QCOMPARE(_paths().size(), 1);
    QCOMPARE(_colour_of(_paths().first()), white);
}

void TestEventDrivenMonitoringPixels::a_picture_painted_in_two_steps_gives_one_file_of_the_second()
{
    _engine(PlatformFactory::create_change_source());
    _start_loop();

    // Each step reaches the X server before the next begins.
    const QColor first(200, 30, 30);
    const QColor second(30, 200, 30);
    _area_patch->set_colour(first);
    // repaint() paints at once; a mere update could be merged with the next one, and the first
    // colour would never reach the screen.
    _area_patch->repaint();
    QGuiApplication::sync();
    std::this_thread::sleep_for(10ms);
    _area_patch->set_colour(second);
    _area_patch->repaint();
    QGuiApplication::sync();

    QVERIFY(_wait_for_files(1));
    QTest::qWait(400);
    QCOMPARE(_paths().size(), 1);
    // The file has to show the finished picture, not the red that stood there for about 10 ms.
    QCOMPARE(_colour_of(_paths().first()), second);
}

void TestEventDrivenMonitoringPixels::without_events_polling_catches_every_change_data()
{
    QTest::addColumn<Fallback>("fallback");
    QTest::addColumn<QString>("said");
    QTest::newRow("an X server without DAMAGE")
        << Fallback::no_extension << "Checking the monitor area every 0.1 s: the X server has no DAMAGE extension";
    QTest::newRow("a source gone quiet") << Fallback::quiet_source
                                         << "Checking the monitor area every 0.1 s: change events stopped coming";
    QTest::newRow("polling chosen") << Fallback::polling_chosen << QString();
}

void TestEventDrivenMonitoringPixels::without_events_polling_catches_every_change()
{
    QFETCH(Fallback, fallback);
    QFETCH(QString, said);
    // The grabs come from the test's screen; the source watches one that
    // lacks the extension.
    XServerProcess server;
    // Stays null when polling is chosen, and the engine is then given no source at all.
    std::unique_ptr<ChangeSource> source;
    switch (fallback) {
    case Fallback::no_extension:
        // These arguments start the server with its DAMAGE extension switched off.
        QVERIFY(server.start({ QStringLiteral("-extension"), QStringLiteral("DAMAGE") }));
        source = std::make_unique<X11DamageChangeSource>(QPoint(0, 0), 1.0, server.display_name());
        break;
    case Fallback::quiet_source:
        // Watching and live, it never says a word.
        source = std::make_unique<ScriptedChangeSource>(std::make_shared<ChangeScript>());
        break;
    case Fallback::polling_chosen:
        break;
    }
    // Made before the engine, so that messages from its construction and start are recorded as
    // well.
    EngineLogRecorder log;
    _engine(std::move(source));
    _start_loop();

    // Each colour differs from the one before it, and the first from the grey of the patch, so
    // every step is a real change.
    const QList<QColor> colours { QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200), QColor(200, 200, 30) };
    for (int i = 0; i < colours.size(); ++i) {
        _area_patch->set_colour(colours[i]);
        QVERIFY(_area_patch->wait_until_drawn());
        // A quiet source gives the first change away only at the rare check.
        QVERIFY(_wait_for_files(i + 1, i == 0 ? 8000 : 1000));
        QTest::qWait(150);
    }
    QTest::qWait(300);
    const QStringList paths = _paths();
    // Compared before the loop below indexes paths; a missing file ends the test here.
    QCOMPARE(paths.size(), colours.size());
    for (int i = 0; i < colours.size(); ++i)
        QCOMPARE(_colour_of(paths[i]), colours[i]);
    // The message is expected exactly once, however many checks follow. Polling by choice is no
    // error and logs nothing.
    QCOMPARE(log.errors(), said.isEmpty() ? QStringList() : QStringList { said });
}

// Creates the GUI application that the windows of these tests need.
QTEST_MAIN(TestEventDrivenMonitoringPixels)
#include "test_event_driven_monitoring_pixels.moc"
