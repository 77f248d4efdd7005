/*
 * Runs monitor loops on their own threads over a scripted grabber and checks how they start, stop
 * and report their end. Each test takes a run from an engine's begin_run and hands both to
 * MonitorLoops::start; every grab then goes through the behaviour set in init, whose gate can hold
 * a loop in the middle of a grab. Reports reach the test only while the receiver's thread handles
 * events, so tests choose between QTest::qWaitFor, which delivers them, and wait_without_events,
 * which leaves them queued. Use counts and weak pointers on the engines show when a loop's thread
 * has let go.
 */
#include "core/monitor_loops.h"
#include "support/capture_gate.h"
#include "support/engine_log_recorder.h"
#include "support/scripted_change_source.h"
#include "support/scripted_grabber.h"
#include "utils/monitor_run.h"
#include "utils/screen_capture.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Areas are written as two corners, while QRect takes a corner and a size: "20,20,30,30" is the 10
// by 10 rectangle at 20,20. Each string must match the rectangle below it, or the grab counts stay
// at zero.
const QString first_area = QStringLiteral("0,0,10,10");
const QRect first_rect(0, 0, 10, 10);
const QString second_area = QStringLiteral("20,20,30,30");
const QRect second_rect(20, 20, 10, 10);
const QString grab_failure = QStringLiteral("the display went away");

// What the scripted grabs do: every grab passes the gate, then gives black
// pixels, or throws once told to fail.
struct GatedScreen
{
    CaptureGate gate;
    // Set by the test and read inside a grab, which runs on the loop's thread, hence atomic.
    std::atomic<bool> failing { false };
};

// Waits without handling events, so that a report the loop has queued stays
// queued.
template <typename Condition> bool wait_without_events(Condition condition)
{
    // The condition is tested before the clock, so one that already holds gives true without
    // sleeping. Otherwise it is tried about every 5 ms, and false comes back once 5 seconds have
    // passed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

// QtTest keeps data columns as meta types, so the optional must be declared before addColumn and
// QFETCH can use it. The macro specialises a Qt template and so has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestMonitorLoops : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::shared_ptr<GatedScreen> _screen;
    std::shared_ptr<ScreenScript> _script;

    // Engines made here share one script, so only the area tells their grabs apart. The caller
    // gets the only reference the test holds, which is what the use_count checks rely on.
    std::shared_ptr<ScreenCapture> _engine(const QString& monitor_area = first_area)
    {
        auto engine = std::make_shared<ScreenCapture>(_dir.path(), 50.0, std::make_unique<ScriptedGrabber>(_script));
        engine->set_monitor_area(monitor_area);
        engine->set_screenshot_area(first_area);
        return engine;
    }

    int _grabs(const QRect& area) const { return int(_script->grabs_of(area).size()); }

private Q_SLOTS:
    // Runs before each test and each data row, so grab counts start at zero, the gate is new and
    // no grab fails.
    void init()
    {
        _screen = std::make_shared<GatedScreen>();
        _script = std::make_shared<ScreenScript>();
        // The screen is captured by value as a shared pointer, not reached through the test
        // object: a loop that outlives its test keeps its own gate even after the next init has
        // replaced _screen.
        _script->set_behaviour([screen = _screen](const QRect& area, int, Frame& frame) {
            screen->gate.pass();
            if (screen->failing)
                throw std::runtime_error(grab_failure.toStdString());
            frame.width = area.width();
            frame.height = area.height();
            frame.bytes_per_line = area.width() * 4;
            // Four bytes a pixel with no padding: a 10 by 10 area gives 40 bytes a line and 400
            // zero bytes in all.
            frame.pixels.assign(std::size_t(frame.bytes_per_line) * std::size_t(frame.height), 0);
        });
    }

    void cleanup()
    {
        // A loop a test left held at the gate must be able to end.
        _screen->gate.open();
    }

    void stop_all_ends_the_loops_and_they_let_go_of_their_engines()
    {
        QObject receiver;
        MonitorLoops loops(&receiver);
        const auto first = _engine(first_area);
        const auto second = _engine(second_area);
        const auto first_run = first->begin_run();
        const auto second_run = second->begin_run();
        loops.start(first, first_run, 0.0, nullptr);
        loops.start(second, second_run, 0.0, nullptr);
        QVERIFY(QTest::qWaitFor([&] { return _grabs(first_rect) > 0 && _grabs(second_rect) > 0; }, 5000));
        QCOMPARE(loops.running_loops(), 2);

        // True means that the loops ended within the time given; the checks below then need no
        // further waiting.
        QVERIFY(loops.stop_all(1000ms));
        QCOMPARE(loops.running_loops(), 0);
        QVERIFY(!first_run->running && !second_run->running);
        // One reference is the test's own. A higher count would mean that a loop's thread, or the
        // bookkeeping of the loops, still holds the engine.
        QCOMPARE(first.use_count(), 1L);
        QCOMPARE(second.use_count(), 1L);
    }

    void stop_right_after_start_is_not_lost()
    {
        // The thread may not have reached its loop when the stop comes.
        QObject receiver;
        MonitorLoops loops(&receiver);
        // Whether the stop comes before the thread reaches its loop is a matter of timing, so one
        // round proves little. Each round takes a new engine and run, so no state carries over.
        for (int round = 0; round < 30; ++round) {
            const auto engine = _engine();
            const auto run = engine->begin_run();
            loops.start(engine, run, 0.0, nullptr);
            QVERIFY(loops.stop_all(1000ms));
            QVERIFY(!run->running);
            QVERIFY(!engine->is_running());
            QCOMPARE(engine.use_count(), 1L);
        }
    }

    void stop_all_wakes_a_loop_waiting_for_a_change()
    {
        // A live source that reports nothing: the screen stays as it is.
        auto changes = std::make_shared<ChangeScript>();
        // Built by hand because _engine passes no change source.
        auto engine = std::make_shared<ScreenCapture>(_dir.path(), 50.0, std::make_unique<ScriptedGrabber>(_script),
            std::make_unique<ScriptedChangeSource>(changes));
        engine->set_monitor_area(first_area);
        engine->set_screenshot_area(first_area);
        QObject receiver;
        MonitorLoops loops(&receiver);
        loops.start(engine, engine->begin_run(), 600.0, nullptr);
        // Two grabs and an active watch mean that the loop has settled into waiting. The count is
        // compared with 2 again after the stop, so neither the pause nor the wake-up may cause
        // another grab.
        QVERIFY(QTest::qWaitFor([&] { return _grabs(first_rect) == 2 && changes->watching(); }, 5000));
        QTest::qWait(100);

        // Its next look is seconds away; a quit does not wait for it.
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(loops.stop_all(10s));
        // The stop was allowed 10 seconds but must be done within one, which tells a loop that was
        // woken from one that was merely waited for.
        QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(_grabs(first_rect), 2);
        QVERIFY(!changes->watching());
    }

    void stop_all_waits_no_longer_than_told()
    {
        QObject receiver;
        MonitorLoops loops(&receiver);
        const auto engine = _engine();
        // Closed before the start, so the very first grab is held and the loop cannot see the
        // stop.
        _screen->gate.close();
        loops.start(engine, engine->begin_run(), 0.0, nullptr);
        QVERIFY(QTest::qWaitFor([&] { return _screen->gate.waiting() > 0; }, 5000));

        QVERIFY(!loops.stop_all(200ms));
        // A loop that missed the deadline is still counted, and a later stop_all waits for it
        // again once the gate is open.
        QCOMPARE(loops.running_loops(), 1);
        _screen->gate.open();
        QVERIFY(loops.stop_all(1000ms));
        QCOMPARE(loops.running_loops(), 0);
    }

    void destruction_stops_and_awaits_the_loops()
    {
        const auto engine = _engine();
        const auto run = engine->begin_run();
        {
            // The engine and the run live outside this block so that they can be examined after
            // it. The loops are declared after the receiver and therefore go first, while the
            // receiver still exists.
            QObject receiver;
            MonitorLoops loops(&receiver);
            loops.start(engine, run, 0.0, nullptr);
            QVERIFY(QTest::qWaitFor([&] { return _grabs(first_rect) > 0; }, 5000));
        }
        QVERIFY(!run->running);
        QCOMPARE(engine.use_count(), 1L);
    }

    void on_end_tells_how_the_loop_ended_data()
    {
        QTest::addColumn<QString>("monitor_area");
        QTest::addColumn<bool>("failing_grab");
        QTest::addColumn<std::optional<QString>>("failure");
        QTest::newRow("stopped: no reason") << first_area << false << std::optional<QString>();
        QTest::newRow("a failing grab: its reason") << first_area << true << std::optional<QString>(grab_failure);
        // "abc" has no comma, so splitting it gives one value where four are needed.
        QTest::newRow("an area the engine rejects: its reason")
            << "abc" << false
            << std::optional<QString>("Invalid monitor area format: expected 4 values separated by ',', got 1");
    }

    void on_end_tells_how_the_loop_ended()
    {
        QFETCH(QString, monitor_area);
        QFETCH(bool, failing_grab);
        QFETCH(std::optional<QString>, failure);
        EngineLogRecorder engine_log;
        struct End
        {
            std::shared_ptr<MonitorRun> run;
            std::optional<QString> failure;
            // Noted inside the callback, to be compared with the test's own thread.
            std::thread::id thread;
        };
        QList<End> ends;
        QObject receiver;
        MonitorLoops loops(&receiver);
        const auto engine = _engine(monitor_area);
        const auto run = engine->begin_run();
        _screen->failing = failing_grab;

        loops.start(engine, run, 0.0, [&](const std::shared_ptr<MonitorRun>& ended, std::optional<QString> reason) {
            ends.append({ ended, reason, std::this_thread::get_id() });
        });
        // A loop with a failure ends by itself. Only the row without one has to be stopped, and
        // not before it has grabbed once.
        if (!failure) {
            QVERIFY(wait_without_events([&] { return _grabs(first_rect) > 0; }));
            QVERIFY(loops.stop_all(1000ms));
        }
        QVERIFY(wait_without_events([&] { return loops.running_loops() == 0; }));
        // The loop's thread has ended; the report waits for the receiver's thread.
        QVERIFY(ends.isEmpty());

        QVERIFY(QTest::qWaitFor([&] { return !ends.isEmpty(); }, 5000));
        // Handles events a little longer, so that a second report for the same run would show up
        // in the count.
        QTest::qWait(50);
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends[0].run, run);
        QCOMPARE(ends[0].failure, failure);
        QVERIFY(ends[0].thread == std::this_thread::get_id());
        QVERIFY(!run->running);
    }

    void on_end_is_not_called_once_the_loops_are_gone_data()
    {
        QTest::addColumn<bool>("loop_outlives_them");
        QTest::newRow("a loop that ends after them") << true;
        QTest::newRow("a loop that ended before them, its report not yet handled") << false;
    }

    void on_end_is_not_called_once_the_loops_are_gone()
    {
        QFETCH(bool, loop_outlives_them);
        QObject receiver;
        bool called = false;
        auto engine = _engine();
        const auto run = engine->begin_run();
        // Watches the engine without keeping it alive. Since the test's own reference is moved
        // into start, expiry means that the loop's side has let go.
        const std::weak_ptr<ScreenCapture> watched = engine;
        if (loop_outlives_them)
            _screen->gate.close();
        {
            MonitorLoops loops(&receiver);
            loops.start(std::move(engine), run, 0.0,
                [&](const std::shared_ptr<MonitorRun>&, std::optional<QString>) { called = true; });
            if (loop_outlives_them) {
                // Held in a grab, the loop outlasts the wait of the destruction.
                QVERIFY(wait_without_events([&] { return _screen->gate.waiting() > 0; }));
            } else {
                QVERIFY(wait_without_events([&] { return _grabs(first_rect) > 0; }));
                QVERIFY(loops.stop_all(1000ms));
            }
        }
        if (loop_outlives_them) {
            // The destructor has returned although the held loop still owns the engine: its wait
            // has a limit.
            QVERIFY(!watched.expired());
            _screen->gate.open();
        }
        QVERIFY(wait_without_events([&] { return watched.expired(); }));
        // The loop is over by now; these 200 ms of event handling give a stray report the chance
        // to arrive.
        QTest::qWait(200);
        QVERIFY(!called);
    }

    void queued_reports_die_with_the_receiver()
    {
        bool called = false;
        auto receiver = std::make_unique<QObject>();
        MonitorLoops loops(receiver.get());
        const auto engine = _engine();
        loops.start(engine, engine->begin_run(), 0.0,
            [&](const std::shared_ptr<MonitorRun>&, std::optional<QString>) { called = true; });
        // No events are handled from here until the receiver is gone, so the report is still
        // queued when it is deleted. Qt drops events posted to a deleted object.
        QVERIFY(wait_without_events([&] { return _grabs(first_rect) > 0; }));
        QVERIFY(loops.stop_all(1000ms));
        receiver.reset();
        QTest::qWait(100);
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestMonitorLoops)
#include "test_monitor_loops.moc"
