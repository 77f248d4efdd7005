#include "platform/platform_factory.h"
#include "support/counting_grabber.h"
#include "support/screen_patch.h"
#include "support/scripted_grabber.h"
#include "utils/repeat_filter.h"
#include "utils/screen_capture.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString area_text = QStringLiteral("0,0,40,30");

} // namespace

// The slide options of the monitoring loop, each on its own: the wait for a
// still area, with its limit; the first picture; and the loop's quiet once a
// waiting screenshot is taken, on the real X server.
class TestSlideMonitoring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void a_change_that_never_settles_is_saved_after_ten_still_times();
    void the_first_picture_data();
    void the_first_picture();
    void a_repeat_is_neither_written_nor_reported_as_a_screenshot();
    void after_the_wait_a_still_screen_is_not_grabbed();
    void a_stop_saves_the_screenshot_that_waits();
    void a_page_between_two_transitions_is_saved();

private:
    void _start(std::shared_ptr<ScreenCapture> capture, double min_interval = 0.0);
    QStringList _paths() const;
    QList<std::chrono::steady_clock::time_point> _times() const;
    bool _wait_for_files(int count, int timeout_ms = 5000) const;
    static int _grey_of(const QString& path);

    std::unique_ptr<QTemporaryDir> _folder;
    std::shared_ptr<ScreenScript> _script;
    std::shared_ptr<ScreenCapture> _capture;
    std::thread _loop;
    mutable std::mutex _files_lock;
    QStringList _written;
    QList<std::chrono::steady_clock::time_point> _written_at;
    QStringList _repeats;
    // What the scripted screens show; members, as the loop may grab once
    // more after a test function has returned.
    std::atomic<bool> _playing { false };
    std::atomic<std::chrono::steady_clock::time_point::rep> _first_change { 0 };
    std::atomic<int> _shown { 0 };
};

void TestSlideMonitoring::init()
{
    _folder = std::make_unique<QTemporaryDir>();
    QVERIFY(_folder->isValid());
    _script = std::make_shared<ScreenScript>();
    _written.clear();
    _written_at.clear();
    _repeats.clear();
}

void TestSlideMonitoring::cleanup()
{
    if (_loop.joinable()) {
        _capture->stop_monitoring();
        _loop.join();
    }
    _capture.reset();
}

void TestSlideMonitoring::_start(std::shared_ptr<ScreenCapture> capture, double min_interval)
{
    _capture = std::move(capture);
    _capture->on_screenshot = [this](const QString& path) {
        std::lock_guard<std::mutex> lock(_files_lock);
        _written.append(path);
        _written_at.append(std::chrono::steady_clock::now());
    };
    _capture->on_repeat_skipped = [this](const QString& path) {
        std::lock_guard<std::mutex> lock(_files_lock);
        _repeats.append(path);
    };
    std::shared_ptr<ScreenCapture> loop_capture = _capture;
    _loop = std::thread([loop_capture, min_interval] { loop_capture->start_monitoring(min_interval); });
}

QStringList TestSlideMonitoring::_paths() const
{
    std::lock_guard<std::mutex> lock(_files_lock);
    return _written;
}

QList<std::chrono::steady_clock::time_point> TestSlideMonitoring::_times() const
{
    std::lock_guard<std::mutex> lock(_files_lock);
    return _written_at;
}

bool TestSlideMonitoring::_wait_for_files(int count, int timeout_ms) const
{
    return QTest::qWaitFor([&] { return _paths().size() >= count; }, timeout_ms);
}

int TestSlideMonitoring::_grey_of(const QString& path)
{
    const QImage image(path);
    return image.isNull() ? -1 : qRed(image.pixel(0, 0));
}

void TestSlideMonitoring::a_change_that_never_settles_is_saved_after_ten_still_times()
{
    // A video: every grab differs from the one before, from a moment on.
    _playing = false;
    _first_change = 0;
    _script->set_behaviour([this](const QRect&, int call, Frame& frame) {
        if (!_playing) {
            frame = ScreenScript::solid_frame(40, 30, 60);
            return;
        }
        if (_first_change == 0)
            _first_change = std::chrono::steady_clock::now().time_since_epoch().count();
        frame = ScreenScript::solid_frame(40, 30, call % 2 ? 200 : 20);
    });
    auto capture = std::make_shared<ScreenCapture>(_folder->path(), 50.0, std::make_unique<ScriptedGrabber>(_script));
    capture->set_monitor_area(area_text);
    capture->set_screenshot_area(area_text);
    capture->options.still_time = 0.1;
    _start(capture);
    QTest::qWait(200);
    _playing = true;
    QVERIFY(_wait_for_files(1, 8000));
    const auto waited = _times().first()
        - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(_first_change.load()));
    QVERIFY2(waited >= 900ms, qPrintable(QString::number(waited / 1ms)));
}

void TestSlideMonitoring::the_first_picture_data()
{
    QTest::addColumn<double>("still_time");
    QTest::newRow("at once") << 0.0;
    QTest::newRow("once still") << 0.3;
}

// The picture on screen at the start is saved, at once or once it has been
// still; the screen then stays as it is and nothing more is saved.
void TestSlideMonitoring::the_first_picture()
{
    QFETCH(double, still_time);
    _script->set_behaviour([](const QRect&, int, Frame& frame) { frame = ScreenScript::solid_frame(40, 30, 77); });
    auto capture = std::make_shared<ScreenCapture>(_folder->path(), 50.0, std::make_unique<ScriptedGrabber>(_script));
    capture->set_monitor_area(area_text);
    capture->set_screenshot_area(area_text);
    capture->options.save_first_picture = true;
    capture->options.still_time = still_time;
    const auto started = std::chrono::steady_clock::now();
    _start(capture);
    QVERIFY(_wait_for_files(1));
    QVERIFY(_times().first() - started >= std::chrono::duration<double>(still_time));
    QCOMPARE(_grey_of(_paths().first()), 77);
    QTest::qWait(500);
    QCOMPARE(_paths().size(), 1);
}

// A slide shown again: the loop sees the change, grabs, finds the repeat and
// writes nothing; the next new picture is saved as usual.
void TestSlideMonitoring::a_repeat_is_neither_written_nor_reported_as_a_screenshot()
{
    _shown = 100;
    _script->set_behaviour([this](const QRect&, int, Frame& frame) {
        frame = ScreenScript::solid_frame(40, 30, std::uint8_t(_shown.load()));
    });
    auto capture = std::make_shared<ScreenCapture>(_folder->path(), 50.0, std::make_unique<ScriptedGrabber>(_script));
    capture->set_monitor_area(area_text);
    capture->set_screenshot_area(area_text);
    capture->options.repeats = std::make_shared<RepeatFilter>();
    // Each picture is held until the loop has looked at it and, when it
    // changed, grabbed it for its screenshot: a loaded machine may take
    // longer than its usual pace.
    const auto grabs = [this] {
        std::lock_guard<std::mutex> lock(_script->lock);
        return int(_script->grabs.size());
    };
    _start(capture);
    QVERIFY(QTest::qWaitFor([&] { return grabs() >= 2; }, 5000));
    for (const int grey : { 200, 100, 200, 30 }) {
        const int before = grabs();
        _shown = grey;
        QVERIFY(QTest::qWaitFor([&] { return grabs() >= before + 2; }, 5000));
    }
    QVERIFY(_wait_for_files(3));
    QTest::qWait(300);
    const QStringList paths = _paths();
    QCOMPARE(paths.size(), 3);
    QCOMPARE(_grey_of(paths[0]), 200);
    QCOMPARE(_grey_of(paths[1]), 100);
    QCOMPARE(_grey_of(paths[2]), 30);
    QStringList repeats;
    {
        std::lock_guard<std::mutex> lock(_files_lock);
        repeats = _repeats;
    }
    QCOMPARE(repeats, QStringList { paths[0] });
    QCOMPARE(QDir(_folder->path()).entryList(QDir::Files).size(), 3);
}

// The wait ends with a check of its own, as a still screen sends no reports;
// after the screenshot the loop is quiet again until the next change.
void TestSlideMonitoring::after_the_wait_a_still_screen_is_not_grabbed()
{
    const QRect patch_rect(600, 400, 120, 90);
    ScreenPatch patch(patch_rect, QColor(40, 40, 40));
    QVERIFY(patch.show_on_screen());
    auto counts = std::make_shared<CountingGrabber::Counts>();
    auto capture = std::make_shared<ScreenCapture>(_folder->path(), 50.0,
        std::make_unique<CountingGrabber>(PlatformFactory::create_screen_grabber(), counts),
        PlatformFactory::create_change_source());
    capture->set_monitor_area(QStringLiteral("600,400,720,490"));
    capture->set_screenshot_area(QStringLiteral("600,400,720,490"));
    capture->options.still_time = 0.3;
    _start(capture);
    QVERIFY(QTest::qWaitFor([&] { return counts->of(patch_rect) >= 2; }, 5000));
    QTest::qWait(200);

    patch.set_colour(QColor(230, 230, 30));
    QVERIFY(patch.wait_until_drawn());
    QVERIFY(_wait_for_files(1));
    QCOMPARE(QColor(QImage(_paths().first()).pixel(10, 10)), QColor(230, 230, 30));
    const int grabs = counts->of(patch_rect);
    QTest::qWait(700);
    QCOMPARE(counts->of(patch_rect), grabs);
    QCOMPARE(_paths().size(), 1);
}

void TestSlideMonitoring::a_stop_saves_the_screenshot_that_waits()
{
    // A slide changes, and the run is stopped before the long wait for a
    // still screen is over: the slide is on the screen, and must be saved.
    // A member: a failed check returns before the loop is stopped.
    std::atomic<int>& grabs_after_change = _shown;
    grabs_after_change = 0;
    _playing = false;
    _script->set_behaviour([this, &grabs_after_change](const QRect&, int, Frame& frame) {
        if (_playing)
            ++grabs_after_change;
        frame = ScreenScript::solid_frame(40, 30, _playing ? 200 : 60);
    });
    auto capture = std::make_shared<ScreenCapture>(_folder->path(), 50.0, std::make_unique<ScriptedGrabber>(_script));
    capture->set_monitor_area(area_text);
    capture->set_screenshot_area(area_text);
    capture->options.still_time = 30.0;
    _start(capture);
    QTest::qWait(300);
    _playing = true;
    // Seen, and compared again while it waits.
    QVERIFY(QTest::qWaitFor([&] { return grabs_after_change >= 2; }, 5000));
    QVERIFY(_paths().isEmpty());

    _capture->stop_monitoring();
    _loop.join();
    const QStringList paths = _paths();
    QCOMPARE(paths.size(), 1);
    QCOMPARE(_grey_of(paths.first()), 200);
}

void TestSlideMonitoring::a_page_between_two_transitions_is_saved()
{
    // Page 60, a fade of 0.6 s, page 200 for 0.7 s, then the next fade
    // that never ends: the wait of 1 s is never over while page 200 shows,
    // yet it was finished, and must be saved.
    // A member: the loop may grab once more after this function returns.
    std::atomic<std::chrono::steady_clock::rep>& turned = _first_change;
    turned = 0;
    _script->set_behaviour([&turned](const QRect&, int call, Frame& frame) {
        if (turned == 0) {
            frame = ScreenScript::solid_frame(40, 30, 60);
            return;
        }
        const double since = std::chrono::duration<double>(
            std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(turned))
                                 .count();
        const bool on_page = since >= 0.6 && since < 1.3;
        frame = ScreenScript::solid_frame(40, 30, on_page ? 200 : std::uint8_t(100 + (call % 5) * 12));
    });
    auto capture = std::make_shared<ScreenCapture>(_folder->path(), 100.0, std::make_unique<ScriptedGrabber>(_script));
    capture->set_monitor_area(area_text);
    capture->set_screenshot_area(area_text);
    capture->options.still_time = 1.0;
    _start(capture, 0.0);
    QTest::qWait(300);
    turned = std::chrono::steady_clock::now().time_since_epoch().count();
    QVERIFY(_wait_for_files(1, 5000));
    const QStringList paths = _paths();
    QCOMPARE(paths.size(), 1);
    QCOMPARE(_grey_of(paths.first()), 200);
}

QTEST_MAIN(TestSlideMonitoring)
#include "test_slide_monitoring.moc"
