#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "ui/main_window.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Where the watched pixels are: away from the window, which sits at the top left.
const QRect watched(1600, 850, 200, 150);
const QString watched_text = QStringLiteral("1600,850,1800,1000");

} // namespace

// Automatic capture driven through the real window, with real pixels changing
// on the X server.
class TestAutomaticCapture : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ScreenPatch> _patch;
    QStringList _log;

    QString _shots() const { return _dir.filePath("shots"); }

    bool _logged(const QString& line, int timeout_ms = 5000)
    {
        return QTest::qWaitFor([&] { return _log.contains(line); }, timeout_ms);
    }

    QStringList _screenshot_lines() const { return _log.filter(QRegularExpression("^Screenshot taken: ")); }

    void _fill_fields()
    {
        _window->save_path_input->setText(_shots());
        _window->screenshot_area_input->setText(watched_text);
        _window->monitor_area_input->setText(watched_text);
        _window->min_interval_input->setText("0");
    }

    // Starts through the button and waits until the loop runs and holds its
    // reference frame, so that the next change is the one a test makes.
    bool _start_and_settle()
    {
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        if (!_window->screen_capture)
            return false;
        const std::shared_ptr<ScreenCapture> engine = _window->screen_capture;
        if (!QTest::qWaitFor([&] { return engine->_running.load(); }, 5000))
            return false;
        QTest::qWait(300);
        return true;
    }

    void _verify_idle()
    {
        QVERIFY(_window->start_button->isEnabled());
        QVERIFY(!_window->stop_button->isEnabled());
        QVERIFY(!_window->pause_button->isEnabled());
        QCOMPARE(_window->pause_button->text(), QStringLiteral("Pause"));
        QCOMPARE(_window->time_left_label->text(), QStringLiteral("Time left: --:--:--"));
        QVERIFY(!_window->screen_capture);
    }

    void _verify_running()
    {
        QVERIFY(!_window->start_button->isEnabled());
        QVERIFY(_window->stop_button->isEnabled());
        QVERIFY(_window->pause_button->isEnabled());
        QVERIFY(_window->screen_capture);
    }

    // The last screenshot logged: a PNG of the watched area in the given colour.
    void _verify_last_screenshot(const QColor& colour)
    {
        const QStringList lines = _screenshot_lines();
        QVERIFY(!lines.isEmpty());
        const QString path = lines.last().mid(QStringLiteral("Screenshot taken: ").size());
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(_shots()).absolutePath());
        QVERIFY(QFileInfo(path).fileName().startsWith("screenshot_"));
        const QImage image(path, "PNG");
        QCOMPARE(image.size(), watched.size());
        QCOMPARE(QColor(image.pixel(100, 75)), colour);
    }

private Q_SLOTS:
    void init()
    {
        qputenv("HOME", _dir.path().toUtf8());
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _window = std::make_unique<MainWindow>(*_store);
        _log.clear();
        connect(_window.get(), &MainWindow::event_logged, this, [this](const QString& line) { _log << line; });
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        _patch = std::make_unique<ScreenPatch>(watched, Qt::red);
        QVERIFY(_patch->show_on_screen());
        _fill_fields();
    }

    void cleanup()
    {
        _window.reset();
        _patch.reset();
        _store.reset();
        QDir(_shots()).removeRecursively();
    }

    void start_change_pause_resume_stop()
    {
        QVERIFY(_start_and_settle());
        _verify_running();
        QCOMPARE(_window->pause_button->text(), QStringLiteral("Pause"));
        QCOMPARE(_window->time_left_label->text(), QStringLiteral("Time left: 01:00:00"));
        QCOMPARE(_log.mid(0, 3),
            (QStringList { "Started monitoring with sensitivity 50% and min interval 0.0s",
                "Monitor area: " + watched_text, "Screenshot area: " + watched_text }));

        // Every pixel changes: one screenshot of the new pixels.
        _patch->set_colour(Qt::blue);
        QVERIFY(_patch->wait_until_drawn());
        QVERIFY(QTest::qWaitFor([&] { return _window->captures_label->text() == "1"; }, 5000));
        QCOMPARE(_screenshot_lines().size(), 1);
        _verify_last_screenshot(Qt::blue);

        // A few pixels change, far under the 50 % threshold: nothing.
        {
            ScreenPatch speck(QRect(watched.topLeft() + QPoint(10, 10), QSize(20, 20)), Qt::yellow);
            QVERIFY(speck.show_on_screen());
            QTest::qWait(500);
        }
        QCOMPARE(_window->captures_label->text(), QStringLiteral("1"));

        // Paused: a full change is held back...
        QTest::qWait(300);
        QTest::mouseClick(_window->pause_button, Qt::LeftButton);
        QCOMPARE(_window->pause_button->text(), QStringLiteral("Resume"));
        QCOMPARE(_log.last(), QStringLiteral("Monitoring paused"));
        QVERIFY(_window->screen_capture->_paused.load());
        _patch->set_colour(Qt::green);
        QVERIFY(_patch->wait_until_drawn());
        QTest::qWait(500);
        QCOMPARE(_window->captures_label->text(), QStringLiteral("1"));

        // ...and seen on resume, against the frame from before the pause.
        QTest::mouseClick(_window->pause_button, Qt::LeftButton);
        QCOMPARE(_window->pause_button->text(), QStringLiteral("Pause"));
        QVERIFY(_log.contains("Monitoring resumed"));
        QVERIFY(QTest::qWaitFor([&] { return _window->captures_label->text() == "2"; }, 5000));
        _verify_last_screenshot(Qt::green);

        QTest::mouseClick(_window->stop_button, Qt::LeftButton);
        _verify_idle();
        QCOMPARE(_log.last(), QStringLiteral("Stopped monitoring"));

        // The loop has ended: changes are no longer seen.
        _patch->set_colour(Qt::red);
        QVERIFY(_patch->wait_until_drawn());
        QTest::qWait(500);
        QCOMPARE(_window->captures_label->text(), QStringLiteral("2"));
    }

    void start_checks_the_fields_in_order_data()
    {
        QTest::addColumn<QString>("save_path");
        QTest::addColumn<QString>("screenshot_area");
        QTest::addColumn<QString>("monitor_area");
        QTest::addColumn<QString>("warning");
        QTest::newRow("all empty: the save path first") << ""
                                                        << ""
                                                        << ""
                                                        << "Please set a save path first.";
        QTest::newRow("no save path") << "" << watched_text << watched_text << "Please set a save path first.";
        QTest::newRow("areas empty: the screenshot area next") << "shots"
                                                               << ""
                                                               << ""
                                                               << "Please set a screenshot area first.";
        QTest::newRow("no monitor area") << "shots" << watched_text << ""
                                         << "Please set a monitor area first.";
    }

    void start_checks_the_fields_in_order()
    {
        QFETCH(QString, save_path);
        QFETCH(QString, screenshot_area);
        QFETCH(QString, monitor_area);
        QFETCH(QString, warning);
        _window->save_path_input->setText(save_path.isEmpty() ? save_path : _dir.filePath(save_path));
        _window->screenshot_area_input->setText(screenshot_area);
        _window->monitor_area_input->setText(monitor_area);

        ModalWatcher watcher;
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        QVERIFY(watcher.wait_for_boxes(1));
        QTest::qWait(100);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, warning);
        _verify_idle();
        QVERIFY(_log.isEmpty());
        // Nothing started, so nothing was created either.
        QVERIFY(!QFileInfo::exists(_shots()));
    }

    void number_fields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        // Empty: refused with the reason below; else the first start line.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("started");
        QTest::newRow("min interval 1") << "min_interval_input"
                                        << "1"
                                        << ""
                                        << "Started monitoring with sensitivity 50% and min interval 1.0s";
        QTest::newRow("min interval 2.5") << "min_interval_input"
                                          << "2.5"
                                          << ""
                                          << "Started monitoring with sensitivity 50% and min interval 2.5s";
        QTest::newRow("min interval with blanks") << "min_interval_input"
                                                  << " 3 "
                                                  << ""
                                                  << "Started monitoring with sensitivity 50% and min interval 3.0s";
        QTest::newRow("min interval with exponent") << "min_interval_input"
                                                    << "1e1"
                                                    << ""
                                                    << "Started monitoring with sensitivity 50% and min interval 10.0s";
        QTest::newRow("min interval abc") << "min_interval_input"
                                          << "abc"
                                          << "could not convert 'abc' to a number"
                                          << "";
        QTest::newRow("min interval nan") << "min_interval_input"
                                          << "nan"
                                          << "could not convert 'nan' to a number"
                                          << "";
        QTest::newRow("min interval inf") << "min_interval_input"
                                          << "inf"
                                          << "could not convert 'inf' to a number"
                                          << "";
        QTest::newRow("min interval with a comma") << "min_interval_input"
                                                   << "1,5"
                                                   << "could not convert '1,5' to a number"
                                                   << "";
        QTest::newRow("stop after abc") << "stop_after_input"
                                        << "abc"
                                        << "could not convert 'abc' to a number"
                                        << "";
        QTest::newRow("stop after empty") << "stop_after_input"
                                          << ""
                                          << "could not convert '' to a number"
                                          << "";
        QTest::newRow("stop after too long") << "stop_after_input"
                                             << "1e300"
                                             << "a stop after 1e+300 minutes is too long"
                                             << "";
    }

    void number_fields()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        QFETCH(QString, started);
        _window->findChild<QLineEdit*>(field)->setText(text);

        ModalWatcher watcher;
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        if (reason.isEmpty()) {
            QTest::qWait(100);
            QCOMPARE(watcher.boxes.size(), 0);
            _verify_running();
            QCOMPARE(_log.value(0), started);
            return;
        }
        QVERIFY(watcher.wait_for_boxes(1));
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, "Failed to start capture: " + reason);
        _verify_idle();
        QCOMPARE(_log, QStringList { "Stopped monitoring" });
    }

    void refused_stop_after_stops_the_loop_already_started()
    {
        _window->stop_after_input->setText("abc");
        ModalWatcher watcher;
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        QVERIFY(watcher.wait_for_boxes(1));
        _verify_idle();
        // The loop had started before the field was read; it must not go on
        // taking screenshots.
        QTest::qWait(300);
        _patch->set_colour(Qt::blue);
        QVERIFY(_patch->wait_until_drawn());
        QTest::qWait(500);
        QCOMPARE(_window->captures_label->text(), QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(_shots()) || QDir(_shots()).isEmpty());
    }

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
        _window->stop_after_input->setText(stop_after);
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        QCOMPARE(_window->time_left_label->text(), label);
        if (counts_down) {
            QVERIFY(QTest::qWaitFor([&] { return _window->time_left_label->text() == "Time left: 00:00:29"; }, 3000));
        } else {
            QTest::qWait(1300);
            QCOMPARE(_window->time_left_label->text(), label);
        }
        _verify_running();
        QVERIFY(!_log.contains("Stopped monitoring"));
    }

    void countdown_end_stops_capture()
    {
        _window->stop_after_input->setText("0.02");
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        QCOMPARE(_window->time_left_label->text(), QStringLiteral("Time left: 00:00:01"));
        QVERIFY(_logged("Stopped monitoring", 4000));
        _verify_idle();
        QVERIFY(_window->isVisible());
    }

    void run_without_auto_stop_leaves_the_label_alone()
    {
        _window->auto_stop_check->setChecked(false);
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        _verify_running();
        QCOMPARE(_window->time_left_label->text(), QStringLiteral("Time left: --:--:--"));
        QVERIFY(!_window->auto_stop_timer || !_window->auto_stop_timer->isActive());
    }

    void sensitivity_change_restarts_with_the_countdown_remembered()
    {
        QVERIFY(_start_and_settle());
        const std::shared_ptr<ScreenCapture> first = _window->screen_capture;
        _window->time_remaining = 1000;
        _window->captures_label->setText("5");
        _log.clear();

        _window->sensitivity_slider->setValue(60);
        QCOMPARE(_window->sensitivity_label->text(), QStringLiteral("60%"));
        QCOMPARE(_log,
            (QStringList { "Stopped monitoring", "Started monitoring with sensitivity 60% and min interval 0.0s",
                "Monitor area: " + watched_text, "Screenshot area: " + watched_text }));
        _verify_running();
        QVERIFY(_window->screen_capture != first);
        QVERIFY(!first->_running.load());
        QCOMPARE(_window->screen_capture->sensitivity(), 0.6);
        QCOMPARE(_window->time_left_label->text(), QStringLiteral("Time left: 00:16:40"));
        QCOMPARE(_window->captures_label->text(), QStringLiteral("5"));
        QVERIFY(QTest::qWaitFor([&] { return _window->time_left_label->text() == "Time left: 00:16:39"; }, 3000));

        // The new engine watches as the old one did.
        const std::shared_ptr<ScreenCapture> second = _window->screen_capture;
        QVERIFY(QTest::qWaitFor([&] { return second->_running.load(); }, 5000));
        QTest::qWait(300);
        _patch->set_colour(Qt::blue);
        QVERIFY(QTest::qWaitFor([&] { return _window->captures_label->text() == "6"; }, 5000));
    }

    void sensitivity_change_while_paused_only_changes_the_label()
    {
        QVERIFY(_start_and_settle());
        QTest::mouseClick(_window->pause_button, Qt::LeftButton);
        const std::shared_ptr<ScreenCapture> engine = _window->screen_capture;
        const int lines = _log.size();

        _window->sensitivity_slider->setValue(70);
        QCOMPARE(_window->sensitivity_label->text(), QStringLiteral("70%"));
        QCOMPARE(_log.size(), lines);
        QCOMPARE(_window->screen_capture, engine);
        QCOMPARE(engine->sensitivity(), 0.5);
        QCOMPARE(_window->pause_button->text(), QStringLiteral("Resume"));
    }

    void refused_restart_keeps_the_countdown_and_closes_at_zero()
    {
        _window->close_on_finish_check->setChecked(true);
        QVERIFY(_start_and_settle());
        _window->time_remaining = 2;
        _window->save_path_input->clear();
        _log.clear();

        ModalWatcher watcher;
        _window->sensitivity_slider->setValue(40);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Please set a save path first."));
        QCOMPARE(_log, QStringList { "Stopped monitoring" });
        QVERIFY(_window->start_button->isEnabled());
        QVERIFY(!_window->screen_capture);
        QCOMPARE(_window->time_left_label->text(), QStringLiteral("Time left: 00:00:02"));
        QVERIFY(_window->auto_stop_timer->isActive());

        // At zero it stops once more and closes the window.
        QVERIFY(QTest::qWaitFor([&] { return !_window->isVisible(); }, 4000));
        QCOMPARE(_log, (QStringList { "Stopped monitoring", "Stopped monitoring" }));
        QCOMPARE(_window->time_left_label->text(), QStringLiteral("Time left: --:--:--"));
    }

    void monitor_area_the_engine_rejects_runs_without_screenshots()
    {
        EngineLogRecorder engine_log;
        _window->monitor_area_input->setText("abc");
        QTest::mouseClick(_window->start_button, Qt::LeftButton);
        _verify_running();
        QCOMPARE(_log.value(1), QStringLiteral("Monitor area: abc"));
        QVERIFY(engine_log.wait_for("Cannot start monitoring: No monitor area set"));
        QVERIFY(engine_log.errors().first().startsWith("Invalid monitor area format: "));
        _patch->set_colour(Qt::blue);
        QVERIFY(_patch->wait_until_drawn());
        QVERIFY(QTest::qWaitFor([&] { return _window->time_left_label->text() == "Time left: 00:59:59"; }, 3000));
        QCOMPARE(_window->captures_label->text(), QStringLiteral("0"));
        _verify_running();
    }
};

QTEST_MAIN(TestAutomaticCapture)
#include "test_automatic_capture.moc"
