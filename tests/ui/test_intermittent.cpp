/*
 * Starts and stops timed captures from the main window and checks what follows in the buttons,
 * message boxes, event log, engine slot and PNG files. Before each test a new store, core and
 * window are built, a patch of known colour is put on the captured part of the screen, and the
 * path and area fields are filled in. Tests then change only the fields they are about and click.
 * Log lines gathered through a signal serve both as expected messages and as the source of the
 * screenshot paths.
 */
#include "core/application_core.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const QRect watched(1600, 850, 200, 150);
// The rectangle above as left,top,right,bottom with exclusive ends: 1600 + 200 and 850 + 150. The
// patch uses one form and the fields the other, so they must agree.
const QString watched_text = QStringLiteral("1600,850,1800,1000");

} // namespace

// Intermittent capture through the real window: its buttons, its boxes, the
// count it shows and the files of the real screen. The controller's timing
// and its sharing of the engine slot are tested without a window.
class TestIntermittent : public QObject
{
    Q_OBJECT

private:
    // One directory for all tests of the class, so the settings path stays the same and the
    // screenshots have to be removed after each test.
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ScreenPatch> _patch;
    // Event log lines since the current test's setup, in order of arrival.
    QStringList _log;

    QString _folder(const QString& name) const { return _dir.filePath(name); }

    // The lookup can give null, which is why init checks each name before a test uses it.
    QPushButton* _button(const char* name) const { return control<QPushButton>(_window.get(), name); }
    QLineEdit* _field(const char* name) const { return control<QLineEdit>(_window.get(), name); }

    // Takes the paths from the log, not from the disk, so the list can be shorter than the
    // folder's until queued messages have arrived.
    QStringList _screenshot_paths() const
    {
        QStringList paths;
        for (const QString& line : _log)
            if (line.startsWith("Screenshot taken: "))
                paths << line.mid(QStringLiteral("Screenshot taken: ").size());
        return paths;
    }

    // A folder that does not exist yet gives an empty list, so the check for no files works before
    // the first capture.
    QStringList _files(const QString& folder) const
    {
        return QDir(folder).entryList({ "screenshot_*.png" }, QDir::Files, QDir::Name);
    }

    // Checks the buttons and the controller together, since either could be left in the running
    // state without the other.
    void _verify_idle()
    {
        QVERIFY(_button("start_intermittent_button")->isEnabled());
        QVERIFY(!_button("stop_intermittent_button")->isEnabled());
        QVERIFY(!_core->intermittent().is_running());
    }

private Q_SLOTS:
    void init()
    {
        qputenv("HOME", _dir.path().toUtf8());
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        // The test object outlives each test, so the last test's lines are dropped before
        // listening begins. Whatever was logged while the core and window were built is not
        // recorded.
        _log.clear();
        connect(&_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) { _log << line; });
        // Every control this test uses must be there by its name.
        for (const char* name : { "start_intermittent_button", "stop_intermittent_button", "start_button" })
            QVERIFY2(_button(name), name);
        for (const char* name :
            { "save_path_input", "screenshot_area_input", "monitor_area_input", "interval_input", "duration_input" })
            QVERIFY2(_field(name), name);
        QVERIFY(control<QLabel>(_window.get(), "captures_label"));
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Gives the captured area a known colour, against which the pixels of the saved files can
        // be checked.
        _patch = std::make_unique<ScreenPatch>(watched, Qt::darkCyan);
        QVERIFY(_patch->show_on_screen());
        _field("save_path_input")->setText(_folder("a"));
        _field("screenshot_area_input")->setText(watched_text);
        _field("monitor_area_input")->setText(watched_text);
    }

    // The window goes before the core it was built on, and the core before its store. Emptying the
    // folder lets the next test count files from zero.
    void cleanup()
    {
        _window.reset();
        _core.reset();
        _patch.reset();
        _store.reset();
        QDir(_folder("a")).removeRecursively();
    }

    void short_period_gives_its_files_then_ends_by_itself()
    {
        // Periods over a second apart, so that no two files share a name.
        _field("interval_input")->setText("1.1");
        // 0.06 minutes are 3.6 seconds, so captures fall at 1.1, 2.2 and 3.3 seconds; a fourth at
        // 4.4 would be too late. Hence the three files expected below.
        _field("duration_input")->setText("0.06");
        QTest::mouseClick(_button("start_intermittent_button"), Qt::LeftButton);
        QCOMPARE(_log.value(0), QStringLiteral("Started intermittent capture: every 1.1s for 0.06 minutes"));
        QVERIFY(!_button("start_intermittent_button")->isEnabled());
        QVERIFY(_button("stop_intermittent_button")->isEnabled());
        QVERIFY(_core->intermittent().is_running());
        // Nothing at the start: the first file comes one period later.
        QCOMPARE(_files(_folder("a")).size(), 0);

        // The wait of 8 seconds is over twice the 3.6 of the run, and no stop button is clicked:
        // the run has to end by itself.
        QVERIFY(QTest::qWaitFor([&] { return _log.contains("Stopped intermittent capture"); }, 8000));
        _verify_idle();
        QCOMPARE(_files(_folder("a")).size(), 3);
        // The count hears of each file through a queued call.
        QTRY_COMPARE(_screenshot_paths().size(), 3);
        QCOMPARE(_core->capture().captures(), 3);
        QCOMPARE(control<QLabel>(_window.get(), "captures_label")->text(), QStringLiteral("3"));
        for (const QString& path : _screenshot_paths()) {
            // Loading as PNG also proves the file is complete. The size must be 200 by 150, and
            // pixel 10,10 lies well inside the patch.
            const QImage image(path, "PNG");
            QCOMPARE(image.size(), watched.size());
            QCOMPARE(QColor(image.pixel(10, 10)), QColor(Qt::darkCyan));
        }
        // The engine it made goes with it.
        QVERIFY(!_core->engine_slot().engine());
    }

    void stop_button_ends_the_run()
    {
        // The first capture would come after 5 seconds and the end after 60, so only the click can
        // be what ends the run here.
        _field("interval_input")->setText("5");
        _field("duration_input")->setText("1");
        QTest::mouseClick(_button("start_intermittent_button"), Qt::LeftButton);
        QVERIFY(_core->intermittent().is_running());
        QVERIFY(!_button("start_intermittent_button")->isEnabled());

        QTest::mouseClick(_button("stop_intermittent_button"), Qt::LeftButton);
        // Checked without waiting: the stop has to be complete by the time the click returns.
        _verify_idle();
        QCOMPARE(_log.last(), QStringLiteral("Stopped intermittent capture"));
    }

    // The reasons themselves are the controller test's; here, the box that
    // shows one and the buttons left idle.
    void refused_starts_data()
    {
        // Each row spoils one field and keeps the other usable, so the reason shown has a single
        // cause.
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("reason");
        QTest::newRow("every x") << "x"
                                 << "10.0"
                                 << "could not convert 'x' to a number";
        QTest::newRow("every under a millisecond") << "0.0009"
                                                   << "10.0"
                                                   << "an interval of 0.0009 seconds is shorter than a millisecond";
        // The message gives the parsed number, not the typed text: 1e9 comes back as 1000000000.0.
        QTest::newRow("for too long") << "5.0"
                                      << "1e9"
                                      << "a duration of 1000000000.0 minutes is too long";
    }

    void refused_starts()
    {
        QFETCH(QString, interval);
        QFETCH(QString, duration);
        QFETCH(QString, reason);
        _field("interval_input")->setText(interval);
        _field("duration_input")->setText(duration);

        // Must exist before the click, as the box can come up while the click is still being
        // handled.
        ModalWatcher watcher;
        QTest::mouseClick(_button("start_intermittent_button"), Qt::LeftButton);
        QVERIFY(watcher.wait_for_boxes(1));
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, "Failed to start intermittent capture: " + reason);
        _verify_idle();
        // The whole log is compared: a refused start still logs the stop line, but no line that
        // says it started.
        QCOMPARE(_log, QStringList { "Stopped intermittent capture" });
        QVERIFY(!_core->engine_slot().engine());
    }

    void missing_fields_refuse_the_start_data()
    {
        QTest::addColumn<bool>("save_path");
        QTest::addColumn<bool>("screenshot_area");
        QTest::addColumn<QString>("warning");
        // With both fields empty only the save path is named, which fixes the order of the two
        // checks.
        QTest::newRow("neither: the save path first") << false << false << "Please set a save path first.";
        // The engine already in the slot has a screenshot area, yet it must not stand in for the
        // empty field.
        QTest::newRow("no area, though the engine has one") << true << false << "Please set a screenshot area first.";
    }

    void missing_fields_refuse_the_start()
    {
        QFETCH(bool, save_path);
        QFETCH(bool, screenshot_area);
        QFETCH(QString, warning);
        // An engine with an area is already in the slot.
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        // Kept to the end to show that the refusal neither replaces nor removes this engine.
        const std::shared_ptr<ScreenCapture> engine = _core->engine_slot().engine();
        QVERIFY(engine && engine->screenshot_area);
        if (!save_path)
            _field("save_path_input")->clear();
        if (!screenshot_area)
            _field("screenshot_area_input")->clear();
        _field("monitor_area_input")->clear();
        // Drops what the ordinary start logged, so that the empty log expected below speaks of the
        // refused start alone.
        _log.clear();

        ModalWatcher watcher;
        QTest::mouseClick(_button("start_intermittent_button"), Qt::LeftButton);
        QVERIFY(watcher.wait_for_boxes(1));
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes[0].text, warning);
        _verify_idle();
        // Unlike a start refused for a bad number, this one shows a warning, not a critical box,
        // and logs nothing at all, not even the stop line.
        QVERIFY(_log.isEmpty());
        QCOMPARE(_core->engine_slot().engine(), engine);
    }
};

// Supplies main with the application object that widgets need. The include after it brings in the
// meta-object code, which a Q_OBJECT class defined in a source file requires.
QTEST_MAIN(TestIntermittent)
#include "test_intermittent.moc"
