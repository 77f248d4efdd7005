#include "support/engine_log_recorder.h"
#include "support/scripted_change_source.h"
#include "support/scripted_grabber.h"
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
using Clock = std::chrono::steady_clock;

namespace {

const QString monitor_text = QStringLiteral("0,0,100,100");
const QRect monitor_rect(0, 0, 100, 100);
const QString screenshot_text = QStringLiteral("200,0,300,100");
const QString polling_line = QStringLiteral("Checking the monitor area every 0.1 s: %1");

double seconds_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

// The loop driven by what a change source reports, on a scripted screen: when
// it looks, when it does not, and how it goes back to looking at a steady pace.
class TestEventDrivenMonitoring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void without_a_report_nothing_is_grabbed();
    void a_reported_change_is_checked_once_the_drawing_settles_data();
    void a_reported_change_is_checked_once_the_drawing_settles();
    void drawing_that_never_settles_is_checked_on_the_pace();
    void a_reported_change_under_the_threshold_gives_no_file();
    void reports_within_min_interval_wait_for_its_end();
    void a_change_of_the_sensitivity_takes_a_new_reference_at_once();
    void pause_stops_watching_and_resume_looks_at_once();
    void stop_and_pause_wake_a_waiting_loop_data();
    void stop_and_pause_wake_a_waiting_loop();
    void a_silent_source_gives_way_to_polling();
    void without_reports_the_loop_polls_data();
    void without_reports_the_loop_polls();

private:
    std::shared_ptr<ScreenCapture> _engine(std::unique_ptr<ChangeSource> source);
    std::shared_ptr<ScreenCapture> _engine() { return _engine(std::make_unique<ScriptedChangeSource>(_changes)); }
    void _start_loop(double min_interval);
    void _stop_loop();
    int _checks() const { return int(_script->grabs_of(monitor_rect).size()); }
    int _files() const { return int(_paths().size()); }
    QStringList _paths() const;
    // The screen shows a new grey, then the source reports it, as the X
    // server's would once the drawing is done.
    void _draw(int grey);

    std::unique_ptr<QTemporaryDir> _folder;
    std::shared_ptr<ScreenScript> _script;
    std::shared_ptr<ChangeScript> _changes;
    // What the screen shows: a plain grey, one pixel of it in another grey
    // when spot is not zero.
    std::shared_ptr<std::atomic<int>> _grey;
    std::shared_ptr<std::atomic<int>> _spot;
    std::shared_ptr<ScreenCapture> _capture;
    mutable std::mutex _files_lock;
    QStringList _written;
    std::thread _loop;
};

void TestEventDrivenMonitoring::init()
{
    _folder = std::make_unique<QTemporaryDir>();
    QVERIFY(_folder->isValid());
    _script = std::make_shared<ScreenScript>();
    _changes = std::make_shared<ChangeScript>();
    _grey = std::make_shared<std::atomic<int>>(40);
    _spot = std::make_shared<std::atomic<int>>(0);
    _script->set_behaviour([grey = _grey, spot = _spot](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), std::uint8_t(grey->load()));
        if (*spot)
            std::fill(frame.pixels.begin(), frame.pixels.begin() + 3, std::uint8_t(spot->load()));
    });
    _written.clear();
}

void TestEventDrivenMonitoring::cleanup()
{
    _stop_loop();
    _capture.reset();
}

std::shared_ptr<ScreenCapture> TestEventDrivenMonitoring::_engine(std::unique_ptr<ChangeSource> source)
{
    _capture = std::make_shared<ScreenCapture>(
        _folder->path(), 50.0, std::make_unique<ScriptedGrabber>(_script), std::move(source));
    _capture->set_monitor_area(monitor_text);
    _capture->set_screenshot_area(screenshot_text);
    _capture->on_screenshot = [this](const QString& path) {
        std::lock_guard<std::mutex> lock(_files_lock);
        _written.append(path);
    };
    return _capture;
}

void TestEventDrivenMonitoring::_start_loop(double min_interval)
{
    std::shared_ptr<ScreenCapture> capture = _capture;
    _loop = std::thread([capture, min_interval] { capture->start_monitoring(min_interval); });
    // The reference and the comparison that follows it at once.
    QVERIFY(QTest::qWaitFor([&] { return _checks() >= 2; }, 5000));
}

void TestEventDrivenMonitoring::_stop_loop()
{
    if (!_loop.joinable())
        return;
    _capture->stop_monitoring();
    _loop.join();
}

QStringList TestEventDrivenMonitoring::_paths() const
{
    std::lock_guard<std::mutex> lock(_files_lock);
    return _written;
}

void TestEventDrivenMonitoring::_draw(int grey)
{
    *_grey = grey;
    _changes->report();
}

void TestEventDrivenMonitoring::without_a_report_nothing_is_grabbed()
{
    _engine();
    _start_loop(0.0);
    QVERIFY(_changes->watching());
    QCOMPARE(_changes->area(), monitor_rect);
    QTest::qWait(800);
    QCOMPARE(_checks(), 2);
    QCOMPARE(_files(), 0);
}

void TestEventDrivenMonitoring::a_reported_change_is_checked_once_the_drawing_settles_data()
{
    QTest::addColumn<QList<int>>("steps");
    QTest::newRow("in one step") << QList<int> { 200 };
    QTest::newRow("in two steps 10 ms apart") << QList<int> { 120, 200 };
}

void TestEventDrivenMonitoring::a_reported_change_is_checked_once_the_drawing_settles()
{
    QFETCH(QList<int>, steps);
    _engine();
    _start_loop(0.0);
    // A quiet spell: the pace of checks no longer holds the next one back.
    QTest::qWait(300);
    Clock::time_point last_step;
    double longest_gap = 0.0;
    for (int i = 0; i < steps.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(10ms);
        if (i > 0)
            longest_gap = std::max(longest_gap, seconds_between(last_step, Clock::now()));
        last_step = Clock::now();
        _draw(steps[i]);
    }
    QVERIFY(QTest::qWaitFor([&] { return _files() == 1; }, 3000));
    QTest::qWait(300);
    // A loaded machine may hold this thread back past the settle time
    // between two steps: the drawing then did settle in between, and a
    // check of its own is right.
    if (longest_gap >= 0.018 && _checks() == 4)
        QSKIP("the steps were drawn further apart than the settle time");
    QCOMPARE(_checks(), 3);
    QCOMPARE(_files(), 1);
    // Not before the drawing had stopped for the settle time.
    const Clock::time_point check = _script->grabs_of(monitor_rect).at(2).time;
    QVERIFY2(
        seconds_between(last_step, check) >= 0.0195, qPrintable(QString::number(seconds_between(last_step, check))));
    const QImage written(_paths().first());
    QCOMPARE(qGray(written.pixel(50, 50)), steps.last());
}

void TestEventDrivenMonitoring::drawing_that_never_settles_is_checked_on_the_pace()
{
    _engine();
    _start_loop(0.0);
    std::atomic<bool> playing { true };
    std::thread video([&] {
        for (int frame = 0; playing; ++frame) {
            _draw(frame % 2 ? 60 : 180);
            std::this_thread::sleep_for(5ms);
        }
    });
    QTest::qWait(1200);
    playing = false;
    video.join();
    _stop_loop();

    const QList<ScreenScript::Grab> checks = _script->grabs_of(monitor_rect);
    QVERIFY2(checks.size() >= 2 + 3, qPrintable(QString::number(checks.size())));
    for (int i = 2; i < checks.size(); ++i) {
        const double gap = seconds_between(checks[i - 1].time, checks[i].time);
        QVERIFY2(gap >= 0.095, qPrintable(QStringLiteral("check %1 after %2 s").arg(i).arg(gap)));
    }
}

void TestEventDrivenMonitoring::a_reported_change_under_the_threshold_gives_no_file()
{
    _engine();
    _start_loop(0.0);
    *_spot = 250;
    _changes->report(QRect(0, 0, 1, 1));
    QVERIFY(QTest::qWaitFor([&] { return _checks() == 3; }, 3000));
    QTest::qWait(300);
    QCOMPARE(_checks(), 3);
    QCOMPARE(_files(), 0);
}

void TestEventDrivenMonitoring::reports_within_min_interval_wait_for_its_end()
{
    _engine();
    _start_loop(1.0);
    _draw(200);
    QVERIFY(QTest::qWaitFor([&] { return _files() == 1; }, 3000));
    // Changes right after the screenshot are looked at when min_interval
    // has passed, not before and not never.
    QTest::qWait(100);
    _draw(90);
    QVERIFY(QTest::qWaitFor([&] { return _files() == 2; }, 3000));
    const QList<ScreenScript::Grab> checks = _script->grabs_of(monitor_rect);
    QCOMPARE(checks.size(), 4);
    const double gap = seconds_between(checks[2].time, checks[3].time);
    QVERIFY2(gap >= 0.99, qPrintable(QString::number(gap)));
}

void TestEventDrivenMonitoring::a_change_of_the_sensitivity_takes_a_new_reference_at_once()
{
    _engine();
    EngineLogRecorder log(true);
    _start_loop(0.0);
    // Were the reference taken only at the next report, it would be taken
    // after the change and hide it.
    _capture->update_sensitivity(60);
    QVERIFY(QTest::qWaitFor([&] { return log.count(QStringLiteral("Initial capture stored")) == 2; }, 1000));
    QVERIFY(QTest::qWaitFor([&] { return _checks() == 4; }, 1000));
    _draw(200);
    QVERIFY(QTest::qWaitFor([&] { return _files() == 1; }, 3000));
}

void TestEventDrivenMonitoring::pause_stops_watching_and_resume_looks_at_once()
{
    _engine();
    _start_loop(0.0);
    _capture->pause_monitoring();
    QVERIFY(QTest::qWaitFor([&] { return !_changes->watching(); }, 1000));

    // What changes meanwhile goes unreported and unlooked at.
    _draw(200);
    QTest::qWait(300);
    QCOMPARE(_checks(), 2);

    // The first check after the resume compares with the frame from before
    // the pause.
    _capture->resume_monitoring();
    QVERIFY(QTest::qWaitFor([&] { return _files() == 1; }, 1000));
    QVERIFY(_changes->watching());
    QCOMPARE(_checks(), 3);
}

void TestEventDrivenMonitoring::stop_and_pause_wake_a_waiting_loop_data()
{
    QTest::addColumn<bool>("pause");
    QTest::newRow("stop") << false;
    QTest::newRow("pause") << true;
}

void TestEventDrivenMonitoring::stop_and_pause_wake_a_waiting_loop()
{
    QFETCH(bool, pause);
    _engine();
    // Shared with the thread, which may outlive this function.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ScreenCapture> capture = _capture;
    _loop = std::thread([capture, ended] {
        capture->start_monitoring(600.0);
        *ended = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return _checks() >= 2; }, 5000));
    // After a screenshot the loop has ten minutes to wait; only a wake-up
    // can end that early.
    _draw(200);
    QVERIFY(QTest::qWaitFor([&] { return _files() == 1; }, 3000));
    QTest::qWait(100);

    QElapsedTimer elapsed;
    elapsed.start();
    if (pause) {
        _capture->pause_monitoring();
        QVERIFY(QTest::qWaitFor([&] { return !_changes->watching(); }, 5000));
    } else {
        _capture->stop_monitoring();
        QVERIFY(QTest::qWaitFor([&] { return ended->load(); }, 5000));
    }
    QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
}

void TestEventDrivenMonitoring::a_silent_source_gives_way_to_polling()
{
    _engine();
    EngineLogRecorder log;
    _start_loop(0.0);
    // The source watches and stays live, but reports nothing.
    *_grey = 200;
    // The rare check finds the change all the same; the report it waits
    // for never comes, and the loop goes back to looking at the pace.
    QVERIFY(QTest::qWaitFor([&] { return _files() == 1; }, 8000));
    const QString line = polling_line.arg(QStringLiteral("change events stopped coming"));
    QVERIFY(log.wait_for(line, 3000));
    QVERIFY(!_changes->watching());

    for (int i = 0; i < 4; ++i) {
        *_grey = i % 2 ? 200 : 90;
        QVERIFY(QTest::qWaitFor([&] { return _files() == 2 + i; }, 1000));
        QTest::qWait(150);
    }
    QTest::qWait(200);
    QCOMPARE(_files(), 5);
    QCOMPARE(log.count(line), 1);
    QCOMPARE(log.errors(), QStringList { line });
}

void TestEventDrivenMonitoring::without_reports_the_loop_polls_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("breakdown");
    QTest::addColumn<bool>("no_source");
    QTest::newRow("no source: polling by choice, nothing said") << QString() << QString() << true;
    QTest::newRow("a source that cannot report") << "the X server has no DAMAGE extension" << QString() << false;
    QTest::newRow("a source that breaks down")
        << QString() << "the connection to the X server failed or was lost" << false;
}

void TestEventDrivenMonitoring::without_reports_the_loop_polls()
{
    QFETCH(QString, refusal);
    QFETCH(QString, breakdown);
    QFETCH(bool, no_source);
    if (no_source)
        _engine(nullptr);
    else
        _engine();
    if (!refusal.isEmpty())
        _changes->refuse(refusal);
    EngineLogRecorder log;
    _start_loop(0.0);
    if (!breakdown.isEmpty())
        _changes->break_down(breakdown);

    // Every change is caught with no report, a pause and a resume on the way.
    for (int i = 0; i < 4; ++i) {
        *_grey = i % 2 ? 200 : 90;
        QVERIFY(QTest::qWaitFor([&] { return _files() == 1 + i; }, 1000));
        if (i == 1) {
            _capture->pause_monitoring();
            QTest::qWait(150);
            _capture->resume_monitoring();
        }
        QTest::qWait(150);
    }
    const int checks_before = _checks();
    QTest::qWait(500);
    QVERIFY2(_checks() - checks_before >= 3, qPrintable(QString::number(_checks() - checks_before)));
    QCOMPARE(_files(), 4);
    const QString reason = refusal.isEmpty() ? breakdown : refusal;
    QCOMPARE(log.errors(), reason.isEmpty() ? QStringList() : QStringList { polling_line.arg(reason) });
}

QTEST_GUILESS_MAIN(TestEventDrivenMonitoring)
#include "test_event_driven_monitoring.moc"
