/*
 * Drives a CaptureController over a scripted screen and compares its signals, log lines, grabs and
 * saved files with what a capture should produce. A CaptureRig ties the controller to its engine
 * slot and event log and records what they emit; the loops grab on threads of their own, through a
 * behaviour that passes a shared gate and can be told to fail. Tests start a run, let the event
 * loop turn with qWait or qWaitFor so that reports and countdown ticks arrive, then compare the
 * records. What is compared straight after a call, with no wait between, is what the call did by
 * itself.
 */
#include "core/capture_controller.h"
#include "core/countdown.h"
#include "core/engine_slot.h"
#include "core/event_log.h"
#include "core/run_summary.h"
#include "support/capture_gate.h"
#include "support/test_platform.h"
#include "utils/screen_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// The text holds left, top, right and bottom edges while QRect takes a width and height, so each
// pair must be changed together: 100,100,110,108 is 10 wide and 8 high. The behaviour tells the
// two areas apart by comparing with monitor_rect.
const QString monitor_text = QStringLiteral("0,0,40,30");
const QRect monitor_rect(0, 0, 40, 30);
const QString screenshot_text = QStringLiteral("100,100,110,108");
const QRect screenshot_rect(100, 100, 10, 8);
// Thrown by the scripted grabs and expected back word for word in the loop's failure report and in
// the single shot's warning.
const QString grab_failure = QStringLiteral("the display went away");
const QString no_countdown = QStringLiteral("Time left: --:--:--");

// How the scripted screen behaves, shared by the grabbers of every engine a
// test makes.
struct ScreenControl
{
    // Every grab passes it first.
    CaptureGate gate;
    // The monitor-area grab with this number, counted over every engine,
    // throws; none when negative.
    std::atomic<int> failing_monitor_call { -1 };
    // Every grab throws.
    std::atomic<bool> failing { false };
};

// The monitor area turns from black to white and back on every grab, so that
// every comparison sees every pixel change; the screenshot area is grey.
ScreenScript::Behaviour changing_screen(std::shared_ptr<ScreenControl> control)
{
    // The control is captured by value, so a loop that is still grabbing keeps the gate and the
    // flags alive for itself. The gate comes before the failure check, which lets a test hold a
    // grab, act, and have it fail afterwards.
    return [control](const QRect& area, int call, Frame& frame) {
        control->gate.pass();
        if (control->failing || (area == monitor_rect && call == control->failing_monitor_call))
            throw std::runtime_error(grab_failure.toStdString());
        // Even call numbers give black and odd ones white, so two successive monitor grabs differ
        // in each pixel. With one fixed grey for the screenshot area, a change can come from the
        // monitor area alone.
        frame
            = ScreenScript::solid_frame(area.width(), area.height(), area == monitor_rect ? (call % 2 ? 255 : 0) : 128);
    };
}

// Automatic capture with no window: the controller with its engine slot and
// event log over a scripted screen, and a record of all it told.
class CaptureRig
{
public:
    // The period is how long one second of the countdown lasts here. At 50 ms a countdown of 3
    // seconds is over in about 150 ms, which keeps the tests short.
    CaptureRig(const QString& save_path, std::shared_ptr<ScreenControl> screen, int countdown_period_ms = 50)
        : control(std::move(screen))
        , script(std::make_shared<ScreenScript>())
        , engine_slot(TestPlatform::scripted(script).create_screen_grabber)
        , capture(engine_slot, event_log, nullptr, countdown_period_ms)
        , _save_path(save_path)
    {
        // The behaviour is set before a start is possible, so the first grab already sees it. A
        // test may replace it, as long as it does so before its own start.
        script->set_behaviour(changing_screen(control));
        // Each connection uses the sender as its context, so it goes when the sender goes. The
        // slots just append to the lists, which keeps the order in which things were told.
        QObject::connect(
            &event_log, &EventLog::event_logged, &event_log, [this](const QString& line) { lines << line; });
        QObject::connect(
            &capture, &CaptureController::state_changed, &capture, [this](CaptureState state) { states << state; });
        QObject::connect(&capture, &CaptureController::time_left_changed, &capture,
            [this](const QString& text) { time_left << text; });
        QObject::connect(
            &capture, &CaptureController::captures_changed, &capture, [this](int count) { counts << count; });
        QObject::connect(&capture, &CaptureController::screenshot_taken, &capture,
            [this](const QString& path) { screenshots << path; });
        QObject::connect(
            &capture, &CaptureController::loop_failed, &capture, [this](const QString& reason) { failures << reason; });
        QObject::connect(
            &capture, &CaptureController::warning, &capture, [this](const QString& message) { warnings << message; });
        QObject::connect(
            &capture, &CaptureController::error, &capture, [this](const QString& message) { errors << message; });
        QObject::connect(&capture, &CaptureController::close_requested, &capture, [this] { ++close_requests; });
    }

    // Every field filled in and valid; a screenshot as often as the screen
    // changes.
    CaptureRequest request(int sensitivity = 50) const
    {
        // Fields not set here keep their defaults, with which a start shows a countdown of
        // 01:00:00. A test that needs a short run sets stop_after itself.
        CaptureRequest request;
        request.save_path = _save_path;
        request.screenshot_area = screenshot_text;
        request.monitor_area = monitor_text;
        request.sensitivity = sensitivity;
        request.min_interval = QStringLiteral("0");
        return request;
    }

    int grabs(const QRect& area) const { return int(script->grabs_of(area).size()); }
    int grabs() const
    {
        // Loops add to this list from their own threads, so its size must be read under the
        // script's lock.
        std::lock_guard<std::mutex> guard(script->lock);
        return int(script->grabs.size());
    }

    std::shared_ptr<ScreenControl> control;
    std::shared_ptr<ScreenScript> script;
    // The controller is handed the event log and the engine slot, so both must be declared before
    // it: members are built in this order and destroyed in reverse, and the two outlive the
    // controller.
    EventLog event_log;
    EngineSlot engine_slot;
    CaptureController capture;

    QStringList lines;
    QList<CaptureState> states;
    QStringList time_left;
    QList<int> counts;
    QStringList screenshots;
    QStringList failures;
    QStringList warnings;
    QStringList errors;
    int close_requests = 0;

private:
    QString _save_path;
};

// What the event log says of a start with the rig's request.
QStringList start_lines(int sensitivity)
{
    // The order matters, as the tests compare whole lists. For 50 the first line reads
    // "sensitivity 50%": arg() replaces %1 and leaves the percent sign after it. The 0.0s comes
    // from the rig's min interval of "0".
    return { QStringLiteral("Started monitoring with sensitivity %1% and min interval 0.0s").arg(sensitivity),
        "Monitor area: " + monitor_text, "Screenshot area: " + screenshot_text };
}

} // namespace

// Most tests use the rig made afresh in init; those that need many rigs, or another countdown
// period, build their own over the same control and folder.
class TestCaptureController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<ScreenControl> _control;
    std::unique_ptr<CaptureRig> _rig;

    // The folder is named but not created here. Tests of refused starts rely on that: if it exists
    // afterwards, the controller made it.
    QString _shots() const { return _dir->filePath("shots"); }
    // A folder that doesn't exist lists as empty, so this also serves tests in which nothing was
    // saved.
    QStringList _files() const { return QDir(_shots()).entryList(QDir::Files); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row sees the records,
    // files or gate of another.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _control = std::make_shared<ScreenControl>();
        _rig = std::make_unique<CaptureRig>(_shots(), _control);
    }

    void cleanup()
    {
        // A loop a test left held at the gate must be able to end.
        _control->gate.open();
        // The rig goes before the temporary folder it saves into, which is removed with _dir.
        _rig.reset();
        _dir.reset();
    }

    // Several fields are empty in some rows to pin the order of the checks: save path, then
    // screenshot area, then monitor area, with one warning for the first that is missing.
    void start_refuses_missing_fields_in_order_data()
    {
        QTest::addColumn<bool>("save_path");
        QTest::addColumn<QString>("screenshot_area");
        QTest::addColumn<QString>("monitor_area");
        QTest::addColumn<QString>("warning");
        QTest::newRow("all empty: the save path first") << false << ""
                                                        << ""
                                                        << "Please set a save path first.";
        QTest::newRow("no save path") << false << screenshot_text << monitor_text << "Please set a save path first.";
        QTest::newRow("areas empty: the screenshot area next") << true << ""
                                                               << ""
                                                               << "Please set a screenshot area first.";
        QTest::newRow("no monitor area") << true << screenshot_text << ""
                                         << "Please set a monitor area first.";
    }

    void start_refuses_missing_fields_in_order()
    {
        QFETCH(bool, save_path);
        QFETCH(QString, screenshot_area);
        QFETCH(QString, monitor_area);
        QFETCH(QString, warning);
        CaptureRequest request = _rig->request();
        if (!save_path)
            request.save_path.clear();
        request.screenshot_area = screenshot_area;
        request.monitor_area = monitor_area;

        QVERIFY(!_rig->capture.start_capture(request));
        QCOMPARE(_rig->warnings, QStringList { warning });
        QVERIFY(_rig->errors.isEmpty());
        // A missing field is turned down before anything is logged. A number that can't be read is
        // different: there the log gets "Stopped monitoring", as number_fields checks.
        QVERIFY(_rig->lines.isEmpty());
        QCOMPARE(_rig->capture.state(), CaptureState::idle);
        QVERIFY(!_rig->engine_slot.engine());
        // A loop started by mistake would need a moment to reach its first grab; without this wait
        // the count of 0 would prove nothing.
        QTest::qWait(100);
        QCOMPARE(_rig->grabs(), 0);
        // Nothing started, so nothing was created either.
        QVERIFY(!QFileInfo::exists(_shots()));
    }

    void number_fields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("auto_stop");
        // Empty: refused with the reason below; else the first start line.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("started");
        // Just the interval is left open. The rows about other fields expect 0.0, from the rig's
        // own "0".
        const QString fifty = QStringLiteral("Started monitoring with sensitivity 50% and min interval %1s");
        QTest::newRow("min interval 1") << "min_interval"
                                        << "1" << true << "" << fifty.arg("1.0");
        QTest::newRow("min interval 2.5") << "min_interval"
                                          << "2.5" << true << "" << fifty.arg("2.5");
        QTest::newRow("min interval with blanks") << "min_interval"
                                                  << " 3 " << true << "" << fifty.arg("3.0");
        QTest::newRow("min interval with exponent") << "min_interval"
                                                    << "1e1" << true << "" << fifty.arg("10.0");
        // The stop time is read only if the run is to stop by itself, so nonsense in the unused
        // field must not block a start.
        QTest::newRow("stop after unread without auto stop") << "stop_after"
                                                             << "abc" << false << "" << fifty.arg("0.0");
        QTest::newRow("min interval abc") << "min_interval"
                                          << "abc" << true << "could not convert 'abc' to a number"
                                          << "";
        // "nan" and "inf" are refused with the same words as plain text, since neither is a usable
        // number of seconds.
        QTest::newRow("min interval nan") << "min_interval"
                                          << "nan" << true << "could not convert 'nan' to a number"
                                          << "";
        QTest::newRow("min interval inf") << "min_interval"
                                          << "inf" << true << "could not convert 'inf' to a number"
                                          << "";
        QTest::newRow("min interval with a comma") << "min_interval"
                                                   << "1,5" << true << "could not convert '1,5' to a number"
                                                   << "";
        QTest::newRow("stop after abc") << "stop_after"
                                        << "abc" << true << "could not convert 'abc' to a number"
                                        << "";
        QTest::newRow("stop after empty") << "stop_after"
                                          << "" << true << "could not convert '' to a number"
                                          << "";
        // This one is read as a number and then refused for its size, hence a reason of its own
        // that shows the value as 1e+300.
        QTest::newRow("stop after too long") << "stop_after"
                                             << "1e300" << true << "a stop after 1e+300 minutes is too long"
                                             << "";
        QTest::newRow("still time 0.5") << "still_time"
                                        << "0.5" << true << "" << fifty.arg("0.0");
        // The suffix in the field name tells number_fields to leave wait_until_still off; a still
        // time that isn't used may hold anything.
        QTest::newRow("still time unread without the wait") << "still_time unticked"
                                                            << "abc" << true << "" << fifty.arg("0.0");
        QTest::newRow("still time abc") << "still_time"
                                        << "abc" << true << "could not convert 'abc' to a number"
                                        << "";
        // Zero can be read but is refused: the still time must be above zero, so the limit itself
        // is already too low.
        QTest::newRow("still time 0") << "still_time"
                                      << "0" << true << "the still time must be more than 0 seconds"
                                      << "";
        QTest::newRow("still time negative") << "still_time"
                                             << "-2" << true << "the still time must be more than 0 seconds"
                                             << "";
    }

    // Every field is parsed before anything starts: a refused field leaves
    // no loop behind, and no engine that could grab or write.
    void number_fields()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, auto_stop);
        QFETCH(QString, reason);
        QFETCH(QString, started);
        CaptureRequest request = _rig->request();
        // Both still time names set the text, but only the exact name turns the wait on. The other
        // fields share the branch below, where the conditional picks which member gets the text.
        if (field.startsWith("still_time")) {
            request.still_time = text;
            request.wait_until_still = field == "still_time";
        } else {
            (field == "min_interval" ? request.min_interval : request.stop_after) = text;
        }
        request.auto_stop = auto_stop;

        const bool accepted = _rig->capture.start_capture(request);
        if (reason.isEmpty()) {
            QVERIFY(accepted);
            QVERIFY(_rig->errors.isEmpty());
            // value(0) gives an empty string if nothing was logged, so a missing line shows up as
            // a failed comparison and not as a crash.
            QCOMPARE(_rig->lines.value(0), started);
            QCOMPARE(_rig->capture.state(), CaptureState::running);
            // The accepted run is left going; cleanup opens the gate and drops the rig.
            return;
        }
        QVERIFY(!accepted);
        QCOMPARE(_rig->errors, QStringList { "Failed to start capture: " + reason });
        QVERIFY(_rig->warnings.isEmpty());
        QCOMPARE(_rig->capture.state(), CaptureState::idle);
        // The refusal reports idle although the state never left it, along with the log line and
        // the blank countdown below, so a window that already switched its buttons is set back.
        QCOMPARE(_rig->states, QList<CaptureState> { CaptureState::idle });
        QCOMPARE(_rig->lines, QStringList { "Stopped monitoring" });
        QCOMPARE(_rig->time_left, QStringList { no_countdown });
        QVERIFY(!_rig->engine_slot.engine());
        // Longer than a loop needs to reach its first grab, so the zero grabs and the missing
        // folder below mean that no loop was started.
        QTest::qWait(300);
        QCOMPARE(_rig->grabs(), 0);
        QVERIFY(!QFileInfo::exists(_shots()));
        QCOMPARE(_rig->capture.captures(), 0);
    }

    void start_pause_resume_stop()
    {
        CaptureRig& rig = *_rig;
        // Only the countdown's end may ask to close, never a stop by hand.
        rig.capture.set_close_on_finish(true);
        QVERIFY(rig.capture.start_capture(rig.request()));
        QCOMPARE(rig.capture.state(), CaptureState::running);
        QCOMPARE(rig.lines, start_lines(50));
        // One text and no more: the event loop hasn't turned since the start, so no tick can have
        // come yet.
        QCOMPARE(rig.time_left, QStringList { "Time left: 01:00:00" });
        QVERIFY(rig.capture.countdown_active());
        // The test's own reference keeps the engine alive after the controller drops it, so that
        // it can still be asked below whether it is running.
        const std::shared_ptr<ScreenCapture> engine = rig.engine_slot.engine();
        QVERIFY(engine);
        QCOMPARE(engine->sensitivity(), 0.5);

        // Every grab changes every pixel: screenshots, each counted, logged
        // and written into the save folder.
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() >= 2; }, 5000));
        // More screenshots may have arrived while waiting, so just the first two counts are
        // compared; they must be 1 and 2 with no gap.
        QCOMPARE(rig.counts.mid(0, 2), (QList<int> { 1, 2 }));
        for (const QString& path : rig.screenshots.mid(0, 2)) {
            QVERIFY(rig.lines.contains("Screenshot taken: " + path));
            QCOMPARE(QFileInfo(path).absolutePath(), QDir(_shots()).absolutePath());
            // Reading the file back as PNG checks format and size at once: a file that can't be
            // read gives an empty image, whose size isn't 10 by 8.
            QCOMPARE(QImage(path, "PNG").size(), screenshot_rect.size());
        }

        // Paused: no grab, no count, no countdown.
        rig.capture.pause_capture();
        QCOMPARE(rig.capture.state(), CaptureState::paused);
        QCOMPARE(rig.lines.last(), QStringLiteral("Monitoring paused"));
        QVERIFY(engine->is_paused());
        QVERIFY(!rig.capture.countdown_active());
        // An iteration under way when the pause came may still finish.
        QTest::qWait(250);
        // The baseline is taken after the wait above, so a grab that was under way at the pause is
        // already in it.
        const int grabs = rig.grabs();
        const int captures = rig.capture.captures();
        const int remaining = rig.capture.time_remaining();
        // 400 ms would be eight ticks of the 50 ms countdown and time for more grabs, so equal
        // numbers afterwards show a real standstill.
        QTest::qWait(400);
        QCOMPARE(rig.grabs(), grabs);
        QCOMPARE(rig.capture.captures(), captures);
        QCOMPARE(rig.capture.time_remaining(), remaining);

        // pause_capture is a toggle: called while paused, it resumes. The same engine goes on, as
        // no sensitivity was changed in between.
        rig.capture.pause_capture();
        QCOMPARE(rig.capture.state(), CaptureState::running);
        QCOMPARE(rig.lines.last(), QStringLiteral("Monitoring resumed"));
        QVERIFY(!engine->is_paused());
        QVERIFY(rig.capture.countdown_active());
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() > captures; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.time_remaining() < remaining; }, 5000));

        rig.capture.stop_capture();
        QCOMPARE(rig.capture.state(), CaptureState::idle);
        QCOMPARE(rig.lines.last(), QStringLiteral("Stopped monitoring"));
        QCOMPARE(rig.time_left.last(), no_countdown);
        QVERIFY(!rig.capture.countdown_active());
        // The slot lets go of the engine at once on a stop, while the loop may still be finishing
        // a grab and holding its own reference.
        QVERIFY(!rig.engine_slot.engine());
        QVERIFY(!engine->is_running());
        QCOMPARE(rig.states,
            (QList<CaptureState> {
                CaptureState::running, CaptureState::paused, CaptureState::running, CaptureState::idle }));

        // The loop has ended and let go of its engine: no more grabs.
        QVERIFY(QTest::qWaitFor([&] { return engine.use_count() == 1; }, 5000));
        // Counted only after the test holds the last reference to the engine, since before that
        // the loop could still add a grab of its own.
        const int grabs_after_stop = rig.grabs();
        QTest::qWait(300);
        QCOMPARE(rig.grabs(), grabs_after_stop);
        QCOMPARE(rig.close_requests, 0);
        QVERIFY(rig.failures.isEmpty());
    }

    void pause_right_after_start_holds()
    {
        // Each loop's first grab is held until every Pause is in, so a loop
        // that lost its Pause would go on to grab and save; one that kept it
        // finishes the grab under way and grabs no more.
        constexpr int rounds = 200;
        // The gate has to be closed before the first start, or an early loop could get through its
        // grab before its Pause.
        _control->gate.close();
        std::vector<std::unique_ptr<CaptureRig>> rigs;
        for (int round = 0; round < rounds; ++round) {
            // The rigs share the gate and the folder, but each has its own script, so the grabs
            // below are counted for each loop by itself.
            rigs.push_back(std::make_unique<CaptureRig>(_shots(), _control));
            CaptureRig& rig = *rigs.back();
            QVERIFY(rig.capture.start_capture(rig.request(100)));
            rig.capture.pause_capture();
        }
        _control->gate.open();
        QTest::qWait(500);

        for (const std::unique_ptr<CaptureRig>& rig : rigs) {
            QCOMPARE(rig->capture.state(), CaptureState::paused);
            QVERIFY(rig->engine_slot.engine()->is_paused());
            // One grab is allowed, as the loop may have been held in it when the Pause came; none
            // is right too, if the loop saw the Pause first. A second would mean the Pause was
            // lost.
            QVERIFY(rig->grabs(monitor_rect) <= 1);
            QCOMPARE(rig->grabs(screenshot_rect), 0);
            QCOMPARE(rig->capture.captures(), 0);
            QVERIFY(rig->counts.isEmpty());
        }
        // One look covers all the rounds, because every rig saves into this same folder.
        QVERIFY(_files().isEmpty());
        for (const std::unique_ptr<CaptureRig>& rig : rigs)
            rig->capture.stop_capture();
    }

    void sensitivity_change_right_after_start_restarts()
    {
        // How far the new loop has come when the change arrives differs from round to round, so
        // repeating it tries more than one order of events.
        for (int round = 0; round < 20; ++round) {
            CaptureRig rig(_shots(), _control);
            const CaptureRequest request = rig.request();
            QVERIFY(rig.capture.start_capture(request));
            // A weak reference doesn't keep the engine alive, so its expiry below proves that both
            // the slot and the old loop have let go.
            const std::weak_ptr<ScreenCapture> first = rig.engine_slot.engine();
            rig.capture.change_sensitivity(60, request);

            // The change is a full stop and start in one call: three start lines at 50%, the stop,
            // then three at 60%, already logged when the call returns.
            QCOMPARE(rig.lines, start_lines(50) + QStringList { "Stopped monitoring" } + start_lines(60));
            QCOMPARE(rig.capture.state(), CaptureState::running);
            const std::shared_ptr<ScreenCapture> engine = rig.engine_slot.engine();
            QVERIFY(engine);
            QCOMPARE(engine->sensitivity(), 0.6);
            QVERIFY(engine != first.lock());
            QVERIFY(engine->is_running());
            // The replaced loop ends and lets go of its engine; the new one
            // takes screenshots.
            QVERIFY(QTest::qWaitFor([&] { return first.expired(); }, 5000));
            QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() > 0; }, 5000));
            QVERIFY(rig.failures.isEmpty());
        }
    }

    // A front end that leaves Start enabled must not end up with two loops
    // saving and counting for one capture.
    void second_start_ends_the_run_before_it()
    {
        CaptureRig rig(_shots(), _control);
        QVERIFY(rig.capture.start_capture(rig.request()));
        const std::weak_ptr<ScreenCapture> first = rig.engine_slot.engine();
        QVERIFY(rig.capture.start_capture(rig.request(70)));

        // The stop is logged between the two starts, so the second start ended the first run by
        // itself; nobody called stop_capture.
        QCOMPARE(rig.lines, start_lines(50) + QStringList { "Stopped monitoring" } + start_lines(70));
        QCOMPARE(rig.capture.state(), CaptureState::running);
        QVERIFY(QTest::qWaitFor([&] { return first.expired(); }, 5000));
        QCOMPARE(rig.engine_slot.engine()->sensitivity(), 0.7);
    }

    void sensitivity_change_keeps_the_countdown_and_the_count()
    {
        CaptureRig& rig = *_rig;
        CaptureRequest request = rig.request();
        // One minute is 60 countdown seconds, which is about 3 seconds of real time here. Waiting
        // for 57 lets three ticks pass, so a restart that began the countdown again would show 60.
        request.stop_after = QStringLiteral("1");
        QVERIFY(rig.capture.start_capture(request));
        QVERIFY(
            QTest::qWaitFor([&] { return rig.capture.captures() >= 2 && rig.capture.time_remaining() <= 57; }, 5000));
        const int remaining = rig.capture.time_remaining();
        const int captures = rig.capture.captures();
        // Emptied so that a count sent by the restart itself, such as a reset to 0, would be seen
        // below.
        rig.counts.clear();

        rig.capture.change_sensitivity(60, request);
        QCOMPARE(rig.engine_slot.engine()->sensitivity(), 0.6);
        // Exact equality holds because no tick can come between the reading and the change: the
        // event loop doesn't turn there.
        QCOMPARE(rig.capture.time_remaining(), remaining);
        QCOMPARE(rig.time_left.last(), Countdown::display(remaining));
        QVERIFY(rig.capture.countdown_active());
        QCOMPARE(rig.capture.captures(), captures);
        QVERIFY(rig.counts.isEmpty());

        // Both go on from there.
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.time_remaining() < remaining; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() > captures; }, 5000));
        // The first count after the restart follows on from the old one: with 2 screenshots before
        // it, 3 and not 1.
        QCOMPARE(rig.counts.first(), captures + 1);
    }

    // The run's files, in the order taken, for its PDF: kept over a
    // sensitivity restart and after the stop, begun anew at the next start.
    void run_files()
    {
        CaptureRig& rig = *_rig;
        QVERIFY(rig.capture.run_files().isEmpty());
        QVERIFY(rig.capture.start_capture(rig.request()));
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() >= 2; }, 5000));
        rig.capture.change_sensitivity(60, rig.request());
        // Read after the change, so a screenshot above this number was reported after the restart.
        const int before_restart = rig.capture.captures();
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() > before_restart; }, 5000));
        rig.capture.stop_capture();
        // Lets a report that was still on its way at the stop arrive, so the list copied next is
        // final.
        QTest::qWait(200);
        const QStringList files = rig.capture.run_files();
        QVERIFY(files.size() > before_restart);
        // A screenshot under way at the stop, told after it, is the run's too.
        QCOMPARE(files, rig.screenshots);
        // A single shot is not.
        QVERIFY(rig.capture.single_shot(_shots(), screenshot_text));
        // The single shot saves into the same folder and raises the count, but leaves this list as
        // it was.
        QCOMPARE(rig.capture.run_files(), files);

        QVERIFY(rig.capture.start_capture(rig.request()));
        // Empty again straight after the start. The event loop hasn't turned, so no screenshot of
        // the new run can have been added yet.
        QVERIFY(rig.capture.run_files().isEmpty());
        rig.capture.stop_capture();
    }

    // A paused capture restarts at its resume, with the value chosen while
    // paused; an idle one takes it at its next start.
    void sensitivity_change_restarts_only_a_running_capture_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("idle") << false;
        QTest::newRow("paused") << true;
    }

    void sensitivity_change_restarts_only_a_running_capture()
    {
        QFETCH(bool, paused);
        CaptureRig& rig = *_rig;
        std::shared_ptr<ScreenCapture> engine;
        if (paused) {
            QVERIFY(rig.capture.start_capture(rig.request()));
            rig.capture.pause_capture();
            engine = rig.engine_slot.engine();
        }
        // The log so far, to be compared as a whole: a change made while idle or paused must add
        // nothing to it.
        const QStringList lines = rig.lines;

        rig.capture.change_sensitivity(60, rig.request());
        // Two changes in a row, so that the resume has to use the later one, 70, and not the first
        // or both.
        rig.capture.change_sensitivity(70, rig.request());
        QCOMPARE(rig.lines, lines);
        // For the idle row both sides are null: the change must not create an engine. For the
        // paused row it must be the same engine as before, with its old sensitivity.
        QCOMPARE(rig.engine_slot.engine(), engine);
        QCOMPARE(rig.capture.state(), paused ? CaptureState::paused : CaptureState::idle);
        if (engine)
            QCOMPARE(engine->sensitivity(), 0.5);
        QVERIFY(rig.warnings.isEmpty());
        if (!paused)
            return;

        rig.capture.pause_capture();
        QCOMPARE(rig.capture.state(), CaptureState::running);
        // The test still holds the old engine, so its address can't be used again for the new one
        // and the comparison is sound.
        QVERIFY(rig.engine_slot.engine() != engine);
        QCOMPARE(rig.engine_slot.engine()->sensitivity(), 0.7);
        const QStringList resumed { QStringLiteral("Monitoring resumed"), QStringLiteral("Stopped monitoring") };
        // The paused run is resumed first, and then stopped and started with 70. Lines before the
        // resume are cut off by the length noted earlier.
        QCOMPARE(rig.lines.mid(lines.size()), resumed + start_lines(70));
        // Said once: a second resume is a plain one.
        rig.capture.pause_capture();
        const std::shared_ptr<ScreenCapture> restarted = rig.engine_slot.engine();
        rig.capture.pause_capture();
        // The value kept for the resume was used up by the first one, so the engine now stays the
        // same.
        QCOMPARE(rig.engine_slot.engine(), restarted);
    }

    // The screenshot that waits for a still screen when the slider moves is
    // saved by the stopped run, and is the run's; the run's files, count
    // and summary go on over the restart.
    void sensitivity_restart_keeps_what_the_run_holds()
    {
        // Declared before the rig, whose loops may grab while it goes.
        std::atomic<bool> changed { false };
        std::atomic<int> monitor_grabs { 0 };
        std::atomic<int> monitor_grabs_after_change { 0 };
        QString summary;
        // No real count is negative, so a signal that didn't come can't pass for a count at the
        // end.
        int captures_at_end = -1;
        // Real seconds of countdown: the run must outlast the restarts.
        CaptureRig rig(_shots(), _control, 1000);
        // This replaces the gated behaviour: the picture stays the same until the test flips the
        // flag, as a slide does.
        rig.script->set_behaviour([&](const QRect& area, int, Frame& frame) {
            // Read once, so that the counter and the frame's colour agree even if the flag flips
            // during the grab.
            const bool shows_new = changed;
            if (area == monitor_rect)
                ++monitor_grabs;
            if (area == monitor_rect && shows_new)
                ++monitor_grabs_after_change;
            frame = ScreenScript::solid_frame(area.width(), area.height(), shows_new ? 200 : 60);
        });
        connect(&rig.capture, &CaptureController::ended_by_itself, this, [&](const QString& text) {
            summary = text;
            // Taken inside the slot, so it is the count at the moment the run ends.
            captures_at_end = rig.capture.captures();
        });
        // The count at the start of the run is not the run's.
        QVERIFY(rig.capture.single_shot(_shots(), screenshot_text));
        // The first picture is saved at the start, which makes 2 with the single shot. The stop
        // after 0.1 minutes gives 6 countdown seconds, here of real length.
        CaptureRequest request = rig.request();
        request.save_first_picture = true;
        request.wait_until_still = true;
        request.still_time = QStringLiteral("0.1");
        request.stop_after = QStringLiteral("0.1");
        QVERIFY(rig.capture.start_capture(request));
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() == 2; }, 5000));

        // Longer than the whole run of 6 seconds, so the changed slide can't be saved by the
        // screen staying still long enough; only the stop in the next restart can save it.
        request.still_time = QStringLiteral("30");
        // The request still asks for the first picture, but this is the same run going on: the
        // count stays at 2, as checked below.
        rig.capture.change_sensitivity(60, request);
        // The new run holds its reference before the slide changes.
        const int grabs_at_restart = monitor_grabs;
        // Two more grabs, because one of them may still be the stopped loop's last. If the slide
        // changed before the new loop's first grab, that loop would see no change at all.
        QVERIFY(QTest::qWaitFor([&] { return monitor_grabs >= grabs_at_restart + 2; }, 5000));
        changed = true;
        QVERIFY(QTest::qWaitFor([&] { return monitor_grabs_after_change >= 2; }, 5000));
        // The loop has seen the new slide but is still waiting for it to stay still, so nothing
        // more is saved yet.
        QCOMPARE(rig.capture.captures(), 2);
        rig.capture.change_sensitivity(70, request);
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() == 3; }, 5000));
        // Three captures less the single shot leave two: the first picture and the slide that was
        // waiting.
        QCOMPARE(rig.capture.run_files().size(), 2);
        // Grey 200 is the colour after the change, 60 the one before, so the last file really
        // shows the slide that was being waited for.
        QCOMPARE(QImage(rig.capture.run_files().last()).pixel(0, 0), qRgb(200, 200, 200));

        QVERIFY(QTest::qWaitFor([&] { return !summary.isEmpty(); }, 15000));
        QCOMPARE(captures_at_end, 3);
        // The summary speaks of the whole run over both restarts: 6 seconds, from the 0.1 minutes,
        // and 2 screenshots, the single shot left out.
        QCOMPARE(summary, QStringLiteral("stopped %1").arg(RunSummary::after(6, 2)));
    }

    // The last run's files, for its export, outlive a start that failed.
    void a_failed_start_keeps_the_last_run()
    {
        CaptureRig& rig = *_rig;
        QVERIFY(rig.capture.start_capture(rig.request()));
        QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() >= 2; }, 5000));
        rig.capture.stop_capture();
        // A screenshot reported after the stop still joins the run's files; the wait puts it into
        // the list before it is copied.
        QTest::qWait(200);
        const QStringList files = rig.capture.run_files();
        QVERIFY(!files.isEmpty());

        // A file where the folder would be.
        const QString blocked = _dir->filePath("blocked");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        CaptureRequest request = rig.request();
        // The save folder would lie below a plain file, so it can't be created. The fields
        // themselves are filled in, which makes the start fail later than a refused field does.
        request.save_path = blocked + QStringLiteral("/shots");
        QVERIFY(!rig.capture.start_capture(request));
        QCOMPARE(rig.errors.size(), 1);
        QCOMPARE(rig.capture.state(), CaptureState::idle);
        // The list must be emptied only after a start has succeeded, not at the beginning of the
        // attempt.
        QCOMPARE(rig.capture.run_files(), files);
    }

    void countdown_data()
    {
        QTest::addColumn<QString>("stop_after");
        QTest::addColumn<bool>("auto_stop");
        QTest::addColumn<bool>("close_on_finish");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("stops");
        // 0.05 minutes are 3 seconds, and each tick is shown. Zero is shown too, before the stop
        // blanks the display.
        const QStringList three_seconds { "Time left: 00:00:03", "Time left: 00:00:02", "Time left: 00:00:01",
            "Time left: 00:00:00", no_countdown };
        QTest::newRow("counts down to a stop") << "0.05" << true << false << three_seconds << true;
        QTest::newRow("and asks to close when told") << "0.05" << true << true << three_seconds << true;
        QTest::newRow("zero never ends the run")
            << "0" << true << true << QStringList { "Time left: 00:00:00" } << false;
        // The start shows the negative time as zero, and since it never counts, it never reaches
        // an end that could stop the run.
        QTest::newRow("negative never counts")
            << "-2" << true << true << QStringList { "Time left: 00:00:00" } << false;
        // Without auto stop no time text is sent at all, not even the blank one.
        QTest::newRow("no countdown without auto stop") << "0.05" << false << true << QStringList() << false;
    }

    void countdown()
    {
        QFETCH(QString, stop_after);
        QFETCH(bool, auto_stop);
        QFETCH(bool, close_on_finish);
        QFETCH(QStringList, texts);
        QFETCH(bool, stops);
        CaptureRig& rig = *_rig;
        rig.capture.set_close_on_finish(close_on_finish);
        CaptureRequest request = rig.request();
        request.stop_after = stop_after;
        request.auto_stop = auto_stop;

        QVERIFY(rig.capture.start_capture(request));
        if (stops)
            QVERIFY(QTest::qWaitFor([&] { return rig.capture.state() == CaptureState::idle; }, 5000));
        // Ten seconds of the countdown: one that ended stays ended, one that
        // never runs never moves.
        QTest::qWait(500);
        // The whole list is compared, so a tick too many, or a text repeated after the end, fails
        // as well.
        QCOMPARE(rig.time_left, texts);
        QCOMPARE(rig.capture.state(), stops ? CaptureState::idle : CaptureState::running);
        QCOMPARE(rig.lines.count("Stopped monitoring"), stops ? 1 : 0);
        // The request to close needs both the countdown's end and the setting; the rows with
        // close_on_finish that keep running must send none.
        QCOMPARE(rig.close_requests, stops && close_on_finish ? 1 : 0);
        if (!auto_stop)
            QVERIFY(!rig.capture.countdown_active());
    }

    void refused_restart_keeps_the_countdown_data()
    {
        QTest::addColumn<bool>("close_on_finish");
        QTest::newRow("closing when finished") << true;
        QTest::newRow("staying open") << false;
    }

    // A restart refused for a missing field leaves capture stopped, but the
    // countdown goes on from where it was and ends as it would have.
    void refused_restart_keeps_the_countdown()
    {
        QFETCH(bool, close_on_finish);
        CaptureRig& rig = *_rig;
        rig.capture.set_close_on_finish(close_on_finish);
        // A still screen: the log holds the stops alone.
        rig.script->set_behaviour([](const QRect& area, int, Frame& frame) {
            // The frame is the same at each grab, so no screenshot lines mix with the stops
            // counted below.
            frame = ScreenScript::solid_frame(area.width(), area.height(), 0);
        });
        CaptureRequest request = rig.request();
        request.stop_after = QStringLiteral("0.1");
        QVERIFY(rig.capture.start_capture(request));
        CaptureRequest refused = request;
        // Only the copy for the restart lacks the save path. The run itself started with a
        // complete request and has a countdown of 6 seconds.
        refused.save_path.clear();
        rig.lines.clear();

        // The running capture is stopped before the new request is checked, so the refusal leaves
        // no run to go back to.
        rig.capture.change_sensitivity(40, refused);
        QCOMPARE(rig.warnings, QStringList { "Please set a save path first." });
        QCOMPARE(rig.lines, QStringList { "Stopped monitoring" });
        QCOMPARE(rig.capture.state(), CaptureState::idle);
        QVERIFY(!rig.engine_slot.engine());
        // Still the full 0.1 minutes, as no tick has come since the start.
        QCOMPARE(rig.capture.time_remaining(), 6);
        QCOMPARE(rig.time_left.last(), QStringLiteral("Time left: 00:00:06"));
        QVERIFY(rig.capture.countdown_active());

        // At zero it stops once more and asks to close.
        QVERIFY(QTest::qWaitFor([&] { return rig.lines.size() == 2; }, 5000));
        // The first stop is the restart's, the second the countdown's end, logged although capture
        // was already idle.
        QCOMPARE(rig.lines, (QStringList { "Stopped monitoring", "Stopped monitoring" }));
        QCOMPARE(rig.time_left.mid(rig.time_left.size() - 2), (QStringList { "Time left: 00:00:00", no_countdown }));
        QCOMPARE(rig.close_requests, close_on_finish ? 1 : 0);
        // Six more ticks' time: a countdown still active would stop or ask to close again.
        QTest::qWait(300);
        QCOMPARE(rig.lines.size(), 2);
        QCOMPARE(rig.close_requests, close_on_finish ? 1 : 0);
        QVERIFY(rig.errors.isEmpty());
    }

    void single_shot_data()
    {
        QTest::addColumn<QString>("save_path");
        QTest::addColumn<QString>("area");
        QTest::addColumn<bool>("failing_grab");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("error");
        QTest::newRow("saves the area and counts it") << "shots" << screenshot_text << false << ""
                                                      << "";
        QTest::newRow("all empty: the save path first") << ""
                                                        << "" << false << "Please set a save path first."
                                                        << "";
        QTest::newRow("no save path") << "" << screenshot_text << false << "Please set a save path first."
                                      << "";
        QTest::newRow("no area") << "shots"
                                 << "" << false << "Please set a screenshot area first."
                                 << "";
        // Left and right are both 10, so the width is zero. The text isn't empty, so it passes the
        // first checks and is turned down by the engine, as a warning and not an error.
        QTest::newRow("an area the engine rejects") << "shots"
                                                    << "10,10,10,20" << false
                                                    << "Failed to capture screenshot: Invalid screenshot area "
                                                       "dimensions: 10,10,10,20"
                                                    << "";
        QTest::newRow("a failing grab") << "shots" << screenshot_text << true
                                        << "Failed to capture screenshot: the display went away"
                                        << "";
        // %1 is filled with the folder's full path in single_shot, since the temporary folder
        // isn't known when the rows are made.
        QTest::newRow("a save folder blocked by a file") << "blocker/shots" << screenshot_text << false << ""
                                                         << "Failed to capture screenshot: could not create folder %1";
    }

    void single_shot()
    {
        QFETCH(QString, save_path);
        QFETCH(QString, area);
        QFETCH(bool, failing_grab);
        QFETCH(QString, warning);
        QFETCH(QString, error);
        CaptureRig& rig = *_rig;
        QFile blocker(_dir->filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // An empty name is passed on as it is: filePath("") would give the temporary folder
        // itself, and the missing save path would go untested.
        const QString folder = save_path.isEmpty() ? save_path : _dir->filePath(save_path);
        _control->failing = failing_grab;

        const std::optional<QString> path = rig.capture.single_shot(folder, area);
        QCOMPARE(rig.warnings, warning.isEmpty() ? QStringList() : QStringList { warning });
        QCOMPARE(rig.errors, error.isEmpty() ? QStringList() : QStringList { error.arg(folder) });
        // A private engine: the engine slot stays out of it, and the screenshot
        // is reported once, by the controller.
        QVERIFY(!rig.engine_slot.engine());
        // Lets any queued report arrive, so that a second one for the same screenshot would show
        // up in the list.
        QTest::qWait(50);
        QCOMPARE(rig.screenshots, path ? QStringList { *path } : QStringList());
        if (!warning.isEmpty() || !error.isEmpty()) {
            QVERIFY(!path);
            QCOMPARE(rig.capture.captures(), 0);
            QVERIFY(rig.counts.isEmpty());
            // A failed shot must leave nothing in the shots folder, not even an unfinished file.
            QVERIFY(_files().isEmpty());
            return;
        }
        QVERIFY(path);
        QCOMPARE(QFileInfo(*path).absolutePath(), QDir(folder).absolutePath());
        QCOMPARE(QImage(*path, "PNG").size(), screenshot_rect.size());
        QCOMPARE(_files().size(), 1);
        QCOMPARE(rig.capture.captures(), 1);
        QCOMPARE(rig.counts, QList<int> { 1 });
        QCOMPARE(rig.lines.last(), "Screenshot captured successfully: " + *path);
    }

    void loop_failed_tells_of_the_current_run_only_data()
    {
        QTest::addColumn<QString>("monitor_area");
        // What happens while the loop's first grab is held, before it fails.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("failures");
        QTest::newRow("the current run's failing grab") << monitor_text << "nothing" << QStringList { grab_failure };
        // The start checks only that the area is filled in; "abc" is accepted there, and the
        // failure comes from the loop when it reads the text.
        QTest::newRow("the current run's area the engine rejects")
            << "abc"
            << "nothing" << QStringList { "Invalid monitor area format: expected 4 values separated by ',', got 1" };
        QTest::newRow("a stopped run's failing grab") << monitor_text << "stop" << QStringList();
        QTest::newRow("a replaced run's failing grab") << monitor_text << "restart" << QStringList();
    }

    void loop_failed_tells_of_the_current_run_only()
    {
        QFETCH(QString, monitor_area);
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, failures);
        CaptureRig& rig = *_rig;
        // Only the first loop's first grab fails; a restarted loop's grabs
        // come after it.
        _control->failing_monitor_call = 0;
        CaptureRequest request = rig.request();
        request.monitor_area = monitor_area;
        // Closed before the start, so that the first grab is sure to be held while the test stops
        // or replaces the run.
        if (meanwhile != "nothing")
            _control->gate.close();

        QVERIFY(rig.capture.start_capture(request));
        const std::weak_ptr<ScreenCapture> first = rig.engine_slot.engine();
        if (meanwhile != "nothing") {
            // Once a grab is waiting at the gate it already has its number, 0, the one that fails.
            // The loop started by the restart gets later numbers and goes through.
            QVERIFY(QTest::qWaitFor([&] { return _control->gate.waiting() > 0; }, 5000));
            if (meanwhile == "stop")
                rig.capture.stop_capture();
            else
                rig.capture.change_sensitivity(60, request);
            _control->gate.open();
            // The old engine is gone only when its loop has ended, so the failing grab has thrown
            // by now, and a report of it could only be on its way.
            QVERIFY(QTest::qWaitFor([&] { return first.expired(); }, 5000));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !rig.failures.isEmpty(); }, 5000));
        }
        // Time for a report that should not come.
        QTest::qWait(200);
        // The stopped and the replaced run did fail, but their failure is no longer of interest:
        // passing it on would make the window believe that the present run broke.
        QCOMPARE(rig.failures, failures);
        if (meanwhile == "restart") {
            // The run that replaced it goes on.
            QCOMPARE(rig.capture.state(), CaptureState::running);
            // A new screenshot shows that the replacement's loop really works, which the state
            // alone wouldn't prove.
            QVERIFY(QTest::qWaitFor([&] { return rig.capture.captures() > 0; }, 5000));
        }
    }
};

// Runs the tests under a QCoreApplication, so that queued signals and timers work without a
// display.
QTEST_GUILESS_MAIN(TestCaptureController)
#include "test_capture_controller.moc"
