/*
 * Drives an IntermittentController and a CaptureController that share one EngineSlot and one
 * EventLog, with a ScreenScript in place of the display that records grabs with their area and
 * time. init builds this set afresh before a test or data row, and cleanup takes it down in a
 * fixed order. The tests fill a request with text fields, start a run and let the event loop turn,
 * since the shots and the deadline depend on it. They judge the outcome by signals, log lines,
 * grabs of a given rectangle and files on disk. Automatic capture and the requests often name
 * different areas and folders, which shows whose settings a shot used.
 */
#include "core/capture_controller.h"
#include "core/capture_request.h"
#include "core/engine_slot.h"
#include "core/event_log.h"
#include "core/intermittent_controller.h"
#include "core/intermittent_request.h"
#include "support/screen_script.h"
#include "support/test_platform.h"
#include "utils/screen_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

using Clock = std::chrono::steady_clock;

namespace {

// A screen that never changes, so that a monitoring loop saves nothing and
// every screenshot grab is one that intermittent capture asked for.
void still_screen(const QRect& area, int, Frame& frame)
{
    // The frame takes the size of the asked area and one constant value, so two grabs of the same
    // area are always equal.
    frame = ScreenScript::solid_frame(area.width(), area.height(), 90);
}

// Area strings give two corners, left, top, right and bottom, while QRect takes a position and a
// size: 74 - 10 = 64 wide and 68 - 20 = 48 high. Each string and its rectangle must be changed
// together, or the grab counts no longer refer to the area that was requested.
const QString first_area = QStringLiteral("10,20,74,68");
const QRect first_rect(10, 20, 64, 48);
const QString second_area = QStringLiteral("300,300,340,330");
const QRect second_rect(300, 300, 40, 30);
// Differs from both screenshot areas, so that the grabs of a monitoring loop are not counted as
// shots.
const QString monitor_area = QStringLiteral("500,500,600,600");

// Compared with whole log lines, so it has to match the controller's text exactly.
const QString stopped_line = QStringLiteral("Stopped intermittent capture");

// Signed and fractional: the result is negative when b is earlier than a.
double milliseconds_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

// Intermittent capture with no window: its checks, its timers, and the engine
// slot it shares with automatic capture, over a scripted screen.
class TestIntermittentController : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    // Shared with the grabbers made from it, so a test can change the screen's behaviour during a
    // run and read the recorded grabs afterwards.
    std::shared_ptr<ScreenScript> _script;
    std::unique_ptr<EventLog> _event_log;
    std::unique_ptr<EngineSlot> _slot;
    std::unique_ptr<IntermittentController> _intermittent;
    std::unique_ptr<CaptureController> _capture;
    // Lines logged since init or since a test last cleared the list, appended by the connection
    // made in init.
    QStringList _log;

    // Builds a path only. Nothing is created, so a test can later check whether the controller
    // made the folder.
    QString _folder(const QString& name) const { return _dir->filePath(name); }

    // A folder that does not exist gives an empty list, not an error, so a count of zero does not
    // prove that the folder is there.
    QStringList _files(const QString& folder) const
    {
        return QDir(folder).entryList({ QStringLiteral("screenshot_*.png") }, QDir::Files, QDir::Name);
    }

    int _shots_of(const QRect& area) const { return _script->grabs_of(area).size(); }

    // The folder is a name inside the temporary directory. Area, interval and duration stay text,
    // because reading them is part of what the controller is tested for.
    IntermittentRequest _request(
        const QString& folder, const QString& area, const QString& interval, const QString& duration) const
    {
        IntermittentRequest request;
        request.save_path = _folder(folder);
        request.screenshot_area = area;
        request.interval = interval;
        request.duration = duration;
        return request;
    }

    // Returns true at once if the line is already in the log, so a test that stops more than one
    // run cannot use it to tell the stops apart. It keeps the event loop turning, without which
    // the run's timers would not fire, and gives up after 10 s.
    bool _wait_for_stop() const
    {
        return QTest::qWaitFor([&] { return _log.contains(stopped_line); }, 10000);
    }

    // Automatic capture of first_area into folder a, watching a still area.
    bool _start_automatic_capture()
    {
        CaptureRequest request;
        request.save_path = _folder(QStringLiteral("a"));
        request.screenshot_area = first_area;
        request.monitor_area = monitor_area;
        request.min_interval = QStringLiteral("0");
        // Keeps automatic capture from ending by itself while a test is looking at the engine it
        // put in the slot.
        request.auto_stop = false;
        return _capture->start_capture(request);
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _script = std::make_shared<ScreenScript>();
        _script->set_behaviour(&still_screen);
        _event_log = std::make_unique<EventLog>();
        // The slot gets the function that makes grabbers, not a grabber, and both controllers then
        // take references to the slot and the log. Hence the order here: script, log and slot
        // first, controllers after them.
        _slot = std::make_unique<EngineSlot>(TestPlatform::scripted(_script).create_screen_grabber);
        _intermittent = std::make_unique<IntermittentController>(*_slot, *_event_log);
        _capture = std::make_unique<CaptureController>(*_slot, *_event_log);
        _log.clear();
        connect(_event_log.get(), &EventLog::event_logged, this, [this](const QString& line) { _log << line; });
    }

    void cleanup()
    {
        // As in the core, the capture controller goes first, so that its loops
        // are stopped while the slot it refers to still stands.
        _capture.reset();
        // This controller refers to the slot and the log too, so it also has to go before them.
        // The directory goes last, when nothing is left to write into it.
        _intermittent.reset();
        _slot.reset();
        _event_log.reset();
        _dir.reset();
    }

    void missing_fields_refuse_the_start_data()
    {
        QTest::addColumn<QString>("save_path");
        QTest::addColumn<QString>("area");
        QTest::addColumn<bool>("engine_in_slot");
        QTest::addColumn<QString>("warning");
        // With both fields missing, one warning is expected, about the save path. This row fixes
        // the order of the two checks.
        QTest::newRow("neither: the save path first") << ""
                                                      << "" << false << "Please set a save path first.";
        QTest::newRow("no save path") << "" << first_area << false << "Please set a save path first.";
        QTest::newRow("no area") << "b"
                                 << "" << false << "Please set a screenshot area first.";
        // An area already held by the slot's engine does not make up for one missing from the
        // request.
        QTest::newRow("no area, though the slot's engine has one")
            << "b"
            << "" << true << "Please set a screenshot area first.";
    }

    void missing_fields_refuse_the_start()
    {
        QFETCH(QString, save_path);
        QFETCH(QString, area);
        QFETCH(bool, engine_in_slot);
        QFETCH(QString, warning);
        if (engine_in_slot) {
            QVERIFY(_start_automatic_capture());
            QVERIFY(_slot->engine() && _slot->engine()->screenshot_area);
        }
        // Null in the rows without automatic capture. The comparison after the refusal then shows
        // that no engine was made, and in the last row that the existing one was not replaced.
        const std::shared_ptr<ScreenCapture> engine = _slot->engine();
        // Drops what starting automatic capture may have logged, so that an empty log below speaks
        // for the refused start alone.
        _log.clear();
        QSignalSpy warnings(_intermittent.get(), &IntermittentController::warning);
        QSignalSpy errors(_intermittent.get(), &IntermittentController::error);
        QSignalSpy running(_intermittent.get(), &IntermittentController::running_changed);

        // The interval is short on purpose: at 0.05 s, a timer left running would fire about four
        // times in the 200 ms wait at the end.
        IntermittentRequest request = _request(save_path, area, QStringLiteral("0.05"), QStringLiteral("1"));
        // _folder gives the temporary directory itself for an empty name, which is a usable path,
        // so the field has to be emptied by hand.
        if (save_path.isEmpty())
            request.save_path.clear();
        QVERIFY(!_intermittent->start_intermittent(request));

        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0][0].toString(), warning);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(running.size(), 0);
        QVERIFY(_log.isEmpty());
        QVERIFY(!_intermittent->is_running());
        QCOMPARE(_slot->engine(), engine);
        QVERIFY(!QFileInfo::exists(_folder(QStringLiteral("b"))));
        // No timer was left behind to take shots through the slot's engine.
        QTest::qWait(200);
        QCOMPARE(_shots_of(first_rect), 0);
    }

    void refused_starts_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<bool>("blocked_folder");
        QTest::addColumn<QString>("reason");
        // The reasons are the text after the common prefix of the error. A field that cannot be
        // read is quoted as typed, while a number out of range is written out as a decimal, so
        // "-1" comes back as -1.0 and "1e7" as 10000000.0.
        QTest::newRow("every x") << "x"
                                 << "10.0" << false << "could not convert 'x' to a number";
        // Number parsers often accept "nan" and "inf", so these rows make sure that both are
        // refused like any other text that is not a number.
        QTest::newRow("every nan") << "nan"
                                   << "10.0" << false << "could not convert 'nan' to a number";
        QTest::newRow("for x") << "5.0"
                               << "x" << false << "could not convert 'x' to a number";
        QTest::newRow("for inf") << "5.0"
                                 << "inf" << false << "could not convert 'inf' to a number";
        // 0.0009 s is 0.9 ms, just under the limit. Zero, in the next row, falls under the same
        // rule and not under the one for negative values.
        QTest::newRow("every under a millisecond")
            << "0.0009"
            << "10.0" << false << "an interval of 0.0009 seconds is shorter than a millisecond";
        QTest::newRow("every zero") << "0"
                                    << "10.0" << false << "an interval of 0.0 seconds is shorter than a millisecond";
        QTest::newRow("every negative") << "-1"
                                        << "10.0" << false << "an interval of -1.0 seconds is negative";
        QTest::newRow("every too long") << "1e7"
                                        << "10.0" << false << "an interval of 10000000.0 seconds is too long";
        QTest::newRow("for negative") << "5.0"
                                      << "-1" << false << "a duration of -1.0 minutes is negative";
        QTest::newRow("for too long") << "5.0"
                                      << "1e9" << false << "a duration of 1000000000.0 minutes is too long";
        // The %1 is filled in by the test, as the path lies in a temporary directory that is not
        // known here.
        QTest::newRow("save folder blocked by a file") << "5.0"
                                                       << "10.0" << true << "could not create folder %1";
    }

    void refused_starts()
    {
        QFETCH(QString, interval);
        QFETCH(QString, duration);
        QFETCH(bool, blocked_folder);
        QFETCH(QString, reason);
        IntermittentRequest request = _request(QStringLiteral("a"), first_area, interval, duration);
        if (blocked_folder) {
            // Opening for writing creates a regular file, which stays on disk after the QFile is
            // closed at the end of this block. No folder can be created below a file, so making
            // "blocker/shots" has to fail.
            QFile blocker(_folder(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            request.save_path = blocker.fileName() + QStringLiteral("/shots");
            reason = reason.arg(request.save_path);
        }
        QSignalSpy warnings(_intermittent.get(), &IntermittentController::warning);
        QSignalSpy errors(_intermittent.get(), &IntermittentController::error);
        QSignalSpy running(_intermittent.get(), &IntermittentController::running_changed);

        QVERIFY(!_intermittent->start_intermittent(request));

        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), QStringLiteral("Failed to start intermittent capture: ") + reason);
        QCOMPARE(warnings.size(), 0);
        // Unlike a missing field, which only warns, a refusal at this stage reports false through
        // running_changed and logs the stop line, even though no run had begun.
        QCOMPARE(running.size(), 1);
        QCOMPARE(running[0][0].toBool(), false);
        QCOMPARE(_log, QStringList { stopped_line });
        QVERIFY(!_intermittent->is_running());
        // Every field is read before an engine is made.
        QVERIFY(!_slot->engine());
        // The bad fields come with a usable folder, so this shows that they are refused before it
        // is created. The blocked row names another path and never asks for this folder.
        QVERIFY(!QFileInfo::exists(_folder(QStringLiteral("a"))));
    }

    // Shot k comes no sooner than k periods after the start, and the run ends
    // by itself at its deadline. The bounds are lower ones only, so that a
    // slow machine cannot fail them; they allow a tenth early, as a coarse
    // timer may fire up to 5 % of its interval early, again at each period.
    void run_takes_shots_at_its_period_until_its_deadline()
    {
        // These two must agree with the "0.2" seconds and "0.019" minutes in the request below.
        // The deadline is 0.019 * 60 * 1000 = 1140 ms, which leaves room for five periods of 200
        // ms.
        const double period_ms = 200;
        const double deadline_ms = 0.019 * 60 * 1000;
        QSignalSpy running(_intermittent.get(), &IntermittentController::running_changed);
        QSignalSpy taken(_slot.get(), &EngineSlot::screenshot_taken);
        QSignalSpy ended(_intermittent.get(), &IntermittentController::ended_by_itself);
        std::optional<Clock::time_point> stopped_at;
        // Declared after stopped_at, so it is destroyed first and takes the connection with it.
        // The lambda, which holds references to locals, can then not be called once they are gone.
        QObject receiver;
        connect(_event_log.get(), &EventLog::event_logged, &receiver, [&](const QString& line) {
            if (line == stopped_line)
                stopped_at = Clock::now();
        });

        // Read before the start, so the measured times can only come out longer than the true
        // ones, which is harmless for lower bounds.
        const Clock::time_point started_at = Clock::now();
        QVERIFY(_intermittent->start_intermittent(
            _request(QStringLiteral("a"), first_area, QStringLiteral("0.2"), QStringLiteral("0.019"))));
        QCOMPARE(_log, QStringList { QStringLiteral("Started intermittent capture: every 0.2s for 0.019 minutes") });
        QVERIFY(_intermittent->is_running());
        QCOMPARE(running.size(), 1);
        QCOMPARE(running[0][0].toBool(), true);
        // Starting takes no shot of its own; the first one is due a full period later.
        QCOMPARE(_shots_of(first_rect), 0);

        QVERIFY(_wait_for_stop());
        QVERIFY(stopped_at);
        QVERIFY(!_intermittent->is_running());
        QCOMPARE(running.size(), 2);
        QCOMPARE(running[1][0].toBool(), false);
        QVERIFY2(milliseconds_between(started_at, *stopped_at) >= deadline_ms * 0.9,
            qPrintable(QString::number(milliseconds_between(started_at, *stopped_at))));

        const QList<ScreenScript::Grab> shots = _script->grabs_of(first_rect);
        // Two shots are the least that show a repeating timer. Asking for all five would fail on a
        // slow machine.
        QVERIFY2(shots.size() >= 2, qPrintable(QString::number(shots.size())));
        for (int i = 0; i < shots.size(); ++i) {
            const double at = milliseconds_between(started_at, shots[i].time);
            // The index starts at zero, so shot 0 may come from 180 ms on (1 * 200 * 0.9) and shot
            // 4 from 900 ms on.
            QVERIFY2(at >= (i + 1) * period_ms * 0.9, qPrintable(QStringLiteral("shot %1 at %2 ms").arg(i).arg(at)));
            QVERIFY(shots[i].time <= *stopped_at);
        }
        // The signals may arrive after the stop line, so this comparison waits for them. The files
        // are counted only when each grab has been reported as taken.
        QTRY_COMPARE(taken.size(), shots.size());
        QCOMPARE(_files(_folder(QStringLiteral("a"))).size(), shots.size());

        // Nothing after the end.
        QTest::qWait(int(3 * period_ms));
        // Three more periods have gone by, so a timer that outlived the run would have added grabs
        // by now.
        QCOMPARE(_shots_of(first_rect), shots.size());
        QCOMPARE(_log.count(stopped_line), 1);
        QCOMPARE(ended.size(), 1);
        // The 1.14 s run is told as "1 s". A change of the duration above has to keep this text in
        // step.
        QCOMPARE(ended[0][0].toString(),
            QStringLiteral("intermittent capture ended after 1 s, %1 screenshots").arg(shots.size()));
    }

    // A grab that fails ends the run at once; writes that fail end it once
    // they have failed for the limit, and the window is told why.
    void failures_end_the_run_data()
    {
        // The error column holds the beginning of the message only. For failing writes the text
        // goes on with a cause that is not fixed here.
        QTest::addColumn<bool>("failing_grab");
        QTest::addColumn<QString>("error");
        QTest::newRow("a failing grab") << true << "Intermittent capture stopped: the display went away";
        QTest::newRow("a save folder blocked by a file")
            << false << "Intermittent capture stopped: no screenshot could be saved for 10 s: ";
    }

    void failures_end_the_run()
    {
        QFETCH(bool, failing_grab);
        QFETCH(QString, error);
        QSignalSpy errors(_intermittent.get(), &IntermittentController::error);
        QSignalSpy ended(_intermittent.get(), &IntermittentController::ended_by_itself);
        QSignalSpy failed(_slot.get(), &EngineSlot::screenshot_failed);
        // The run is set for 5 minutes, far beyond the 15 s wait below, so an end seen there comes
        // from the failure and not from the deadline. The screen and the folder are spoiled only
        // after this start, which has to succeed.
        QVERIFY(_intermittent->start_intermittent(
            _request(QStringLiteral("a"), first_area, QStringLiteral("1"), QStringLiteral("5"))));
        if (failing_grab) {
            // The exception's text is what the first row expects to find in the error message.
            _script->set_behaviour([](const QRect&, int, Frame&) { throw std::runtime_error("the display went away"); });
        } else {
            // The folder is replaced by a file of the same name, so grabs still work while saving
            // into that path fails.
            QVERIFY(QDir(_folder(QStringLiteral("a"))).removeRecursively());
            QFile blocker(_folder(QStringLiteral("a")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Has to exceed the 10 s that failing writes are tolerated, plus the first period of 1 s
        // before a shot is tried.
        QVERIFY(QTest::qWaitFor([&] { return !_intermittent->is_running(); }, 15000));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0][0].toString().startsWith(error), qPrintable(errors[0][0].toString()));
        QCOMPARE(ended.size(), 1);
        // Both signals carry the same sentence and differ only in the case of its first letter:
        // "intermittent" for the end, "Intermittent" for the error.
        QCOMPARE("I" + ended[0][0].toString().mid(1), errors[0][0].toString());
        // Every failed shot was told, a grab's once, a write's at each period.
        QTRY_VERIFY(!failed.isEmpty());
        // At one shot a second, 10 s of failing writes make at least ten failures, whereas a
        // failing grab ends the run at the first.
        QVERIFY2(failing_grab ? failed.size() == 1 : failed.size() >= 10, qPrintable(QString::number(failed.size())));
    }

    void stop_withdraws_the_deadline_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("start_again");
        QTest::newRow("stopped") << true << false;
        QTest::newRow("stopped, then started again") << true << true;
        QTest::newRow("started again while running") << false << true;
    }

    // The first run's 300 ms deadline must neither end a second, minute-long
    // run nor stop a stopped one a second time.
    void stop_withdraws_the_deadline()
    {
        QFETCH(bool, stop);
        QFETCH(bool, start_again);
        QSignalSpy running(_intermittent.get(), &IntermittentController::running_changed);
        // The interval of 5 s is longer than the whole test waits, so no shot comes into play and
        // only the deadline is tested.
        QVERIFY(_intermittent->start_intermittent(
            _request(QStringLiteral("a"), first_area, QStringLiteral("5"), QStringLiteral("0.005"))));
        if (stop) {
            _intermittent->stop_intermittent();
            QVERIFY(!_intermittent->is_running());
        }
        if (start_again)
            QVERIFY(_intermittent->start_intermittent(
                _request(QStringLiteral("a"), first_area, QStringLiteral("5"), QStringLiteral("1"))));

        // More than twice the first run's 300 ms, yet far short of the second run's minute. After
        // it, only a run that was started again may still be going.
        QTest::qWait(700);
        QCOMPARE(_intermittent->is_running(), start_again);
        // Starting again during a run replaces it without a stop line, so the last row expects
        // none.
        QCOMPARE(_log.count(stopped_line), stop ? 1 : 0);
        QList<bool> changes;
        for (const QList<QVariant>& change : running)
            changes.append(change[0].toBool());
        // The expected changes are true, false for a stop; true, false, true for a stop and a new
        // start; and true, true for a start during a run, which reports no false in between.
        QList<bool> expected { true };
        if (stop)
            expected.append(false);
        if (start_again)
            expected.append(true);
        QCOMPARE(changes, expected);

        // In the "stopped" row nothing is running any more, so this also covers a stop without a
        // run.
        _intermittent->stop_intermittent();
        QVERIFY(!_intermittent->is_running());
    }

    // Automatic capture's engine is used as it is: its folder and its area,
    // not the request's.
    void engine_in_the_slot_is_used_unchanged()
    {
        QVERIFY(_start_automatic_capture());
        const std::shared_ptr<ScreenCapture> engine = _slot->engine();
        QVERIFY(engine);

        // Folder and area differ from automatic capture's, so a shot taken with the request's own
        // settings would show up as a grab of second_rect or as folder b.
        QVERIFY(_intermittent->start_intermittent(
            _request(QStringLiteral("b"), second_area, QStringLiteral("0.1"), QStringLiteral("0.005"))));
        QCOMPARE(_slot->engine(), engine);
        QVERIFY(_wait_for_stop());

        QCOMPARE(_slot->engine(), engine);
        QCOMPARE(engine->save_path, _folder(QStringLiteral("a")));
        QVERIFY(engine->screenshot_area);
        QCOMPARE(engine->screenshot_area->to_rect(), first_rect);
        QVERIFY(_shots_of(first_rect) >= 1);
        QCOMPARE(_shots_of(second_rect), 0);
        QCOMPARE(_files(_folder(QStringLiteral("a"))).size(), _shots_of(first_rect));
        QVERIFY(!QFileInfo::exists(_folder(QStringLiteral("b"))));
        // The end of the intermittent run must not end automatic capture, which still uses the
        // same engine.
        QCOMPARE(_capture->state(), CaptureState::running);
    }

    // The engine a run made goes with its stop: the next start takes the
    // folder and area it is given, not the last run's.
    void engine_made_here_goes_with_its_run()
    {
        IntermittentRequest request
            = _request(QStringLiteral("a"), first_area, QStringLiteral("0.1"), QStringLiteral("1"));
        // The request takes a percentage and the engine a fraction, so 73 becomes 0.73.
        request.sensitivity = 73;
        QVERIFY(_intermittent->start_intermittent(request));
        // Holding this reference keeps the first engine alive, so a new one cannot be given the
        // same address and the inequality further down is meaningful.
        const std::shared_ptr<ScreenCapture> engine = _slot->engine();
        QVERIFY(engine);
        QCOMPARE(engine->save_path, _folder(QStringLiteral("a")));
        QCOMPARE(engine->sensitivity(), 0.73);
        QTRY_VERIFY(_shots_of(first_rect) >= 1);
        _intermittent->stop_intermittent();
        QVERIFY(!_slot->engine());

        // Read after the stop, so this number is final. Both the grabs of the first area and the
        // files in folder a must still equal it after the second run.
        const int shots_before = _shots_of(first_rect);
        QVERIFY(_intermittent->start_intermittent(
            _request(QStringLiteral("b"), second_area, QStringLiteral("0.1"), QStringLiteral("1"))));
        QVERIFY(_slot->engine() != engine);
        QTRY_VERIFY(_shots_of(second_rect) >= 1);
        _intermittent->stop_intermittent();

        QCOMPARE(_shots_of(first_rect), shots_before);
        QCOMPARE(_files(_folder(QStringLiteral("a"))).size(), shots_before);
        QCOMPARE(_files(_folder(QStringLiteral("b"))).size(), _shots_of(second_rect));
    }

    // Each mode holds the engine while it runs: a Stop of automatic capture,
    // by hand or by its countdown, empties the slot but leaves the
    // intermittent run shooting, into the folder it was shooting into.
    void stopping_automatic_capture_leaves_the_run_shooting()
    {
        QVERIFY(_start_automatic_capture());
        QVERIFY(_intermittent->start_intermittent(
            _request(QStringLiteral("b"), second_area, QStringLiteral("0.1"), QStringLiteral("1"))));
        QTRY_VERIFY(_shots_of(first_rect) >= 1);

        // A weak pointer, as a shared one would itself keep the engine alive and defeat the check
        // for its release at the end.
        const std::weak_ptr<ScreenCapture> used = _slot->engine();
        _capture->stop_capture();
        QVERIFY(!_slot->engine());
        const int shots = _shots_of(first_rect);
        // Two further shots show that the timer goes on, where a single one might have been under
        // way when the slot was emptied.
        QTRY_VERIFY(_shots_of(first_rect) >= shots + 2);
        QVERIFY(_intermittent->is_running());
        QCOMPARE(_shots_of(second_rect), 0);
        QCOMPARE(_log.count(stopped_line), 0);

        // Once stopped, the run lets go of that engine.
        _intermittent->stop_intermittent();
        // Waits, because the last reference may be dropped a little after the stop returns.
        QTRY_VERIFY(used.expired());
        QVERIFY(!QFileInfo::exists(_folder(QStringLiteral("b"))));
    }

    void intermittent_shots_advance_the_capture_count()
    {
        QSignalSpy counts(_capture.get(), &CaptureController::captures_changed);
        // Uses the other area and its own folder, so this shot does not enter the counts of
        // first_rect and folder a below. It leaves the count at 1, which shows that the
        // intermittent shots add to it and do not restart it.
        QVERIFY(_capture->single_shot(_folder(QStringLiteral("single")), second_area));
        QCOMPARE(_capture->captures(), 1);

        QVERIFY(_intermittent->start_intermittent(
            _request(QStringLiteral("a"), first_area, QStringLiteral("0.1"), QStringLiteral("0.005"))));
        QVERIFY(_wait_for_stop());
        const int shots = _shots_of(first_rect);
        QVERIFY(shots >= 1);
        QCOMPARE(_files(_folder(QStringLiteral("a"))).size(), shots);
        // The count may lag behind the stop line, hence the wait. With two intermittent shots it
        // has to reach 3.
        QTRY_COMPARE(_capture->captures(), 1 + shots);
        // One signal for each step of the count, so no value is skipped or told twice.
        QCOMPARE(counts.size(), 1 + shots);
        QCOMPARE(counts.last()[0].toInt(), 1 + shots);
        // Counting the other mode's shots must not make automatic capture look as if it were
        // running.
        QCOMPARE(_capture->state(), CaptureState::idle);
    }
};

// Sets up a core application without a GUI, which is enough for the timers and queued signals used
// here. The moc file is included after it because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestIntermittentController)
#include "test_intermittent_controller.moc"
