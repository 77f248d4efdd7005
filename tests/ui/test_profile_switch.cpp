/*
 * Runs a main window through clicks and list picks and checks what becomes of a running capture
 * when the shown profile changes. For each test a new settings.json is written to a temporary
 * folder, then the store, the core and the window are built on top of one another. The table rows
 * name an action and the log lines it should cause. A row is judged by those lines, by whether the
 * engine in the core's slot is still the same object, and by the capture state. The log is emptied
 * just before the action, so starting, pausing and moving the slider beforehand leave no trace in
 * it.
 */
#include "core/application_core.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QtTest>

#include <memory>

namespace {

// Away from the window, which sits at the top left, and on the 1920 x 1080
// screen, so that no start asks to fit an area.
Profile profile_with(const QString& save_path, const char* screenshot_area, const char* monitor_area, int sensitivity,
    double min_interval, double stop_after)
{
    Profile profile;
    profile["save_path"] = save_path.toStdString();
    profile["screenshot_area"] = screenshot_area;
    profile["monitor_area"] = monitor_area;
    profile["sensitivity"] = sensitivity;
    profile["min_interval"] = min_interval;
    // The duration is in minutes: B's 30.0 shows up as "Time left: 00:30:00" once its capture
    // runs.
    profile["auto_stop"] = { { "enabled", true }, { "duration", stop_after } };
    return profile;
}

// Serves both as an expected log line and as the mark by which the test knows that B was started;
// rows without it skip the last checks. 80% and 7.0s are the sensitivity and min_interval given to
// B in _profiles().
const QString b_whole_start = QStringLiteral("Started monitoring with sensitivity 80% and min interval 7.0s");

// The lines that tell what capture was started or stopped with.
const QRegularExpression run_line(QStringLiteral(
    "^(Stopped monitoring|Started monitoring|Monitor area|Screenshot area|Monitoring paused|Monitoring resumed)"));

} // namespace

// Another profile picked, made or left after a Delete while automatic
// capture runs: the capture goes on with what the window now shows, all of
// it, or with nothing.
class TestProfileSwitch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ModalWatcher> _modals;
    // Holds just the lines that match run_line, in the order logged, so other messages cannot
    // upset the exact comparisons.
    QStringList _log;

    QString _folder(const char* name) const { return _dir->filePath(QLatin1String(name)); }

    // Looks the control up afresh on each call, because init() builds a new window for each test
    // and a kept pointer would dangle.
    template <typename Control> Control* _control(const char* name) const
    {
        return required_control<Control>(_window.get(), name);
    }

    // A runs; B differs in every way that reaches the engine; C asks for
    // what A does, under another name; D cannot start; E is A with a part of
    // its monitor area ignored.
    SettingsDocument _profiles() const
    {
        SettingsDocument document;
        document["profiles"]["A"] = profile_with(_folder("a"), "1500,800,1600,900", "1500,800,1600,900", 20, 1.5, 15.0);
        Profile b = profile_with(_folder("b"), "1400,700,1600,900", "1450,750,1550,850", 80, 7.0, 30.0);
        b["wait_until_still"] = true;
        b["still_time"] = 3.0;
        b["skip_repeats"] = true;
        document["profiles"]["B"] = b;
        document["profiles"]["C"] = document["profiles"]["A"];
        Profile d = b;
        d["save_path"] = _folder("d").toStdString();
        // D copies B, so wait_until_still is on; a still time of zero is then what makes the start
        // fail with the message expected in the "cannot start" row.
        d["still_time"] = 0.0;
        document["profiles"]["D"] = d;
        Profile e = document["profiles"]["A"];
        // The numbers are left, top, right and bottom: this area is later expected as QRect(1520,
        // 820, 20, 20), since 1540 - 1520 = 20.
        e["ignore_areas"] = { "1520,820,1540,840" };
        document["profiles"]["E"] = e;
        document["current_profile"] = "A";
        return document;
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // Set before the program's objects are built, so that paths derived from HOME fall inside
        // the temporary folder.
        qputenv("HOME", _dir->path().toUtf8());
        QFile file(_dir->filePath("settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file has to be complete before the store is built on its path, hence the write and
        // close ahead of the constructors below.
        file.write(QByteArray::fromStdString(SettingsManager::to_file_form(_profiles())));
        file.close();
        _modals = std::make_unique<ModalWatcher>();
        _store = std::make_unique<SettingsManager>(_dir->filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        _log.clear();
        connect(&_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) {
            if (run_line.match(line).hasMatch())
                _log << line;
        });
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        // Taken down in the reverse order of use: the window was built on the core and the core on
        // the store.
        _window.reset();
        _core.reset();
        _store.reset();
        _modals.reset();
        _dir.reset();
    }

    void capture_follows_the_profile_shown_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("paused");
        // Where the slider was moved to before the action; 0 when it was not.
        QTest::addColumn<int>("slid_to");
        // Compared whole and in order. An empty list means the first engine must be left running
        // untouched, except in a row with a box, where the list is not looked at.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("box");

        const QStringList b_whole = { "Stopped monitoring", b_whole_start, "Monitor area: 1450,750,1550,850",
            "Screenshot area: 1400,700,1600,900" };
        QTest::newRow("pick another") << "pick B" << false << 0 << b_whole << "";
        // The new engine is expected to start first and be paused right after, so the user's pause
        // survives the change of profile.
        QTest::newRow("pick another while paused")
            << "pick B" << true << 0 << (QStringList(b_whole) << "Monitoring paused") << "";
        // With A gone, B becomes current, so the lines are the same as for picking B.
        QTest::newRow("delete the current") << "delete" << false << 0 << b_whole << "";
        QTest::newRow("pick one asking the same") << "pick C" << false << 0 << QStringList() << "";
        // The fields still show A's values when the new profile is gathered from them, so nothing
        // the engine uses has changed.
        QTest::newRow("new from the fields") << "new" << false << 0 << QStringList() << "";
        // The resume would take the slider's value; the window shows C's.
        QTest::newRow("pick one asking the same after the slider moved while paused")
            << "pick C" << true << 60
            << QStringList { "Stopped monitoring", "Started monitoring with sensitivity 20% and min interval 1.5s",
                   "Monitor area: 1500,800,1600,900", "Screenshot area: 1500,800,1600,900", "Monitoring paused" }
            << "";
        // These four lines would be the same for A; the restart itself and the new engine's
        // ignore_areas are what show that E took effect.
        QTest::newRow("pick one that ignores a part of the area")
            << "pick E" << false << 0
            << QStringList { "Stopped monitoring", "Started monitoring with sensitivity 20% and min interval 1.5s",
                   "Monitor area: 1500,800,1600,900", "Screenshot area: 1500,800,1600,900" }
            << "";
        QTest::newRow("pick one that cannot start")
            << "pick D" << false << 0 << QStringList()
            << "Failed to start capture: the still time must be more than 0 seconds";
    }

    void capture_follows_the_profile_shown()
    {
        QFETCH(QString, action);
        QFETCH(bool, paused);
        QFETCH(int, slid_to);
        QFETCH(QStringList, lines);
        QFETCH(QString, box);

        QCOMPARE(_control<QComboBox>("profile_combo")->currentText(), QStringLiteral("A"));
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        QCOMPARE(_core->capture().state(), CaptureState::running);
        if (paused)
            QTest::mouseClick(_control<QPushButton>("pause_button"), Qt::LeftButton);
        if (slid_to)
            _control<QSlider>("sensitivity_slider")->setValue(slid_to);
        // Holding this pointer keeps the first engine alive after the slot lets go of it. A new
        // engine therefore cannot get the same address, which keeps the comparisons below
        // reliable.
        const std::shared_ptr<ScreenCapture> first_engine = _core->engine_slot().engine();
        QVERIFY(first_engine);
        _log.clear();

        // mid(5) drops the five characters of "pick ", so "pick B" looks for "B" in the list.
        if (action.startsWith(QLatin1String("pick "))) {
            QComboBox* combo = _control<QComboBox>("profile_combo");
            combo->setCurrentIndex(combo->findText(action.mid(5)));
        } else if (action == QLatin1String("new")) {
            // The answer must be in place before the click, because the click is what opens the
            // name dialog.
            _modals->input_answers = { QStringLiteral("A2") };
            QTest::mouseClick(_control<QPushButton>("new_button"), Qt::LeftButton);
            QTRY_VERIFY(_modals->input_answers.isEmpty());
            QCOMPARE(_control<QComboBox>("profile_combo")->currentText(), QStringLiteral("A2"));
        } else {
            _modals->question_answer = QMessageBox::Yes;
            QTest::mouseClick(_control<QPushButton>("delete_button"), Qt::LeftButton);
            QVERIFY(_modals->wait_for_boxes(1));
            QCOMPARE(_control<QComboBox>("profile_combo")->currentText(), QStringLiteral("B"));
        }

        const std::shared_ptr<ScreenCapture> engine = _core->engine_slot().engine();
        if (!box.isEmpty()) {
            // Stopped, and nothing started in its place.
            QVERIFY(_log.contains(QStringLiteral("Stopped monitoring")));
            QCOMPARE(_log.filter(QStringLiteral("Started monitoring")), QStringList());
            QVERIFY(_modals->wait_for_boxes(1));
            QCOMPARE(_modals->boxes.last().icon, QMessageBox::Critical);
            QCOMPARE(_modals->boxes.last().text, box);
            QCOMPARE(_core->capture().state(), CaptureState::idle);
            QVERIFY(!engine);
            return;
        }
        QCOMPARE(_log, lines);
        QCOMPARE(_core->capture().state(), paused ? CaptureState::paused : CaptureState::running);
        if (lines.isEmpty()) {
            // The same object means the capture was neither stopped nor replaced.
            QCOMPARE(engine, first_engine);
            return;
        }
        QVERIFY(engine && engine != first_engine);
        QCOMPARE(engine->options.ignore_areas,
            action == QLatin1String("pick E") ? std::vector<QRect> { QRect(1520, 820, 20, 20) } : std::vector<QRect>());
        QCOMPARE(
            _control<QPushButton>("pause_button")->text(), paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        if (paused) {
            // Resumed, it goes on as it was started, with no restart of its own.
            _log.clear();
            QTest::mouseClick(_control<QPushButton>("pause_button"), Qt::LeftButton);
            QCOMPARE(_log, QStringList { "Monitoring resumed" });
            QCOMPARE(_core->engine_slot().engine(), engine);
        }
        // The rows for C and E end here, as the remaining values belong to B.
        if (!lines.contains(b_whole_start))
            return;
        // The options the log does not name are B's too, and so is the
        // countdown, started afresh.
        QCOMPARE(engine->save_path, _folder("b"));
        QCOMPARE(engine->options.still_time, 3.0);
        QVERIFY(engine->options.repeats);
        // A's countdown would start from 15 minutes, so 00:30:00 proves both the new length and
        // the fresh start.
        QCOMPARE(_control<QLabel>("time_left_label")->text(), QStringLiteral("Time left: 00:30:00"));
    }

    // The slider alone still restarts a running capture, with the fields as
    // they are.
    void slider_alone_still_restarts()
    {
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        _log.clear();
        // Nothing is saved or picked here: 60% comes from the slider, while 1.5s and the areas are
        // still A's.
        _control<QSlider>("sensitivity_slider")->setValue(60);
        QCOMPARE(_log,
            QStringList({ "Stopped monitoring", "Started monitoring with sensitivity 60% and min interval 1.5s",
                "Monitor area: 1500,800,1600,900", "Screenshot area: 1500,800,1600,900" }));
    }
};

// Supplies main(). The .moc file is included below because a class with Q_OBJECT is defined in
// this .cpp file.
QTEST_MAIN(TestProfileSwitch)
#include "test_profile_switch.moc"
