#include "core/application_core.h"
#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "ui/change_meter_bar.h"
#include "ui/main_window.h"
#include "utils/screen_capture.h"
#include "utils/settings_manager.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <atomic>

#include <memory>
#include <stdexcept>

namespace {

// Away from the window, which sits at the top left of the 1920 x 1080 screen.
const QRect watched(1600, 840, 200, 160);
const QString watched_text = QStringLiteral("1600,840,1800,1000");
const QString past_the_screen = QStringLiteral("990,481,2133,1256");
const QString screen_size = QStringLiteral("1920 \u00d7 1080");
const QRegularExpression saved_line(QStringLiteral("^Last screenshot \\d\\d:\\d\\d:\\d\\d$"));

QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A tmpfs of 64 KiB, mounted for the test's length and filled to the last
// byte by a file that can be removed to make room.
class FullDisk
{
public:
    bool mount()
    {
        if (!_folder.isValid()
            || QProcess::execute(QStringLiteral("mount"), { "-t", "tmpfs", "-o", "size=64k", "tmpfs", _folder.path() })
                != 0)
            return false;
        _mounted = true;
        return fill();
    }
    bool fill()
    {
        QFile filler(filler_path());
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        // What is left under a kibibyte, a byte at a time.
        while (filler.write("x", 1) == 1 && filler.flush()) { }
        return true;
    }
    ~FullDisk()
    {
        if (_mounted)
            QProcess::execute(QStringLiteral("umount"), { _folder.path() });
    }
    QString path() const { return _folder.path(); }
    QString filler_path() const { return _folder.filePath("filler"); }

private:
    QTemporaryDir _folder;
    bool _mounted = false;
};

} // namespace

// What the window shows of capture that goes wrong or goes on: areas past the
// screen, loops that end by themselves, writes that fail, the change meter
// and the status line; on the real window, with real pixels where they count.
class TestCaptureFeedback : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ModalWatcher> _modals;
    std::unique_ptr<ScreenPatch> _patch;
    QStringList _log;

    QString _shots() const { return _dir.filePath("shots"); }

    template <typename Control> Control* _control(const char* name) const
    {
        return required_control<Control>(_window.get(), name);
    }
    QPushButton* _button(const char* name) const { return _control<QPushButton>(name); }
    QLineEdit* _input(const char* name) const { return _control<QLineEdit>(name); }
    QString _text(const char* label) const { return _control<QLabel>(label)->text(); }
    ChangeMeterBar* _meter() const { return _control<ChangeMeterBar>("change_meter"); }

    void _open_window(PlatformServices services)
    {
        _core = std::make_unique<ApplicationCore>(*_store, std::move(services));
        _window = std::make_unique<MainWindow>(*_core);
        connect(&_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) { _log << line; });
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void _fill_fields(const QString& save_path, const QString& area)
    {
        _input("save_path_input")->setText(save_path);
        _input("screenshot_area_input")->setText(area);
        _input("monitor_area_input")->setText(area);
        _input("min_interval_input")->setText("0");
    }

    bool _start_and_settle()
    {
        EngineLogRecorder engine_log(true);
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        return _core->engine_slot().engine() && engine_log.wait_for("Initial capture stored");
    }

    void _verify_stopped()
    {
        QVERIFY(_button("start_button")->isEnabled());
        QVERIFY(!_button("stop_button")->isEnabled());
        QVERIFY(!_button("pause_button")->isEnabled());
        QCOMPARE(_text("time_left_label"), QStringLiteral("Time left: --:--:--"));
        QCOMPARE(_core->capture().state(), CaptureState::idle);
        QVERIFY(!_core->engine_slot().engine());
        QVERIFY(!_meter()->has_reading());
    }

    // Waits for the critical box that says why capture stopped.
    void _verify_stopped_with(const QString& box_start)
    {
        QVERIFY(_modals->wait_for_boxes(1, 15000));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
        QVERIFY2(_modals->boxes[0].text.startsWith(box_start), qPrintable(_modals->boxes[0].text));
        _verify_stopped();
        QVERIFY(_log.contains("Stopped monitoring"));
        QVERIFY2(_text("status_label").startsWith("Idle: capture stopped: "), qPrintable(_text("status_label")));
    }

private Q_SLOTS:
    void init()
    {
        qputenv("HOME", _dir.path().toUtf8());
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _modals = std::make_unique<ModalWatcher>();
        _log.clear();
    }

    void cleanup()
    {
        _window.reset();
        _core.reset();
        _patch.reset();
        _modals.reset();
        _store.reset();
        QDir(_shots()).removeRecursively();
    }

    // The first-start areas reach past a 1920 x 1080 screen: the fields say
    // so at once, and Start refuses until they are fitted.
    void an_area_past_the_screen_is_refused_and_fitted()
    {
        _open_window(TestPlatform::desktop());
        QCOMPARE(_input("screenshot_area_input")->text(), past_the_screen);
        const QString warning = "Reaches past the screen (" + screen_size + ")";
        for (const char* field : { "screenshot_area", "monitor_area" }) {
            auto* sign = _control<QLabel>(qPrintable(QString(field) + "_warning"));
            QVERIFY(sign->isVisible());
            QCOMPARE(sign->toolTip(), warning);
            QCOMPARE(_input(qPrintable(QString(field) + "_input"))->accessibleDescription(), warning);
        }
        _input("save_path_input")->setText(_shots());

        // Cancelled: nothing starts, and the field keeps its text.
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(_modals->boxes[0].text, "The screenshot area reaches past the screen (" + screen_size + ").");
        QVERIFY(_modals->boxes[0].buttons.contains("Fit to Screen"));
        QCOMPARE(_core->capture().state(), CaptureState::idle);
        QCOMPARE(_input("screenshot_area_input")->text(), past_the_screen);

        // Fitted, one field after the other, and started.
        _modals->button_answers = QStringList { "Fit to Screen", "Fit to Screen" };
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        QTRY_COMPARE(_core->capture().state(), CaptureState::running);
        QCOMPARE(_modals->boxes.size(), 3);
        QCOMPARE(_modals->boxes[2].text, "The monitor area reaches past the screen (" + screen_size + ").");
        QCOMPARE(_input("screenshot_area_input")->text(), QStringLiteral("990,481,1920,1080"));
        QCOMPARE(_input("monitor_area_input")->text(), QStringLiteral("990,481,1920,1080"));
        QVERIFY(!_control<QLabel>("screenshot_area_warning")->isVisible());
        QCOMPARE(_input("monitor_area_input")->accessibleDescription(), QString());
        QTRY_COMPARE(_text("status_label"), QStringLiteral("Watching"));
    }

    // Single Shot and Start Intermittent refuse such an area the same way;
    // an invalid text is marked beside its field.
    void other_captures_refuse_an_area_past_the_screen()
    {
        _open_window(TestPlatform::desktop());
        _input("save_path_input")->setText(_shots());
        _input("monitor_area_input")->setText("1,2,3");
        QCOMPARE(_control<QLabel>("monitor_area_warning")->toolTip(),
            QStringLiteral("Not a valid area: expected 4 values separated by ',', got 3"));

        for (const char* button : { "single_shot_button", "start_intermittent_button" }) {
            const int before = _modals->boxes.size();
            QTest::mouseClick(_button(button), Qt::LeftButton);
            QVERIFY(_modals->wait_for_boxes(before + 1));
            QCOMPARE(_modals->boxes.last().text, "The screenshot area reaches past the screen (" + screen_size + ").");
        }
        QVERIFY(!_core->intermittent().is_running());
        QCOMPARE(files_in(_shots()), QStringList());

        _modals->button_answers = QStringList { "Fit to Screen" };
        QTest::mouseClick(_button("single_shot_button"), Qt::LeftButton);
        QTRY_COMPARE(files_in(_shots()).size(), 1);
        QCOMPARE(_input("screenshot_area_input")->text(), QStringLiteral("990,481,1920,1080"));
        QCOMPARE(QImage(QDir(_shots()).filePath(files_in(_shots()).first())).size(), QSize(930, 599));
        QVERIFY(_text("last_screenshot_label").startsWith("Last screenshot "));
    }

    // A loop whose grabs start failing while it runs ends, and the window
    // comes back as Stop leaves it, saying why.
    void a_loop_that_dies_brings_the_window_back()
    {
        auto script = std::make_shared<ScreenScript>();
        script->set_behaviour([](const QRect& area, int call, Frame& frame) {
            if (call >= 4)
                throw std::runtime_error("the connection to the X display was lost");
            frame = ScreenScript::solid_frame(area.width(), area.height(), 40);
        });
        _open_window(TestPlatform::scripted(script));
        _fill_fields(_shots(), watched_text);
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        QCOMPARE(_core->capture().state(), CaptureState::running);
        _verify_stopped_with("Capture stopped: the connection to the X display was lost");
        QCOMPARE(
            _text("status_label"), QStringLiteral("Idle: capture stopped: the connection to the X display was lost"));
    }

    // Writes into a full disk fail on every change: the window says so in its
    // line at once, leaves no partial file, and goes on watching; room made
    // in time lets capture go on, and a disk that stays full ends it.
    void a_full_disk_is_shown_and_outlived()
    {
        FullDisk disk;
        if (!disk.mount())
            QSKIP("a small tmpfs cannot be mounted here");
        _open_window(TestPlatform::desktop());
        _patch = std::make_unique<ScreenPatch>(watched, Qt::red);
        QVERIFY(_patch->show_on_screen());
        _fill_fields(disk.path(), watched_text);
        QVERIFY(_start_and_settle());

        _patch->set_colour(Qt::blue);
        QVERIFY(_patch->wait_until_drawn());
        QTRY_VERIFY(_text("last_screenshot_label").startsWith("Last screenshot failed: "));
        QVERIFY2(_text("last_screenshot_label").contains("space", Qt::CaseInsensitive),
            qPrintable(_text("last_screenshot_label")));
        QCOMPARE(files_in(disk.path()), QStringList { "filler" });
        QCOMPARE(_core->capture().state(), CaptureState::running);
        QCOMPARE(_modals->boxes.size(), 0);

        // Room made before the limit: the next change is saved.
        QVERIFY(QFile::remove(disk.filler_path()));
        _patch->set_colour(Qt::green);
        QVERIFY(_patch->wait_until_drawn());
        QTRY_VERIFY(saved_line.match(_text("last_screenshot_label")).hasMatch());
        QCOMPARE(files_in(disk.path()).size(), 1);
        QCOMPARE(_core->capture().state(), CaptureState::running);

        // Full again, for longer than the limit, with a change every half second.
        QVERIFY(disk.fill());
        const QStringList kept = files_in(disk.path());
        const QList<QColor> colours { Qt::red, Qt::blue };
        for (int i = 0; _core->capture().state() == CaptureState::running && i < 40; ++i) {
            _patch->set_colour(colours[i % 2]);
            QTest::qWait(500);
        }
        _verify_stopped_with(QStringLiteral("Capture stopped: no screenshot could be saved for %1 s: ")
                                 .arg(ScreenCapture::write_failure_limit.count()));
        QCOMPARE(_modals->boxes.size(), 1);
        QCOMPARE(files_in(disk.path()), kept);
    }

    // Real pixels changed by a known share of the watched area move the
    // meter to that share; under the threshold nothing is saved.
    void the_meter_shows_the_change()
    {
        _open_window(TestPlatform::desktop());
        QVERIFY(!_meter()->has_reading());
        QCOMPARE(_meter()->accessibleName(), QStringLiteral("Change"));
        _patch = std::make_unique<ScreenPatch>(watched, Qt::red);
        QVERIFY(_patch->show_on_screen());
        _fill_fields(_shots(), watched_text);
        QCOMPARE(_meter()->threshold(), 50.0);
        QVERIFY(_start_and_settle());

        // The top quarter: 40 of 160 rows.
        {
            ScreenPatch quarter(QRect(watched.topLeft(), QSize(watched.width(), 40)), Qt::yellow);
            QVERIFY(quarter.show_on_screen());
            QTRY_COMPARE(_meter()->percent(), 25.0);
            QCOMPARE(_meter()->value(), 25);
            QTest::qWait(300);
            QCOMPARE(files_in(_shots()), QStringList());
        }
        // The peak holds the quarter while the screen is still again.
        QTRY_COMPARE(_meter()->percent(), 0.0);
        QCOMPARE(_meter()->peak(), 25.0);

        // Past the mark: saved.
        _patch->set_colour(Qt::blue);
        QTRY_COMPARE(_meter()->percent(), 100.0);
        QTRY_COMPARE(files_in(_shots()).size(), 1);

        QTest::mouseClick(_button("stop_button"), Qt::LeftButton);
        QVERIFY(!_meter()->has_reading());
        QCOMPARE(_text("status_label"), QStringLiteral("Idle"));

        _control<QSlider>("sensitivity_slider")->setValue(80);
        QCOMPARE(_meter()->threshold(), 20.0);
    }

    // The line says what runs, and how the last run ended when it ended by
    // itself.
    // A desktop that sends no picture of a still screen: the run is starting
    // until it has its first, and watching from then on.
    void a_run_waits_for_the_screens_first_picture()
    {
        auto script = std::make_shared<ScreenScript>();
        const auto shown = std::make_shared<std::atomic<bool>>(false);
        script->set_behaviour([shown](const QRect& area, int, Frame& frame) {
            if (!shown->load())
                throw ScreenGrabber::NoPictureYet("the screen cast sent no picture within 5 s");
            frame = ScreenScript::solid_frame(area.width(), area.height(), 40);
        });
        _open_window(TestPlatform::scripted(script));
        _fill_fields(_shots(), watched_text);
        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        QCOMPARE(_text("status_label"), QStringLiteral("Starting"));
        QTest::qWait(300);
        QCOMPARE(_core->capture().state(), CaptureState::running);
        QCOMPARE(_text("status_label"), QStringLiteral("Starting"));
        shown->store(true);
        QTRY_COMPARE(_text("status_label"), QStringLiteral("Watching"));
        QVERIFY(_core->capture().watching());
        QTest::mouseClick(_button("stop_button"), Qt::LeftButton);
        QCOMPARE(_text("status_label"), QStringLiteral("Idle"));
    }

    void the_status_line_follows_the_runs()
    {
        _open_window(TestPlatform::desktop());
        QCOMPARE(_text("status_label"), QStringLiteral("Idle"));
        QCOMPARE(_text("last_screenshot_label"), QString());
        _fill_fields(_shots(), watched_text);
        _input("interval_input")->setText("2");
        _input("duration_input")->setText("0.05");
        QTest::mouseClick(_button("start_intermittent_button"), Qt::LeftButton);
        QTRY_VERIFY(_text("status_label").startsWith("Intermittent: next in "));
        QVERIFY2(QRegularExpression("^Intermittent: next in [012] s$").match(_text("status_label")).hasMatch(),
            qPrintable(_text("status_label")));
        QTRY_VERIFY_WITH_TIMEOUT(
            _text("status_label").startsWith("Idle: intermittent capture ended after 3 s, 1 screenshot"), 6000);
        QCOMPARE(files_in(_shots()).size(), 1);
        QVERIFY(saved_line.match(_text("last_screenshot_label")).hasMatch());

        QTest::mouseClick(_button("start_button"), Qt::LeftButton);
        QTRY_COMPARE(_text("status_label"), QStringLiteral("Watching"));
        QTest::mouseClick(_button("pause_button"), Qt::LeftButton);
        QCOMPARE(_text("status_label"), QStringLiteral("Paused"));
        QTest::mouseClick(_button("stop_button"), Qt::LeftButton);
        QCOMPARE(_text("status_label"), QStringLiteral("Idle"));
    }
};

QTEST_MAIN(TestCaptureFeedback)
#include "test_capture_feedback.moc"
