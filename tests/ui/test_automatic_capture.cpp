/*
 * Clicks and types in a real main window while coloured patches change pixels on the screen, then
 * checks labels, buttons, log lines, message boxes, engine state and saved PNG files. init()
 * builds settings store, core, window and patch in that order before a test or data row, and
 * cleanup() takes them down again. Log lines reach the tests through the core's event log signal,
 * which fills a shared list. Pixel tests must wait for the engine's reference frame before
 * changing a colour. Waiting is done with QTest calls that keep the event loop turning, so timers
 * and signals go on working meanwhile.
 */
#include "core/application_core.h"
#include "core/countdown.h"
#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {

// Where the watched pixels are: away from the window, which sits at the top left.
const QRect watched(1600, 850, 200, 150);
// The same rectangle as left, top, right, bottom: 1600 + 200 = 1800 and 850 + 150 = 1000. The
// right and bottom edges are exclusive, one more than QRect::right() and bottom() return. Change
// both constants together.
const QString watched_text = QStringLiteral("1600,850,1800,1000");

} // namespace

// Automatic capture driven through the real window, with real pixels changing
// on the X server: what the window shows of it. The controller's own rules
// are tested without a window in test_capture_controller.
class TestAutomaticCapture : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so whatever lies in it outside the shots folder carries
    // over from one test to the next.
    QTemporaryDir _dir;
    // The core is built on a reference to the store and the window on a reference to the core.
    // Declared in this order, they would also be destroyed users first.
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ScreenPatch> _patch;
    // Event log lines since init() or the last clear(). Tests clear it before a step whose exact
    // output they compare.
    QStringList _log;

    QString _shots() const { return _dir.filePath("shots"); }

    template <typename Control> Control* _control(const char* name) const
    {
        return required_control<Control>(_window.get(), name);
    }
    QPushButton* _button(const char* name) const { return _control<QPushButton>(name); }
    QLineEdit* _input(const char* name) const { return _control<QLineEdit>(name); }
    QLabel* _label(const char* name) const { return _control<QLabel>(name); }
    QString _captures() const { return _label("captures_label")->text(); }
    QString _time_left() const { return _label("time_left_label")->text(); }
    // Empty while nothing is being captured. The shared pointer lets a test keep an engine alive
    // after the core has let go of it.
    std::shared_ptr<ScreenCapture> _engine() const { return _core->engine_slot().engine(); }

    // Matches a whole line, not a part of one. Returns as soon as the line is there, or false
    // after the timeout.
    bool _logged(const QString& line, int timeout_ms = 5000)
    {
        return QTest::qWaitFor([&] { return _log.contains(line); }, timeout_ms);
    }

    // Keeps the order of the log, so the last entry is the newest screenshot.
    QStringList _screenshot_lines() const { return _log.filter(QRegularExpression("^Screenshot taken: ")); }

    // Gives valid input for a start; tests then overwrite the one field they are about. Monitor
    // and screenshot area are the same, so a saved picture shows the very pixels that changed. The
    // zero interval lets changes in quick succession each be captured.
    void _fill_fields()
    {
        _input("save_path_input")->setText(_shots());
        _input("screenshot_area_input")->setText(watched_text);
        _input("monitor_area_input")->setText(watched_text);
        _input("min_interval_input")->setText("0");
    }

    // Starts through the button and waits until the loop holds its reference
    // frame, so that the next change is the one a test makes.
    bool _start_and_settle()
    {
        // Has to exist before the click, or the message about the reference frame could be missed.
        EngineLogRecorder engine_log(true);
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        // A refused start leaves no engine, and the check returns false at once instead of waiting
        // for a message that cannot come.
        return _engine() && engine_log.wait_for("Initial capture stored");
    }

    // Expects the stop to be complete, with no waiting of its own. A failed check returns from
    // this helper and marks the test as failed, but the calling test carries on.
    void _verify_idle()
    {
        QVERIFY(_button("start_button")->isEnabled());
        QVERIFY(!_button("stop_button")->isEnabled());
        QVERIFY(!_button("pause_button")->isEnabled());
        QCOMPARE(_button("pause_button")->text(), QStringLiteral("Pause"));
        QCOMPARE(_time_left(), QStringLiteral("Time left: --:--:--"));
        QCOMPARE(_core->capture().state(), CaptureState::idle);
        QVERIFY(!_engine());
    }

    void _verify_running()
    {
        QVERIFY(!_button("start_button")->isEnabled());
        QVERIFY(_button("stop_button")->isEnabled());
        QVERIFY(_button("pause_button")->isEnabled());
        QCOMPARE(_core->capture().state(), CaptureState::running);
        QVERIFY(_engine());
    }

    // The last screenshot logged: a PNG of the watched area in the given colour.
    void _verify_last_screenshot(const QColor& colour)
    {
        const QStringList lines = _screenshot_lines();
        QVERIFY(!lines.isEmpty());
        // What follows the prefix is the path of the file.
        const QString path = lines.last().mid(QStringLiteral("Screenshot taken: ").size());
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(_shots()).absolutePath());
        QVERIFY(QFileInfo(path).fileName().startsWith("screenshot_"));
        // A file that cannot be read gives a null image of size 0x0, so the size check fails
        // before a pixel is asked for.
        const QImage image(path, "PNG");
        QCOMPARE(image.size(), watched.size());
        // The centre of the 200 by 150 picture.
        QCOMPARE(QColor(image.pixel(100, 75)), colour);
    }

private Q_SLOTS:
    // QtTest calls this before each test function and again for each data row, so no run inherits
    // a window or an engine.
    void init()
    {
        // Set before the store and the core are built, so that a lookup of the home directory from
        // then on leads into the temporary one.
        qputenv("HOME", _dir.path().toUtf8());
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        _log.clear();
        // Connected after construction: lines logged while the core and window were being built
        // are not in the list, and a test starts with an empty one.
        connect(&_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) { _log << line; });
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Red is the starting colour, so the reference frame is red and a later switch to blue
        // changes the whole area.
        _patch = std::make_unique<ScreenPatch>(watched, Qt::red);
        QVERIFY(_patch->show_on_screen());
        _fill_fields();
    }

    // Also runs after a failed test. The window goes before the core and the core before the
    // store, because each refers to the next. The shots folder must go too: the refused starts
    // check that it does not exist.
    void cleanup()
    {
        _window.reset();
        _core.reset();
        _patch.reset();
        _store.reset();
        QDir(_shots()).removeRecursively();
    }

    void start_change_pause_resume_stop()
    {
        QVERIFY(_start_and_settle());
        _verify_running();
        QCOMPARE(_button("pause_button")->text(), QStringLiteral("Pause"));
        // _fill_fields() leaves the stop-after field alone, so the hour comes from the window's
        // own starting value.
        QCOMPARE(_time_left(), QStringLiteral("Time left: 01:00:00"));
        // Looks at the first three lines alone, in order, since more may have followed while the
        // engine settled.
        QCOMPARE(_log.mid(0, 3),
            (QStringList { "Started monitoring with sensitivity 50% and min interval 0.0s",
                "Monitor area: " + watched_text, "Screenshot area: " + watched_text }));

        // Every pixel changes: one screenshot of the new pixels.
        _patch->set_colour(Qt::blue);
        QVERIFY(_patch->wait_until_drawn());
        // Waits for exactly one. A count that had already gone on to 2 would not match and would
        // time out.
        QVERIFY(QTest::qWaitFor([&] { return _captures() == "1"; }, 5000));
        QCOMPARE(_screenshot_lines().size(), 1);
        _verify_last_screenshot(Qt::blue);

        // A few pixels change, far under the 50 % threshold: nothing.
        {
            // 20 x 20 = 400 of 200 x 150 = 30000 pixels, about 1.3 %. The patch is gone again at
            // the end of the block, which is an equally small change.
            ScreenPatch speck(QRect(watched.topLeft() + QPoint(10, 10), QSize(20, 20)), Qt::yellow);
            QVERIFY(speck.show_on_screen());
            QTest::qWait(500);
        }
        QCOMPARE(_captures(), QStringLiteral("1"));

        // Paused: a full change is held back...
        QTest::qWait(300);
        QTest::mouseClick(_button("pause_button"), Qt::LeftButton);
        QCOMPARE(_button("pause_button")->text(), QStringLiteral("Resume"));
        QVERIFY(_button("pause_button")->isEnabled());
        QVERIFY(_button("stop_button")->isEnabled());
        QVERIFY(!_button("start_button")->isEnabled());
        QCOMPARE(_log.last(), QStringLiteral("Monitoring paused"));
        QCOMPARE(_core->capture().state(), CaptureState::paused);
        // Pausing keeps the engine; stopping, further down, releases it.
        QVERIFY(_engine()->is_paused());
        _patch->set_colour(Qt::green);
        QVERIFY(_patch->wait_until_drawn());
        // That nothing happens cannot be waited for, so the loop gets a fixed time in which it
        // could have reacted.
        QTest::qWait(500);
        QCOMPARE(_captures(), QStringLiteral("1"));

        // ...and seen on resume, against the frame from before the pause.
        QTest::mouseClick(_button("pause_button"), Qt::LeftButton);
        QCOMPARE(_button("pause_button")->text(), QStringLiteral("Pause"));
        QVERIFY(_log.contains("Monitoring resumed"));
        QVERIFY(QTest::qWaitFor([&] { return _captures() == "2"; }, 5000));
        _verify_last_screenshot(Qt::green);

        QTest::mouseClick(_button("stop_button"), Qt::LeftButton);
        // Checked straight after the click: stopping must be finished by the time the button's
        // handler returns.
        _verify_idle();
        QCOMPARE(_log.last(), QStringLiteral("Stopped monitoring"));

        // The loop has ended: changes are no longer seen.
        _patch->set_colour(Qt::red);
        QVERIFY(_patch->wait_until_drawn());
        QTest::qWait(500);
        QCOMPARE(_captures(), QStringLiteral("2"));
    }

    // Each row spoils one field and names the box and the complete log it must lead to. The first
    // two are refused before anything is logged; the third fails later, so a stop is logged
    // without a start.
    void refused_start_shows_a_box_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("a missing field: a warning")
            << "save_path_input"
            << "" << QMessageBox::Warning << "Please set a save path first." << QStringList();
        QTest::newRow("a missing area: a warning")
            << "monitor_area_input"
            << "" << QMessageBox::Warning << "Please set a monitor area first." << QStringList();
        QTest::newRow("a field that is no number: an error")
            << "stop_after_input"
            << "abc" << QMessageBox::Critical << "Failed to start capture: could not convert 'abc' to a number"
            << QStringList { "Stopped monitoring" };
    }

    void refused_start_shows_a_box()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(QString, message);
        QFETCH(QStringList, log);
        _input(field.toLatin1().constData())->setText(text);

        // In place before the click, because a modal box can hold up the click until it is
        // dismissed.
        ModalWatcher watcher;
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        QVERIFY(watcher.wait_for_boxes(1));
        // Leaves time for a second box to turn up, so that the count below means exactly one.
        QTest::qWait(100);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].icon, icon);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, message);
        _verify_idle();
        QCOMPARE(_log, log);
        // Nothing started, so nothing was created either.
        QVERIFY(!QFileInfo::exists(_shots()));
    }

    // The field is in minutes: 0.5 gives 30 seconds. Zero and negative values both show zero and
    // let the run go on without an end.
    void countdown_start_data()
    {
        QTest::addColumn<QString>("stop_after");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("counts_down");
        QTest::newRow("half a minute") << "0.5"
                                       << "Time left: 00:00:30" << true;
        QTest::newRow("zero never ends the run") << "0"
                                                 << "Time left: 00:00:00" << false;
        QTest::newRow("negative never counts") << "-2"
                                               << "Time left: 00:00:00" << false;
    }

    void countdown_start()
    {
        QFETCH(QString, stop_after);
        QFETCH(QString, label);
        QFETCH(bool, counts_down);
        _input("stop_after_input")->setText(stop_after);
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        // Read before the event loop runs again, so no tick can have changed it yet.
        QCOMPARE(_time_left(), label);
        if (counts_down) {
            QVERIFY(QTest::qWaitFor([&] { return _time_left() == "Time left: 00:00:29"; }, 3000));
        } else {
            // Longer than one second, so a countdown that was running would have ticked by now.
            QTest::qWait(1300);
            QCOMPARE(_time_left(), label);
        }
        _verify_running();
        QVERIFY(!_log.contains("Stopped monitoring"));
    }

    void countdown_end_stops_capture()
    {
        // 0.02 minutes are 1.2 seconds, shown as one whole second.
        _input("stop_after_input")->setText("0.02");
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        QCOMPARE(_time_left(), QStringLiteral("Time left: 00:00:01"));
        QVERIFY(_logged("Stopped monitoring", 4000));
        _verify_idle();
        // Close-when-finished is off.
        QVERIFY(_window->isVisible());
    }

    void run_without_auto_stop_leaves_the_label_alone()
    {
        _control<QCheckBox>("auto_stop_check")->setChecked(false);
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        _verify_running();
        QCOMPARE(_time_left(), QStringLiteral("Time left: --:--:--"));
        QVERIFY(!_core->capture().countdown_active());
    }

    void sensitivity_change_restarts_with_the_countdown_remembered()
    {
        // 1000 seconds.
        _input("stop_after_input")->setText("16.6667");
        QVERIFY(_start_and_settle());
        _patch->set_colour(Qt::blue);
        QVERIFY(QTest::qWaitFor([&] { return _captures() == "1"; }, 5000));
        // Holding the old engine keeps its address in use, so the comparison with the new one
        // below cannot match by chance.
        const std::shared_ptr<ScreenCapture> first = _engine();
        _log.clear();

        // Remembered, not counted anew from the field.
        QVERIFY(QTest::qWaitFor([&] { return _time_left() != "Time left: 00:16:40"; }, 3000));
        // At least one second below the full 00:16:40, so a countdown started afresh from the
        // field would show up as a different label.
        const QString time_left = _time_left();
        EngineLogRecorder engine_log(true);
        // The slider's signal is handled inside setValue(), so stop and restart are both over when
        // it returns and the checks below need no waiting.
        _control<QSlider>("sensitivity_slider")->setValue(60);
        QCOMPARE(_label("sensitivity_label")->text(), QStringLiteral("60%"));
        QCOMPARE(_log,
            (QStringList { "Stopped monitoring", "Started monitoring with sensitivity 60% and min interval 0.0s",
                "Monitor area: " + watched_text, "Screenshot area: " + watched_text }));
        _verify_running();
        QVERIFY(_engine() != first);
        QVERIFY(!first->is_running());
        QCOMPARE(_engine()->sensitivity(), 0.6);
        QCOMPARE(_time_left(), time_left);
        QCOMPARE(_captures(), QStringLiteral("1"));
        // One second less than now remains: seeing it proves that the countdown still ticks after
        // the restart and has not merely kept its label.
        const QString next = Countdown::display(_core->capture().time_remaining() - 1);
        QVERIFY(QTest::qWaitFor([&] { return _time_left() == next; }, 3000));

        // The new engine watches as the old one did.
        QVERIFY(engine_log.wait_for("Initial capture stored"));
        // Changed after the new engine has its reference frame; otherwise red could become the
        // reference and no change would be seen.
        _patch->set_colour(Qt::red);
        QVERIFY(QTest::qWaitFor([&] { return _captures() == "2"; }, 5000));
        _verify_last_screenshot(Qt::red);
    }

    void sensitivity_change_while_paused_only_changes_the_label()
    {
        QVERIFY(_start_and_settle());
        QTest::mouseClick(_button("pause_button"), Qt::LeftButton);
        const std::shared_ptr<ScreenCapture> engine = _engine();
        const int lines = _log.size();

        _control<QSlider>("sensitivity_slider")->setValue(70);
        QCOMPARE(_label("sensitivity_label")->text(), QStringLiteral("70%"));
        // An unchanged number of lines shows that no stop or restart took place.
        QCOMPARE(_log.size(), lines);
        QCOMPARE(_engine(), engine);
        // Still the 50 % it was started with; the paused engine does not take over the 70 % on the
        // label.
        QCOMPARE(engine->sensitivity(), 0.5);
        QCOMPARE(_button("pause_button")->text(), QStringLiteral("Resume"));
    }

    void refused_restart_keeps_the_countdown_and_closes_at_zero()
    {
        _control<QCheckBox>("close_on_finish_check")->setChecked(true);
        // Three seconds: enough for the refused restart to happen before zero, and short enough to
        // wait for the end.
        _input("stop_after_input")->setText("0.05");
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        _verify_running();
        // The running capture is not disturbed by this; the empty path matters when the slider
        // asks for a restart.
        _input("save_path_input")->clear();
        _log.clear();

        ModalWatcher watcher;
        _control<QSlider>("sensitivity_slider")->setValue(40);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Please set a save path first."));
        // The old run was stopped before the new one was refused, so no capture is left although
        // the countdown goes on. That is why _verify_idle() does not fit here.
        QCOMPARE(_log, QStringList { "Stopped monitoring" });
        QVERIFY(_button("start_button")->isEnabled());
        QVERIFY(!_engine());
        // The box's own event loop may let the countdown tick; the label
        // shows where it stands, not a fresh count or none.
        QVERIFY(_core->capture().time_remaining() > 0);
        QCOMPARE(_time_left(), Countdown::display(_core->capture().time_remaining()));
        QVERIFY(_core->capture().countdown_active());

        // At zero it stops once more and closes the window.
        QVERIFY(QTest::qWaitFor([&] { return !_window->isVisible(); }, 5000));
        // The second line comes from the countdown reaching zero, even though the engine was
        // already gone.
        QCOMPARE(_log, (QStringList { "Stopped monitoring", "Stopped monitoring" }));
        QCOMPARE(_time_left(), QStringLiteral("Time left: --:--:--"));
    }

    // The loop refuses such an area as it starts; the window does not go on
    // claiming to capture, and says why.
    void monitor_area_the_engine_rejects_stops_capture()
    {
        EngineLogRecorder engine_log;
        ModalWatcher watcher;
        _input("monitor_area_input")->setText("abc");
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        // The window takes the text as it is and logs a start; the refusal comes afterwards from
        // the engine. value() gives an empty string if the line is missing, so the comparison
        // fails without reading past the end.
        QCOMPARE(_log.value(1), QStringLiteral("Monitor area: abc"));
        QVERIFY(watcher.wait_for_boxes(1));
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Critical);
        // Without a comma, "abc" counts as a single value, hence "got 1".
        QCOMPARE(watcher.boxes[0].text,
            QStringLiteral("Capture stopped: Invalid monitor area format: expected 4 values separated by ',', got 1"));
        QVERIFY(engine_log.errors().contains("Cannot start monitoring: No monitor area set"));
        _verify_idle();
        QCOMPARE(_log.last(), QStringLiteral("Stopped monitoring"));
        QCOMPARE(_captures(), QStringLiteral("0"));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestAutomaticCapture)
#include "test_automatic_capture.moc"
