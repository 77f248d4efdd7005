/*
 * Exercises the screen-capture engine without a real screen: a scripted grabber hands out frames
 * made by a behaviour function, and the tests compare the resulting files, log lines and grab
 * records with exact expectations. For each test, a fresh temporary folder and script are set up,
 * the engine is built on them, its two areas are set, and then it is either called directly or its
 * monitoring loop runs on a second thread. The script is shared between test and engine, so a test
 * can change what the screen shows while the loop runs. Loop tests wait on conditions with a time
 * limit, and the loop must be stopped and joined before the engine and script go away.
 */
#include "support/engine_log_recorder.h"
#include "support/scripted_grabber.h"
#include "utils/screen_capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The text gives left, top, right and bottom edges, while the QRect next to it takes left, top,
// width and height. For the screenshot area, 507 - 500 gives width 7 and 405 - 400 gives height 5.
// Each text and rectangle pair must be changed together, because grabs are looked up by the
// rectangle.
const QString monitor_text = QStringLiteral("0,0,100,100");
const QRect monitor_rect(0, 0, 100, 100);
// Small and not square, so that a mix-up of width and height shows in the saved image.
const QString screenshot_text = QStringLiteral("500,400,507,405");
const QRect screenshot_rect(500, 400, 7, 5);

// The monitor area alternates between black and white, so that every
// comparison sees 100 % change; the screenshot area is mid grey.
void alternating_screen(const QRect& area, int call, Frame& frame)
{
    // The call number counts grabs of one area, starting at 0. The first monitor grab is therefore
    // black, the second white, and screenshot grabs in between don't disturb the alternation.
    if (area == monitor_rect)
        frame = ScreenScript::solid_frame(100, 100, call % 2 ? 255 : 0);
    else
        frame = ScreenScript::solid_frame(area.width(), area.height(), 128);
}

// The result is b minus a in seconds, so the earlier time goes first.
double seconds_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

// Qt Test calls the private slots by name through the meta-object. A slot ending in _data fills
// the table for the slot without that ending, which then runs once for each row.
class TestScreenCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row, so no row sees files, grabs or
    // behaviours left by another.
    void init();
    void cleanup();

    void construction_creates_the_save_folder();
    void construction_fails_on_a_blocked_folder();
    void parses_area_text_data();
    void parses_area_text();

    void capture_writes_the_grabbed_pixels();
    void capture_without_area_does_nothing();
    void capture_failures_data();
    void capture_failures();
    void same_second_screenshots_are_all_kept();
    void grabs_from_two_threads_take_turns();

    void difference_rule_data();
    void difference_rule();
    void check_for_changes_failures();

    void sensitivity_operations();
    void start_needs_both_areas_data();
    void start_needs_both_areas();
    void loop_logs_its_start();
    void no_check_within_min_interval_after_a_screenshot_data();
    void no_check_within_min_interval_after_a_screenshot();
    void failed_screenshot_starts_no_wait();
    void failing_grab_ends_the_loop_data();
    void failing_grab_ends_the_loop();
    void a_screen_without_a_picture_yet_is_waited_for();
    void pause_keeps_the_reference();
    void force_sensitivity_update_drops_the_reference();
    void restart_runs_a_fresh_loop();
    void run_state_set_before_its_loop_starts_holds_data();
    void run_state_set_before_its_loop_starts_holds();
    void restart_ends_the_loop_it_replaces();

private:
    // Takes a percentage, which the engine keeps as a fraction: 50.0 here is read back as 0.5.
    std::shared_ptr<ScreenCapture> _engine(double sensitivity = 50.0);
    // Runs the loop on a thread of its own, as the window does.
    void _start_loop(double min_interval);
    // Does nothing when no loop thread is waiting to be joined, so a test may call it and cleanup
    // may call it again.
    void _stop_loop();

    // Deletes the directory and its contents when it is destroyed, which happens when the next
    // init puts a new one in its place.
    std::unique_ptr<QTemporaryDir> _folder;
    // Shared with the grabber inside the engine: tests set the behaviour through it and read the
    // recorded grabs from it.
    std::shared_ptr<ScreenScript> _script;
    // The engine built last by _engine; _start_loop and _stop_loop act on this one.
    std::shared_ptr<ScreenCapture> _capture;
    // Must be joined before it is assigned again or destroyed, since a std::thread that is still
    // joinable then ends the whole program.
    std::thread _loop;
};

// A failed check here makes Qt Test skip the test function, so tests can rely on the folder being
// there.
void TestScreenCapture::init()
{
    _folder = std::make_unique<QTemporaryDir>();
    QVERIFY(_folder->isValid());
    _script = std::make_shared<ScreenScript>();
    _script->set_behaviour(&alternating_screen);
}

void TestScreenCapture::cleanup()
{
    // The loop is stopped first because _stop_loop reaches the engine through _capture. This also
    // ends a loop whose test returned early on a failed check.
    _stop_loop();
    _capture.reset();
}

// Keeps the engine in _capture for the loop helpers and returns a second owner for the test. The
// areas are still unset at this point.
std::shared_ptr<ScreenCapture> TestScreenCapture::_engine(double sensitivity)
{
    _capture
        = std::make_shared<ScreenCapture>(_folder->path(), sensitivity, std::make_unique<ScriptedGrabber>(_script));
    return _capture;
}

void TestScreenCapture::_start_loop(double min_interval)
{
    // The thread holds its own shared pointer, so the engine lives at least as long as the loop
    // that runs in it.
    std::shared_ptr<ScreenCapture> capture = _capture;
    _loop = std::thread([capture, min_interval] { capture->start_monitoring(min_interval); });
    // Thread start-up takes an unknown time. Waiting for is_running means that a later pause or
    // stop reaches a loop that has really begun.
    QVERIFY(QTest::qWaitFor([&] { return capture->is_running(); }, 2000));
}

void TestScreenCapture::_stop_loop()
{
    if (!_loop.joinable())
        return;
    // start_monitoring returns only once its run ends, so a join without this stop before it would
    // wait for as long as the loop goes on.
    _capture->stop_monitoring();
    _loop.join();
}

void TestScreenCapture::construction_creates_the_save_folder()
{
    // Three missing levels, so creating only the last one would not be enough.
    const QString folder = _folder->filePath(QStringLiteral("a/b/c"));
    ScreenCapture capture(folder, 50.0, std::make_unique<ScriptedGrabber>(_script));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(capture.sensitivity(), 0.5);
    QVERIFY(!capture.monitor_area);
    QVERIFY(!capture.screenshot_area);
    QVERIFY(!capture.is_running());
    QVERIFY(!capture.is_paused());
    // An existing folder is fine.
    ScreenCapture again(folder, 80.0, std::make_unique<ScriptedGrabber>(_script));
    QCOMPARE(again.sensitivity(), 0.8);
}

void TestScreenCapture::construction_fails_on_a_blocked_folder()
{
    // A plain file takes the name that the save path needs as a folder. The folder file/shots
    // can't be created below it, and the constructor has to report that by throwing.
    QFile blocker(_folder->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
        ScreenCapture(
            _folder->filePath(QStringLiteral("file/shots")), 50.0, std::make_unique<ScriptedGrabber>(_script)));
}

void TestScreenCapture::parses_area_text_data()
{
    // For a bad text, reason_contains names a piece that the logged reason must include. An empty
    // string there asks only that some reason is given.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("reason_contains");

    // expected: the region's log form, or "format" / "dimensions".
    QTest::newRow("default profile") << "990,481,2133,1256"
                                     << "{'top': 481, 'left': 990, 'width': 1143, 'height': 775}"
                                     << "";
    QTest::newRow("blanks around values") << " 10 , 20 , 30 , 40 "
                                          << "{'top': 20, 'left': 10, 'width': 20, 'height': 20}"
                                          << "";
    // Coordinates may be negative, and sizes are right minus left and bottom minus top: 50 -
    // (-100) = 150.
    QTest::newRow("negative left") << "-100,0,50,50"
                                   << "{'top': 0, 'left': -100, 'width': 150, 'height': 50}"
                                   << "";
    // A leading plus is accepted as well as a minus. The height is 4 - (-2) = 6.
    QTest::newRow("signs") << "+1,-2,+3,4"
                           << "{'top': -2, 'left': 1, 'width': 2, 'height': 6}"
                           << "";
    QTest::newRow("three values") << "1,2,3"
                                  << "format"
                                  << "";
    QTest::newRow("letters") << "a,b,c,d"
                             << "format"
                             << "'a'";
    QTest::newRow("decimal point") << "1.5,2,3,4"
                                   << "format"
                                   << "'1.5'";
    QTest::newRow("five values") << "1,2,3,4,5"
                                 << "format"
                                 << "";
    QTest::newRow("empty") << ""
                           << "format"
                           << "";
    QTest::newRow("empty piece") << "1,,3,4"
                                 << "format"
                                 << "";
    QTest::newRow("sign alone") << "-,2,3,4"
                                << "format"
                                << "";
    QTest::newRow("blank inside a value") << "1 0,2,3,4"
                                          << "format"
                                          << "";
    // 4294967396 is 2^32 + 100. Cut down to 32 bits it would become 100 and pass as a valid
    // region, so the range has to be checked before the value is narrowed.
    QTest::newRow("beyond 32 bits") << "0,0,4294967396,10"
                                    << "format"
                                    << "range";
    // 2147483648 is 2^31, one more than the largest signed 32-bit value.
    QTest::newRow("just beyond 32 bits") << "0,0,2147483648,10"
                                         << "format"
                                         << "range";
    // Both edges fit in 32 bits, but their distance is 2147483647 + 2147483648 = 4294967295, which
    // doesn't. The width therefore needs a range check of its own, made in wider arithmetic.
    QTest::newRow("width beyond 32 bits") << "-2147483648,0,2147483647,10"
                                          << "format"
                                          << "range";
    // All four numbers parse, so this is a dimensions error and not a format error. Width and
    // height must both be above zero.
    QTest::newRow("zero width") << "10,10,10,20"
                                << "dimensions"
                                << "";
    QTest::newRow("right edge left of left edge") << "30,10,20,40"
                                                  << "dimensions"
                                                  << "";
    QTest::newRow("zero height") << "10,20,30,20"
                                 << "dimensions"
                                 << "";
}

// Runs each text through both setters, since they must follow the same rules and differ only in
// the words they log.
void TestScreenCapture::parses_area_text()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(QString, reason_contains);
    auto capture = _engine();

    for (const QString& word : { QStringLiteral("monitor"), QStringLiteral("screenshot") }) {
        const bool monitor = word == QLatin1String("monitor");
        // A reference to the engine's own member, so each later check of field sees what the
        // setter has just done.
        auto& field = monitor ? capture->monitor_area : capture->screenshot_area;
        const auto set = [&](const QString& area) {
            if (monitor)
                capture->set_monitor_area(area);
            else
                capture->set_screenshot_area(area);
        };
        // A valid region first: an error must clear it.
        set(QStringLiteral("1,1,2,2"));
        QVERIFY(field);

        // Created after the valid region is set, so the line logged for that region isn't among
        // the ones compared below.
        EngineLogRecorder log(true);
        set(text);
        if (expected == QLatin1String("format") || expected == QLatin1String("dimensions")) {
            QVERIFY(!field);
            QCOMPARE(log.infos(), QStringList());
            QCOMPARE(log.errors().size(), 1);
            const QString line = log.errors().first();
            if (expected == QLatin1String("dimensions")) {
                // The dimensions line quotes the area text exactly as it was passed in.
                QCOMPARE(line, QStringLiteral("Invalid %1 area dimensions: %2").arg(word, text));
            } else {
                const QString prefix = QStringLiteral("Invalid %1 area format: ").arg(word);
                // The size comparison makes sure that a reason follows the prefix. Its wording is
                // left open apart from the piece the row asks for.
                QVERIFY2(line.startsWith(prefix) && line.size() > prefix.size(), qPrintable(line));
                QVERIFY2(line.contains(reason_contains), qPrintable(line));
            }
        } else {
            QVERIFY(field);
            QCOMPARE(field->log_form(), expected);
            QCOMPARE(log.errors(), QStringList());
            const QString label = monitor ? QStringLiteral("Monitor") : QStringLiteral("Screenshot");
            QCOMPARE(log.infos(), QStringList { QStringLiteral("%1 area set to: %2").arg(label, expected) });
        }
    }
}

void TestScreenCapture::capture_writes_the_grabbed_pixels()
{
    // Every pixel gets its own mix of values, so swapped channels, swapped axes or shifted rows
    // all show. Pixel x = 2, y = 3 holds the bytes 60, 120, 202 and must come back from the file
    // as red 202, green 120, blue 60.
    _script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), 0);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                // Rows are stepped by bytes_per_line, not by width times 4, because a frame may
                // have padding at the end of each row.
                std::uint8_t* pixel = frame.pixels.data() + y * frame.bytes_per_line + x * 4;
                pixel[0] = std::uint8_t(x * 30);
                pixel[1] = std::uint8_t(y * 40);
                pixel[2] = std::uint8_t(200 + x);
                // The fourth byte is deliberately neither 0 nor 255. The saved image has to be
                // opaque all the same, as qRgb in the comparison below has alpha 255.
                pixel[3] = 0x77;
            }
    });
    auto capture = _engine();
    capture->set_screenshot_area(screenshot_text);
    QStringList reported;
    std::thread::id callback_thread;
    // Notes the calling thread too: the callback runs on the thread that asked for the screenshot
    // and before capture_screenshot returns, so plain local variables are enough here.
    capture->on_screenshot = [&](const QString& path) {
        reported.append(path);
        callback_thread = std::this_thread::get_id();
    };

    const QDateTime before = QDateTime::currentDateTime();
    const std::optional<QString> path = capture->capture_screenshot();
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY(path);
    QCOMPARE(reported, QStringList { *path });
    QCOMPARE(callback_thread, std::this_thread::get_id());
    QCOMPARE(_script->grabs_of(screenshot_rect).size(), 1);
    const QFileInfo file(*path);
    QCOMPARE(file.absolutePath(), QFileInfo(_folder->path()).absoluteFilePath());
    // The first screenshot of a second has no number after its time.
    const auto match = QRegularExpression(QStringLiteral("^screenshot_(\\d{8}_\\d{6})\\.png$")).match(file.fileName());
    QVERIFY2(match.hasMatch(), qPrintable(file.fileName()));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    // The file name holds whole seconds only. A shot taken at 12:00:05.700 is stamped 12:00:05,
    // which is earlier than before, so before is first rounded down to its second.
    QVERIFY(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after);

    const QImage image(*path);
    QCOMPARE(image.size(), QSize(7, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            QCOMPARE(image.pixel(x, y), qRgb(200 + x, y * 40, x * 30));
    // Hidden files are counted as well, so a temporary file left behind by the save would fail the
    // test.
    QCOMPARE(QDir(_folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestScreenCapture::capture_without_area_does_nothing()
{
    auto capture = _engine();
    bool called = false;
    capture->on_screenshot = [&](const QString&) { called = true; };
    EngineLogRecorder log(true);
    QVERIFY(!capture->capture_screenshot());
    // An area with no width is refused and leaves the area unset. That logs an error, which is
    // cleared so that only the capture's own lines are compared.
    capture->set_screenshot_area(QStringLiteral("10,10,10,20"));
    log.clear();
    QVERIFY(!capture->capture_screenshot());
    QCOMPARE(log.lines(), QStringList());
    QVERIFY(!called);
    // With no area the call has to return before it reaches the grabber.
    QVERIFY(_script->grabs.isEmpty());
}

void TestScreenCapture::capture_failures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("expected_line");
    // A failing callback leaves one file, because the callback runs after the image is written and
    // the image is kept. The other two failures come before there is a finished file.
    QTest::addColumn<int>("files_left");
    QTest::newRow("grab refused") << "grab"
                                  << "Error capturing screenshot: the area reaches past the screen" << 0;
    QTest::newRow("callback fails") << "callback"
                                    << "Error capturing screenshot: the window is gone" << 1;
    QTest::newRow("save folder removed") << "folder"
                                         << "Error capturing screenshot: cannot create a file in" << 0;
}

void TestScreenCapture::capture_failures()
{
    QFETCH(QString, failure);
    QFETCH(QString, expected_line);
    QFETCH(int, files_left);
    auto capture = _engine();
    capture->set_screenshot_area(screenshot_text);
    if (failure == QLatin1String("grab"))
        _script->set_behaviour(
            [](const QRect&, int, Frame&) { throw std::runtime_error("the area reaches past the screen"); });
    if (failure == QLatin1String("callback"))
        capture->on_screenshot = [](const QString&) { throw std::runtime_error("the window is gone"); };
    // The folder existed when the engine was constructed and is lost afterwards, so the write
    // fails and not the constructor.
    if (failure == QLatin1String("folder"))
        QVERIFY(QDir(_folder->path()).removeRecursively());

    EngineLogRecorder log;
    // An exception from the grabber or the callback must not leave capture_screenshot: the caller
    // gets an empty result and one error line.
    QVERIFY(!capture->capture_screenshot());
    QCOMPARE(log.errors().size(), 1);
    // Only the start is compared, since the folder row's line goes on with text that the table
    // doesn't fix.
    QVERIFY2(log.errors().first().startsWith(expected_line), qPrintable(log.errors().first()));
    QCOMPARE(QDir(_folder->path()).entryList(QDir::Files | QDir::Hidden).size(), files_left);

    // The engine stays usable.
    _script->set_behaviour(&alternating_screen);
    // The callback that throws has to go, or the last capture would fail again. Making the folder
    // anew matters for the row that removed it and changes nothing for the others.
    capture->on_screenshot = nullptr;
    QVERIFY(QDir().mkpath(_folder->path()));
    QVERIFY(capture->capture_screenshot());
}

void TestScreenCapture::same_second_screenshots_are_all_kept()
{
    auto capture = _engine();
    capture->set_screenshot_area(screenshot_text);
    QStringList reported;
    capture->on_screenshot = [&](const QString& path) { reported.append(path); };
    QStringList paths;
    // If the five shots fall into two clock seconds, say three and two, the first of each second
    // keeps the plain name and the other three get a suffix. That is where the minimum of 3 below
    // comes from.
    for (int i = 0; i < 5; ++i) {
        const std::optional<QString> path = capture->capture_screenshot();
        QVERIFY(path);
        paths.append(*path);
    }
    QCOMPARE(reported, paths);
    // A set drops duplicates, so five entries mean that no two calls returned the same path.
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 5);
    for (const QString& path : paths)
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    // Five calls take well under a second or two: at least two shared a
    // timestamp, and the later of them took a suffix.
    QVERIFY(paths.filter(QRegularExpression(QStringLiteral("_\\d{6}_\\d+\\.png$"))).size() >= 3);
    QCOMPARE(QDir(_folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

// Checks and screenshots use one grabber, which must never be entered by two threads at once. The
// script sets overlapped if that happens.
void TestScreenCapture::grabs_from_two_threads_take_turns()
{
    // Makes each grab last long enough for the two threads to meet; with instant grabs an overlap
    // could go unnoticed.
    _script->grab_time = 2ms;
    auto capture = _engine();
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    std::thread checks([&] {
        for (int i = 0; i < 40; ++i)
            capture->check_for_changes();
    });
    for (int i = 0; i < 15; ++i)
        QVERIFY(capture->capture_screenshot());
    // The script's records are read only after the join, when no other thread is writing to them.
    checks.join();
    QVERIFY(!_script->overlapped);
    // 40 checks and 15 screenshots make 55 grabs, so none was dropped because the other thread was
    // busy.
    QCOMPARE(_script->grabs.size(), 55);
}

void TestScreenCapture::difference_rule_data()
{
    // The frames have 100 x 100 = 10000 pixels, so one changed pixel is 0.01 %. The threshold is
    // 100 minus the sensitivity, and the changed share has to be above it, not equal to it.
    QTest::addColumn<double>("sensitivity");
    QTest::addColumn<int>("changed_pixels");
    QTest::addColumn<int>("blue_rise");
    QTest::addColumn<int>("all_channels_rise");
    QTest::addColumn<bool>("detected");
    QTest::addColumn<QString>("line");

    QTest::newRow("exactly 50 % at sensitivity 50")
        << 50.0 << 5000 << 6 << 0 << false
        << "No change detected. 50.00% changed (threshold: 50.00%, sensitivity: 50.00%)";
    QTest::newRow("5001 pixels at sensitivity 50")
        << 50.0 << 5001 << 6 << 0 << true << "Change detected! 50.01% changed (threshold: 50.00%, sensitivity: 50.00%)";
    QTest::newRow("identical at sensitivity 100")
        << 100.0 << 0 << 0 << 0 << false
        << "No change detected. 0.00% changed (threshold: 0.00%, sensitivity: 100.00%)";
    // A pixel counts as changed when one channel alone differs by more than 5: a rise of 6 counts,
    // and a rise of 5 in the next row doesn't.
    QTest::newRow("one blue rise of 6 at sensitivity 100")
        << 100.0 << 1 << 6 << 0 << true << "Change detected! 0.01% changed (threshold: 0.00%, sensitivity: 100.00%)";
    QTest::newRow("one blue rise of 5 at sensitivity 100")
        << 100.0 << 1 << 5 << 0 << false
        << "No change detected. 0.00% changed (threshold: 0.00%, sensitivity: 100.00%)";
    // The rises add up to 15 over three channels, yet none is above 5 by itself, so the channels
    // must not be summed.
    QTest::newRow("every channel rises by 5 at sensitivity 100")
        << 100.0 << 0 << 0 << 5 << false
        << "No change detected. 0.00% changed (threshold: 0.00%, sensitivity: 100.00%)";
    // A rise of 100 on a base of 100 gives 200, which still fits in a byte.
    QTest::newRow("everything at sensitivity 1")
        << 1.0 << 10000 << 100 << 0 << true
        << "Change detected! 100.00% changed (threshold: 99.00%, sensitivity: 1.00%)";
    QTest::newRow("99 % at sensitivity 1")
        << 1.0 << 9900 << 100 << 0 << false
        << "No change detected. 99.00% changed (threshold: 99.00%, sensitivity: 1.00%)";
}

void TestScreenCapture::difference_rule()
{
    QFETCH(double, sensitivity);
    QFETCH(int, changed_pixels);
    QFETCH(int, blue_rise);
    QFETCH(int, all_channels_rise);
    QFETCH(bool, detected);
    QFETCH(QString, line);

    // The first grab is the plain reference and later grabs carry the change. Capturing by
    // reference works because the engine is called only on this thread, while the locals are
    // alive.
    _script->set_behaviour([&](const QRect&, int call, Frame& frame) {
        frame = ScreenScript::solid_frame(100, 100, 100);
        if (call == 0)
            return;
        for (int i = 0; i < changed_pixels; ++i)
            frame.pixels[std::size_t(i) * 4] = std::uint8_t(100 + blue_rise);
        // Raises the three colour bytes of every pixel and leaves out each fourth byte, so that
        // only colour differs between the two frames.
        for (std::size_t i = 0; i < frame.pixels.size(); ++i)
            if (i % 4 != 3)
                frame.pixels[i] = std::uint8_t(frame.pixels[i] + all_channels_rise);
    });
    auto capture = _engine(sensitivity);
    capture->set_monitor_area(monitor_text);
    EngineLogRecorder log(true);
    // The first check has nothing to compare with: it stores its frame and reports no change.
    QVERIFY(!capture->check_for_changes());
    QCOMPARE(log.lines(), QStringList { QStringLiteral("Initial capture stored") });
    log.clear();
    QCOMPARE(capture->check_for_changes(), detected);
    // One line for the percentage, then one for the verdict, which carries the exact numbers.
    QCOMPARE(log.lines().size(), 2);
    QVERIFY2(log.lines().first().startsWith(QStringLiteral("Change percentage: ")), qPrintable(log.lines().first()));
    QCOMPARE(log.lines().last(), line);
    // check_for_changes only reports. Taking the screenshot is left to the loop.
    QVERIFY(_script->grabs_of(screenshot_rect).isEmpty());
}

// Each failure is logged and reported as no change, and no exception gets out. This differs from
// the loop, which ends when the monitor grab fails.
void TestScreenCapture::check_for_changes_failures()
{
    auto capture = _engine();
    EngineLogRecorder log;
    QVERIFY(!capture->check_for_changes());
    QCOMPARE(log.errors(), QStringList { QStringLiteral("No monitor area set") });

    capture->set_monitor_area(monitor_text);
    // Stores a 100 x 100 reference, which the 50 x 100 frame of the next check can't be compared
    // with.
    QVERIFY(!capture->check_for_changes());
    // The monitored area changes size between two checks.
    _script->set_behaviour([](const QRect&, int, Frame& frame) { frame = ScreenScript::solid_frame(50, 100, 255); });
    log.clear();
    QVERIFY(!capture->check_for_changes());
    QCOMPARE(log.errors().size(), 1);
    QVERIFY2(log.errors().first().startsWith(QStringLiteral("Error calculating image difference: ")),
        qPrintable(log.errors().first()));

    _script->set_behaviour([](const QRect&, int, Frame&) { throw std::runtime_error("the display is gone"); });
    // Clears the size error, so that the list below holds only the error from the failing grab.
    log.clear();
    QVERIFY(!capture->check_for_changes());
    QCOMPARE(log.errors(), QStringList { QStringLiteral("Error checking for changes: the display is gone") });
}

void TestScreenCapture::sensitivity_operations()
{
    auto capture = _engine();
    // This setter takes the fraction from 0 to 1 and clamps values outside it. update_sensitivity
    // and set_sensitivity below take a percentage, so 42 there becomes 0.42.
    capture->sensitivity(1.5);
    QCOMPARE(capture->sensitivity(), 1.0);
    capture->sensitivity(-0.5);
    QCOMPARE(capture->sensitivity(), 0.0);
    capture->sensitivity(0.25);
    QCOMPARE(capture->sensitivity(), 0.25);

    // Starts after the fraction setter was used, so the list below covers just the three
    // percentage calls.
    EngineLogRecorder log(true);
    capture->update_sensitivity(150);
    QCOMPARE(capture->sensitivity(), 1.0);
    capture->set_sensitivity(-5);
    QCOMPARE(capture->sensitivity(), 0.0);
    capture->update_sensitivity(42);
    QCOMPARE(capture->sensitivity(), 0.42);
    // Not running: nothing to reset.
    QCOMPARE(log.lines(),
        (QStringList { QStringLiteral("Sensitivity updated to 100.0% (internal value: 1.00)"),
            QStringLiteral("Sensitivity updated to 0.0% (internal value: 0.00)"),
            QStringLiteral("Sensitivity updated to 42.0% (internal value: 0.42)") }));
}

// With both areas missing, the monitor area is the one reported.
void TestScreenCapture::start_needs_both_areas_data()
{
    QTest::addColumn<QString>("monitor");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<QString>("line");
    QTest::newRow("neither") << ""
                             << ""
                             << "Cannot start monitoring: No monitor area set";
    QTest::newRow("no monitor area") << "" << screenshot_text << "Cannot start monitoring: No monitor area set";
    QTest::newRow("no screenshot area") << monitor_text << ""
                                        << "Cannot start monitoring: No screenshot area set";
}

void TestScreenCapture::start_needs_both_areas()
{
    QFETCH(QString, monitor);
    QFETCH(QString, screenshot);
    QFETCH(QString, line);
    auto capture = _engine();
    if (!monitor.isEmpty())
        capture->set_monitor_area(monitor);
    if (!screenshot.isEmpty())
        capture->set_screenshot_area(screenshot);
    EngineLogRecorder log;
    // Called on the test's own thread, since a refused start returns at once. If it did start,
    // this call would block here.
    capture->start_monitoring(0.0);
    QCOMPARE(log.errors(), QStringList { line });
    QVERIFY(!capture->is_running());
    // A refused start must not touch the screen.
    QVERIFY(_script->grabs.isEmpty());
}

void TestScreenCapture::loop_logs_its_start()
{
    // A sensitivity of 75 shows up in the log as a threshold of 100 - 75 = 25 %.
    auto capture = _engine(75.0);
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    EngineLogRecorder log(true);
    _start_loop(2.5);
    // The stop waits for the first screenshot, so that its line cannot fall
    // behind the stop's own.
    QVERIFY(
        QTest::qWaitFor([&] { return log.lines().filter(QStringLiteral("Screenshot saved: ")).size() == 1; }, 5000));
    _stop_loop();
    // The lines are copied after the loop is joined, so the list is complete and the fixed
    // positions below hold.
    const QStringList lines = log.lines();
    QCOMPARE(lines.mid(0, 5),
        (QStringList { QStringLiteral("Starting monitoring with sensitivity 75.00% and min interval 2.5s"),
            QStringLiteral("Monitor area: {'top': 0, 'left': 0, 'width': 100, 'height': 100}"),
            QStringLiteral("Screenshot area: {'top': 400, 'left': 500, 'width': 7, 'height': 5}"),
            QStringLiteral("Checking for changes with sensitivity 75.00% (threshold: 25.00%)"),
            QStringLiteral("Initial capture stored") }));
    // The first comparison follows the reference at once and finds a change.
    QCOMPARE(lines.mid(5, 4),
        (QStringList { QStringLiteral("Checking for changes with sensitivity 75.00% (threshold: 25.00%)"),
            QStringLiteral("Change percentage: 100.00% (sensitivity threshold: 25.00%)"),
            QStringLiteral("Change detected! 100.00% changed (threshold: 25.00%, sensitivity: 75.00%)"),
            QStringLiteral("Capturing screenshot...") }));
    QVERIFY(lines.at(9).startsWith(QStringLiteral("Screenshot saved: ")));
    QVERIFY(lines.contains(QStringLiteral("Stopping monitoring...")));
}

void TestScreenCapture::no_check_within_min_interval_after_a_screenshot_data()
{
    QTest::addColumn<double>("min_interval");
    QTest::newRow("1.2 s") << 1.2;
    QTest::newRow("0 s") << 0.0;
}

void TestScreenCapture::no_check_within_min_interval_after_a_screenshot()
{
    QFETCH(double, min_interval);
    auto capture = _engine();
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    QStringList files;
    std::mutex files_lock;
    // The callback runs on the loop's thread, hence the lock around the list. After _stop_loop has
    // joined that thread, the test reads the list without it.
    capture->on_screenshot = [&](const QString& path) {
        std::lock_guard<std::mutex> guard(files_lock);
        files.append(path);
    };
    _start_loop(min_interval);
    // Long enough for four checks at 1.2 s: the reference and the first comparison near 0 s, then
    // one near 1.2 s and one near 2.4 s.
    QTest::qWait(2600);
    _stop_loop();

    // Every check sees a change and saves a screenshot; the check after it
    // waits for min_interval, or follows at the 0.1 s pace when that is 0.
    const QList<ScreenScript::Grab> checks = _script->grabs_of(monitor_rect);
    const QList<ScreenScript::Grab> shots = _script->grabs_of(screenshot_rect);
    QCOMPARE(files.size(), shots.size());
    QVERIFY2(checks.size() >= 3, qPrintable(QString::number(checks.size())));
    // Starts at 2 because the first comparison follows the reference directly, with no screenshot
    // between them. From there on each gap contains a screenshot and the wait after it.
    for (int i = 2; i < checks.size(); ++i) {
        const double gap = seconds_between(checks[i - 1].time, checks[i].time);
        if (min_interval > 0)
            QVERIFY2(gap >= min_interval - 0.01, qPrintable(QStringLiteral("check %1 after %2 s").arg(i).arg(gap)));
        else
            QVERIFY2(gap < 0.5, qPrintable(QStringLiteral("check %1 after %2 s").arg(i).arg(gap)));
    }
    // Every check but the first, which only stores the reference, finds a change and leads to one
    // screenshot.
    QCOMPARE(shots.size(), checks.size() - 1);
}

void TestScreenCapture::failed_screenshot_starts_no_wait()
{
    // A file where the save folder was: four writes fail, then the folder is
    // back, just before the fifth screenshot's grab.
    auto capture = _engine();
    const QString folder = _folder->filePath(QStringLiteral("shots"));
    // Replaces the folder given at construction. The engine must use save_path as it stands at
    // each write.
    capture->save_path = folder;
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder is captured by value because this runs on the loop's thread. Calls count from 0,
    // so call 4 is the fifth screenshot, and its grab comes before its write: the folder is back
    // in time for that write to succeed.
    _script->set_behaviour([folder](const QRect& area, int call, Frame& frame) {
        if (area == screenshot_rect && call == 4) {
            QFile::remove(folder);
            QDir().mkpath(folder);
        }
        alternating_screen(area, call, frame);
    });
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    EngineLogRecorder log;
    // The interval of 5 s is longer than the 3 s limit below, so five screenshot attempts fit only
    // if a failed one doesn't start the wait.
    _start_loop(5.0);
    // A failure starts no wait: checks go on until one is written.
    QVERIFY(QTest::qWaitFor([&] { return _script->grabs_of(screenshot_rect).size() >= 5; }, 3000));
    QVERIFY(log.wait_for(QStringLiteral("Screenshots are saved again, after 4 failed")));
    _stop_loop();
    // Said once when failing starts and once when it ends, not at every check.
    QCOMPARE(log.count(QStringLiteral("Failed to capture screenshot")), 1);
    QCOMPARE(log.errors().filter(QStringLiteral("Error capturing screenshot: ")).size(), 1);
    // The one success does start the 5 s wait, so there is no second file by the time the loop is
    // stopped.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    QCOMPARE(log.count(QStringLiteral("Screenshots are saved again, after 4 failed")), 1);
    QVERIFY(capture->is_running() == false);
}

// The screenshot row expects the capture's own error first, then the loop's message, and the error
// that ends the thread last.
void TestScreenCapture::failing_grab_ends_the_loop_data()
{
    QTest::addColumn<bool>("screenshot");
    QTest::addColumn<QStringList>("errors");

    const QString gone = QStringLiteral("the area is no longer on the screen");
    QTest::newRow("monitor area") << false << QStringList { "Error in monitoring thread: " + gone };
    // A grab that fails stays failing, unlike a write: no use going on.
    QTest::newRow("screenshot area") << true
                                     << QStringList { "Error capturing screenshot: " + gone,
                                            QStringLiteral("Failed to capture screenshot"),
                                            "Error in monitoring thread: " + gone };
}

void TestScreenCapture::failing_grab_ends_the_loop()
{
    QFETCH(bool, screenshot);
    QFETCH(QStringList, errors);
    // Calls count from 0: the monitor area fails at its fourth grab, the screenshot area at its
    // second.
    _script->set_behaviour([screenshot](const QRect& area, int call, Frame& frame) {
        if (area == (screenshot ? screenshot_rect : monitor_rect) && call == (screenshot ? 1 : 3))
            throw std::runtime_error("the area is no longer on the screen");
        alternating_screen(area, call, frame);
    });
    auto capture = _engine();
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    EngineLogRecorder log;
    _start_loop(0.0);
    QVERIFY(QTest::qWaitFor([&] { return !capture->is_running(); }, 3000));
    // The loop has ended by itself, so it is joined without a stop. After that cleanup finds
    // nothing left to join.
    _loop.join();
    QCOMPARE(log.errors(), errors);
    // The failing grab is recorded too, which gives 4 for the monitor row. In the screenshot row
    // the grabs are the reference, the change with the good screenshot and the change whose
    // screenshot fails, so 3.
    QCOMPARE(_script->grabs_of(monitor_rect).size(), screenshot ? 3 : 4);
}

// A desktop that sends a picture only once something is drawn: the run
// waits for the first as long as it takes, takes it as the reference, and
// saves the change after it.
void TestScreenCapture::a_screen_without_a_picture_yet_is_waited_for()
{
    // The first four monitor grabs, calls 0 to 3, have no picture. Call 4 delivers the reference
    // at brightness 10 and later calls deliver 200, which counts as a change.
    _script->set_behaviour([](const QRect& area, int call, Frame& frame) {
        if (area == monitor_rect && call <= 3)
            throw ScreenGrabber::NoPictureYet("the screen cast sent no picture within 5 s");
        frame = ScreenScript::solid_frame(area.width(), area.height(), area == monitor_rect && call == 4 ? 10 : 200);
    });
    auto capture = _engine();
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    EngineLogRecorder log(true);
    _start_loop(0.0);
    QVERIFY(QTest::qWaitFor([&] { return !_script->grabs_of(screenshot_rect).isEmpty(); }, 5000));
    QVERIFY(capture->is_running());
    _stop_loop();
    // A missing first picture isn't an error, unlike the other exceptions a grab can throw: those
    // end the loop.
    QVERIFY2(log.errors().isEmpty(), qPrintable(log.errors().join(QLatin1Char('\n'))));
    const QStringList lines = log.lines();
    // Four grabs came back without a picture, but the wait is announced once and not at every
    // attempt.
    QCOMPARE(lines.count(
                 QStringLiteral("Waiting for the screen's first picture: the screen cast sent no picture within 5 s")),
        1);
    QVERIFY(lines.indexOf(QStringLiteral("Initial capture stored"))
        > lines.indexOf(QRegularExpression(QStringLiteral("^Waiting for the screen's first picture"))));
}

void TestScreenCapture::pause_keeps_the_reference()
{
    // The same frame each time, so no screenshot is taken until the test changes the picture.
    _script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), 10);
    });
    auto capture = _engine();
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    EngineLogRecorder log(true);
    _start_loop(0.0);
    // Three grabs mean that the reference is stored and at least one comparison is complete before
    // the pause.
    QVERIFY(QTest::qWaitFor([&] { return _script->grabs_of(monitor_rect).size() >= 3; }, 3000));
    capture->pause_monitoring();
    QVERIFY(capture->is_paused());
    // Lets an iteration that was already under way when the pause came finish, so the count taken
    // next no longer moves.
    QTest::qWait(250);
    const int grabs_when_paused = _script->grabs_of(monitor_rect).size();
    QTest::qWait(400);
    QCOMPARE(_script->grabs_of(monitor_rect).size(), grabs_when_paused);
    QVERIFY(_script->grabs_of(screenshot_rect).isEmpty());

    // While paused the screen changed: the first check after the resume
    // compares with the frame from before the pause and sees it.
    _script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), 200);
    });
    // The picture has been changed before this call. The other way round, a check could still see
    // the old one.
    capture->resume_monitoring();
    QVERIFY(QTest::qWaitFor([&] { return !_script->grabs_of(screenshot_rect).isEmpty(); }, 3000));
    _stop_loop();
    // A second stored reference would mean that the pause had dropped the first, and the change
    // would have been missed.
    QCOMPARE(log.count(QStringLiteral("Initial capture stored")), 1);
    QVERIFY(log.lines().contains(QStringLiteral("Pausing monitoring...")));
    QVERIFY(log.lines().contains(QStringLiteral("Resuming monitoring...")));
}

void TestScreenCapture::force_sensitivity_update_drops_the_reference()
{
    _script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), 10);
    });
    auto capture = _engine();
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    EngineLogRecorder log(true);
    _start_loop(0.0);
    QVERIFY(QTest::qWaitFor([&] { return _script->grabs_of(monitor_rect).size() >= 3; }, 3000));

    // Changing the sensitivity in a running loop also drops the reference, so the next check
    // stores a new one under the new threshold of 100 - 60 = 40 %.
    capture->update_sensitivity(60);
    QVERIFY(log.lines().contains(QStringLiteral("Forced sensitivity update by resetting last capture")));
    QVERIFY(log.wait_for(QStringLiteral("Checking for changes with sensitivity 60.00% (threshold: 40.00%)")));
    // The first stored capture is from the start of the loop; the second shows that the reset took
    // effect in the loop's thread.
    QVERIFY(QTest::qWaitFor([&] { return log.count(QStringLiteral("Initial capture stored")) == 2; }, 3000));

    // While paused there is nothing to reset.
    capture->pause_monitoring();
    // Cleared after the pause, so the pause's own line isn't mistaken for output of the call
    // below.
    log.clear();
    capture->force_sensitivity_update();
    QCOMPARE(log.lines(), QStringList());
    capture->resume_monitoring();
    // Time for about three checks at the 0.1 s pace, enough for a dropped reference to show up as
    // a newly stored one.
    QTest::qWait(300);
    _stop_loop();
    QCOMPARE(log.count(QStringLiteral("Initial capture stored")), 0);
}

void TestScreenCapture::restart_runs_a_fresh_loop()
{
    auto capture = _engine();
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    EngineLogRecorder log(true);
    // The 10 s interval holds each loop to one screenshot during the test, which is what makes the
    // final count of 2 meaningful.
    _start_loop(10.0);
    QVERIFY(log.wait_for(QStringLiteral("Initial capture stored")));
    // The first loop saves one screenshot and then waits out its 10 s; the
    // restart runs a second loop on the calling thread, which starts afresh.
    std::thread restarted([capture] { capture->restart_monitoring(10.0); });
    QVERIFY(log.wait_for(QStringLiteral("Restarting monitoring with sensitivity 50.00%")));
    // The second stored capture belongs to the new loop, which must not go on with the old loop's
    // reference.
    QVERIFY(QTest::qWaitFor([&] { return log.count(QStringLiteral("Initial capture stored")) == 2; }, 3000));
    QVERIFY(capture->is_running());
    // Gives the new loop time for its first comparison and the screenshot that follows from it.
    QTest::qWait(200);
    // Both threads can be joined only after this stop, because restart_monitoring stays in the new
    // loop until it ends.
    capture->stop_monitoring();
    restarted.join();
    _loop.join();
    QCOMPARE(_script->grabs_of(screenshot_rect).size(), 2);
}

// Supplies main with a QCoreApplication, so no display is needed. The moc include has to follow
// the class, as a Q_OBJECT class in a .cpp file gets its generated code that way.
QTEST_GUILESS_MAIN(TestScreenCapture)
#include "test_screen_capture.moc"

void TestScreenCapture::run_state_set_before_its_loop_starts_holds_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("paused");
    QTest::newRow("stopped") << true << false;
    QTest::newRow("paused") << false << true;
}

// Splits the start into begin_run, which creates the run's state, and run_monitoring, which
// executes it. A stop or pause between the two is kept in that state, and the loop must not reset
// it when it begins.
void TestScreenCapture::run_state_set_before_its_loop_starts_holds()
{
    QFETCH(bool, stopped);
    QFETCH(bool, paused);
    const auto capture = _engine(100.0);
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);

    // The stop or pause lands between the decision to start and the loop's
    // first line, as it does when a user is quicker than a new thread.
    const std::shared_ptr<MonitorRun> run = capture->begin_run();
    if (stopped)
        capture->stop_monitoring();
    if (paused)
        capture->pause_monitoring();
    _loop = std::thread([capture, run] { capture->run_monitoring(run, 0.0); });
    // At the 0.1 s pace a loop that ignored the earlier stop or pause would have grabbed several
    // times by now.
    QTest::qWait(400);
    // A paused run still counts as running, even though it hasn't made a grab yet.
    QCOMPARE(capture->is_running(), !stopped);
    QCOMPARE(capture->is_paused(), paused);
    QCOMPARE(_script->grabs_of(monitor_rect).size(), 0);
    QCOMPARE(_script->grabs_of(screenshot_rect).size(), 0);

    // Resumed, the same run goes on as usual.
    if (paused) {
        capture->resume_monitoring();
        QVERIFY(QTest::qWaitFor([&] { return _script->grabs_of(screenshot_rect).size() > 0; }, 3000));
    }
}

void TestScreenCapture::restart_ends_the_loop_it_replaces()
{
    auto capture = _engine(100.0);
    capture->set_monitor_area(monitor_text);
    capture->set_screenshot_area(screenshot_text);
    // Every grab outlasts the restart's half-second pause, so the old loop is
    // inside an iteration when the new one starts.
    _script->grab_time = std::chrono::milliseconds(800);
    // Written by the loop's thread and read by the test, so it is atomic. The thread holds a
    // reference to it and is joined before the test returns.
    std::atomic<bool> first_ended { false };
    _loop = std::thread([capture, &first_ended] {
        capture->start_monitoring(0.0);
        first_ended = true;
    });
    // Waits until a grab is in progress, so the restart meets a loop that can't react to it at
    // once.
    QVERIFY(QTest::qWaitFor([&] { return _script->inside > 0; }, 3000));
    std::thread restarted([capture] { capture->restart_monitoring(0.0); });
    // start_monitoring has returned in the first thread, so the old loop noticed that it was
    // replaced, although a newer run was active by then.
    QVERIFY(QTest::qWaitFor([&] { return first_ended.load(); }, 5000));
    // The old loop's end must not mark the new run as stopped.
    QVERIFY(capture->is_running());
    // Stops the new run; the old one has already ended, and both joins can then finish.
    capture->stop_monitoring();
    restarted.join();
    _loop.join();
}
