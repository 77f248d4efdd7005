/*
 * Builds a real core, window and bus service around each test, calls them through gdbus child
 * processes, and compares the text that comes back with the widgets, the core's state and the
 * files on disk. A call goes through _call or _property to _gdbus, which keeps the test's event
 * loop turning, because the service that must answer lives in this same thread. The bus name and
 * the patch on the screen last for the whole run, while the settings, folder, window and service
 * are replaced for each test. ModalWatcher collects boxes, so that a test can check that a message
 * went to the caller and not to the screen.
 */
#include "bus/bus_service.h"
#include "core/application_core.h"
#include "support/modal_watcher.h"
#include "support/screen_patch.h"
#include "support/test_platform.h"
#include "support/text_pictures.h"
#include "ui/main_window.h"
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The window's interface on a private session bus, called as a script calls
// it: with gdbus, from another process.
class TestBusService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void methods_do_what_the_buttons_do();
    void single_shot_answers_with_the_path_and_signals_it();
    void intermittent_methods_do_what_the_buttons_do();
    void profiles_load_as_the_list_loads_them();
    void export_pdf_answers_once_written();
    void refusals_answer_with_the_box_text_data();
    void refusals_answer_with_the_box_text();

private:
    struct Reply
    {
        // Stays -1, with out and err empty, when gdbus does not start or is killed for taking too
        // long. A test of a refusal must therefore look at err as well, since a nonzero code alone
        // would also fit that case.
        int exit_code = -1;
        QString out;
        QString err;
    };
    // gdbus from another process: the test's event loop answers meanwhile.
    Reply _gdbus(const QStringList& arguments);
    Reply _call(const QString& method, const QStringList& arguments = {});
    QString _property(const QString& name);
    QString _area() const;

    // Position and size, not two corners: the patch covers x 1300 to 1347 and y 650 to 689. Shots
    // of it are recognised by their size of 48 by 40.
    const QRect _patch_rect { 1300, 650, 48, 40 };
    std::unique_ptr<ScreenPatch> _patch;
    std::unique_ptr<QTemporaryDir> _dir;
    // The core is built on the store, the window on the core, and the service on both, so they are
    // made in this order and let go in reverse.
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<BusService> _service;
    std::unique_ptr<ModalWatcher> _boxes;
};

void TestBusService::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run this test on a session bus: dbus-run-session");
    // Taken once for the whole process. cleanup() gives up only the object path, so the name stays
    // owned between tests.
    QVERIFY(QDBusConnection::sessionBus().registerService(BusService::service_name));
    _patch = std::make_unique<ScreenPatch>(_patch_rect, QColor(0x40, 0x80, 0xc0));
    QVERIFY(_patch->show_on_screen());
}

void TestBusService::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    // Set before the core and the window are built, so that code reading HOME from then on finds
    // the test's own folder.
    qputenv("HOME", _dir->path().toUtf8());
    _store = std::make_unique<SettingsManager>(_dir->filePath(QStringLiteral("settings.json")));
    // In place before the core and the window exist, so that it is already there if building them
    // opens a box.
    _boxes = std::make_unique<ModalWatcher>();
    _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
    _window = std::make_unique<MainWindow>(*_core);
    _service = std::make_unique<BusService>(*_core, *_window);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Succeeds from the second test on only because cleanup() freed the object path: one
    // connection cannot hold two objects at the same path.
    QVERIFY(_service->export_on(bus));
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    // Fills in what a capture needs, so that a test of a refusal has to spoil just one field. The
    // folder shots is not made here; the first file saved has to bring it into being.
    required_control<QLineEdit>(_window.get(), "save_path_input")->setText(_dir->filePath(QStringLiteral("shots")));
    required_control<QLineEdit>(_window.get(), "screenshot_area_input")->setText(_area());
    required_control<QLineEdit>(_window.get(), "monitor_area_input")->setText(_area());
}

void TestBusService::cleanup()
{
    // Frees the path before the service goes, so that no call can reach a half-dismantled window
    // and the next init() can export there again.
    QDBusConnection::sessionBus().unregisterObject(BusService::object_path);
    // Users go before what they use: the service before the window and core, the core before the
    // store, and the folder last, when nothing is left to write into it.
    _service.reset();
    _window.reset();
    _core.reset();
    _boxes.reset();
    _store.reset();
    _dir.reset();
}

// Gives the patch as the left, top, right and bottom text the area fields take, with the right and
// bottom edges just outside. QRect::right() is left + width - 1, hence the added 1: 1300 + 48 - 1
// + 1 = 1348, and the whole text is "1300,650,1348,690".
QString TestBusService::_area() const
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(_patch_rect.left())
        .arg(_patch_rect.top())
        .arg(_patch_rect.right() + 1)
        .arg(_patch_rect.bottom() + 1);
}

// Runs one gdbus command to its end and returns its exit code and both outputs. A child that
// cannot start or exceeds 20 seconds yields the untouched Reply with code -1.
TestBusService::Reply TestBusService::_gdbus(const QStringList& arguments)
{
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"), arguments);
    Reply reply;
    if (!gdbus.waitForStarted())
        return reply;
    // Waiting with waitForFinished() here would block the event loop that has to answer the call,
    // and the child would wait for a reply that could not come. qWaitFor handles events between
    // its looks at the state.
    if (!QTest::qWaitFor([&gdbus] { return gdbus.state() == QProcess::NotRunning; }, 20000)) {
        // The child must be gone before the local QProcess is destroyed, so it is killed and then
        // waited for.
        gdbus.kill();
        gdbus.waitForFinished();
        return reply;
    }
    reply.exit_code = gdbus.exitCode();
    // gdbus ends its output with a newline; trimming it lets the tests compare whole answers
    // exactly.
    reply.out = QString::fromUtf8(gdbus.readAllStandardOutput()).trimmed();
    reply.err = QString::fromUtf8(gdbus.readAllStandardError()).trimmed();
    return reply;
}

// Takes the bare method name and puts the interface in front of it. gdbus reads the arguments as
// GVariant text, which is why callers give paths in single quotes of their own and booleans as
// true or false.
TestBusService::Reply TestBusService::_call(const QString& method, const QStringList& arguments)
{
    return _gdbus(QStringList { QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                      BusService::service_name, QStringLiteral("--object-path"), BusService::object_path,
                      QStringLiteral("--method"), BusService::interface_name + QLatin1Char('.') + method }
        + arguments);
}

// Reads through the standard Properties interface, so the answer is a variant inside a tuple of
// one, as in (<'idle'>,). When the call fails, the error text is returned in its place and shows
// up in the failed comparison.
QString TestBusService::_property(const QString& name)
{
    const Reply reply = _gdbus({ QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
        BusService::service_name, QStringLiteral("--object-path"), BusService::object_path, QStringLiteral("--method"),
        QStringLiteral("org.freedesktop.DBus.Properties.Get"), BusService::interface_name, name });
    return reply.exit_code == 0 ? reply.out : reply.err;
}

void TestBusService::methods_do_what_the_buttons_do()
{
    // Listens from before the first call, since a signal sent before the monitor has subscribed is
    // lost to it.
    QProcess monitor;
    monitor.start(QStringLiteral("gdbus"),
        { QStringLiteral("monitor"), QStringLiteral("--session"), QStringLiteral("--dest"), BusService::service_name });
    QVERIFY(monitor.waitForStarted());
    // waitForStarted() tells only that the process runs; the pause leaves it time to connect and
    // subscribe.
    QTest::qWait(300);

    auto* start_button = required_control<QPushButton>(_window.get(), "start_button");
    auto* pause_button = required_control<QPushButton>(_window.get(), "pause_button");
    QCOMPARE(_property(QStringLiteral("State")), QStringLiteral("(<'idle'>,)"));

    QCOMPARE(_call(QStringLiteral("Start")).exit_code, 0);
    QCOMPARE(_core->capture().state(), CaptureState::running);
    // The call came over the bus, yet the button must follow, which shows that the window and the
    // bus share one state.
    QVERIFY(!start_button->isEnabled());
    QCOMPARE(_property(QStringLiteral("State")), QStringLiteral("(<'running'>,)"));

    QCOMPARE(_call(QStringLiteral("Pause")).exit_code, 0);
    QCOMPARE(_core->capture().state(), CaptureState::paused);
    // One button serves both ways, so its label tells which of the two the next press would do.
    QCOMPARE(pause_button->text(), QStringLiteral("Resume"));
    QCOMPARE(_call(QStringLiteral("Resume")).exit_code, 0);
    QCOMPARE(_core->capture().state(), CaptureState::running);

    QCOMPARE(_call(QStringLiteral("Stop")).exit_code, 0);
    QCOMPARE(_core->capture().state(), CaptureState::idle);
    QVERIFY(start_button->isEnabled());
    // A store with no settings file yet offers this one profile, already selected.
    QCOMPARE(_property(QStringLiteral("Profile")), QStringLiteral("(<'SETTING 1'>,)"));
    QVERIFY(_boxes->boxes.isEmpty());

    QByteArray seen;
    // Output arrives in pieces and each read takes it away, so the pieces are gathered in seen.
    // Four signals are due: start, pause, resume and stop.
    QVERIFY(QTest::qWaitFor(
        [&] {
            seen += monitor.readAllStandardOutput();
            return seen.count("StateChanged") >= 4;
        },
        5000));
    monitor.kill();
    monitor.waitForFinished();
    QStringList states;
    // Other signals may be printed too, so lines are picked by the signal's full name and cut from
    // the first bracket, which leaves for example ('running',).
    for (const QByteArray& line : seen.split('\n'))
        if (line.contains("org.tarnwick.Tarnwick.StateChanged"))
            states.append(QString::fromUtf8(line.mid(line.indexOf('(')).trimmed()));
    // The whole list is compared, so a state that is missing, doubled or out of order fails the
    // test.
    QCOMPARE(states, (QStringList { "('running',)", "('paused',)", "('running',)", "('idle',)" }));
}

void TestBusService::single_shot_answers_with_the_path_and_signals_it()
{
    QProcess monitor;
    monitor.start(QStringLiteral("gdbus"),
        { QStringLiteral("monitor"), QStringLiteral("--session"), QStringLiteral("--dest"), BusService::service_name });
    QVERIFY(monitor.waitForStarted());
    QTest::qWait(300);

    const Reply reply = _call(QStringLiteral("SingleShot"));
    QCOMPARE(reply.exit_code, 0);
    // Looked up without waiting: the file has to be in the folder by the time the answer arrives.
    const QStringList files = QDir(_dir->filePath(QStringLiteral("shots"))).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString path = QDir(_dir->filePath(QStringLiteral("shots"))).filePath(files.first());
    QCOMPARE(reply.out, QStringLiteral("('%1',)").arg(path));
    // The size, 48 by 40, shows that the right and bottom edges of the area text are left out of
    // the picture.
    QCOMPARE(QImage(path).size(), _patch_rect.size());
    QCOMPARE(_property(QStringLiteral("Captures")), QStringLiteral("(<1>,)"));
    QCOMPARE(required_control<QLabel>(_window.get(), "captures_label")->text(), QStringLiteral("1"));

    QByteArray seen;
    // The signal travels to another process and may be printed after the call has returned, so it
    // is waited for; whatever was printed is shown if it does not come.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     seen += monitor.readAllStandardOutput();
                     return seen.contains("ScreenshotTaken");
                 },
                 5000),
        seen.constData());
    monitor.kill();
    monitor.waitForFinished();
    QVERIFY2(seen.contains(QStringLiteral("org.tarnwick.Tarnwick.ScreenshotTaken ('%1',)").arg(path).toUtf8()),
        seen.constData());
}

void TestBusService::intermittent_methods_do_what_the_buttons_do()
{
    auto* start_button = required_control<QPushButton>(_window.get(), "start_intermittent_button");
    auto* stop_button = required_control<QPushButton>(_window.get(), "stop_intermittent_button");
    // A short interval, in seconds, so that a file is due well within the 5 seconds waited for it
    // below.
    required_control<QLineEdit>(_window.get(), "interval_input")->setText(QStringLiteral("0.2"));
    QCOMPARE(_property(QStringLiteral("IntermittentRunning")), QStringLiteral("(<false>,)"));

    QCOMPARE(_call(QStringLiteral("StartIntermittent")).exit_code, 0);
    QVERIFY(_core->intermittent().is_running());
    QVERIFY(!start_button->isEnabled());
    QCOMPARE(_property(QStringLiteral("IntermittentRunning")), QStringLiteral("(<true>,)"));
    const QDir shots(_dir->filePath(QStringLiteral("shots")));
    QVERIFY(QTest::qWaitFor([&] { return !shots.entryList(QDir::Files).isEmpty(); }, 5000));
    // More files may be arriving meanwhile, so only the first by name is measured.
    QCOMPARE(QImage(shots.filePath(shots.entryList(QDir::Files).constFirst())).size(), _patch_rect.size());

    // A second start is refused while the first run goes on; the StopIntermittent below still
    // finds a run to end.
    const Reply again = _call(QStringLiteral("StartIntermittent"));
    QVERIFY2(again.err.contains(QStringLiteral("Intermittent capture is already running.")), qPrintable(again.err));

    QCOMPARE(_call(QStringLiteral("StopIntermittent")).exit_code, 0);
    QVERIFY(!_core->intermittent().is_running());
    QVERIFY(!stop_button->isEnabled());

    // The next start takes the fields as they are then, not the last run's.
    const QDir other(_dir->filePath(QStringLiteral("other")));
    required_control<QLineEdit>(_window.get(), "save_path_input")->setText(other.path());
    QCOMPARE(_call(QStringLiteral("StartIntermittent")).exit_code, 0);
    QVERIFY(QTest::qWaitFor([&] { return !other.entryList(QDir::Files).isEmpty(); }, 5000));
    QCOMPARE(_call(QStringLiteral("StopIntermittent")).exit_code, 0);
    QVERIFY(_boxes->boxes.isEmpty());
}

void TestBusService::profiles_load_as_the_list_loads_them()
{
    // This area is 40 by 40 and that of Slides 48 by 40, so the size of a picture tells which
    // profile it was taken with.
    ProfileForm lecture;
    lecture.save_path = _dir->filePath(QStringLiteral("lecture"));
    lecture.screenshot_area = lecture.monitor_area = QStringLiteral("10,10,50,50");
    _store->save_profile(QStringLiteral("Lecture"), lecture.to_profile());
    ProfileForm slides;
    slides.save_path = _dir->filePath(QStringLiteral("slides"));
    slides.screenshot_area = slides.monitor_area = _area();
    _store->save_profile(QStringLiteral("Slides"), slides.to_profile());
    // The profiles went straight into the store, so the window has to read its list again before
    // it can offer them.
    _window->update_profile_list();
    auto* save_path = required_control<QLineEdit>(_window.get(), "save_path_input");
    QCOMPARE(_property(QStringLiteral("Profiles")), QStringLiteral("(<['SETTING 1', 'Lecture', 'Slides']>,)"));

    QCOMPARE(_call(QStringLiteral("LoadProfile"), { QStringLiteral("Lecture") }).exit_code, 0);
    QCOMPARE(required_control<QComboBox>(_window.get(), "profile_combo")->currentText(), QStringLiteral("Lecture"));
    QCOMPARE(_property(QStringLiteral("Profile")), QStringLiteral("(<'Lecture'>,)"));
    QCOMPARE(save_path->text(), lecture.save_path);
    QCOMPARE(required_control<QLineEdit>(_window.get(), "screenshot_area_input")->text(), lecture.screenshot_area);

    // The profile already selected is loaded again, over what was typed.
    save_path->setText(QStringLiteral("/somewhere/else"));
    QCOMPARE(_call(QStringLiteral("LoadProfile"), { QStringLiteral("Lecture") }).exit_code, 0);
    QCOMPARE(save_path->text(), lecture.save_path);

    // A shot from another profile takes its area into its folder, and leaves
    // the selection and the fields alone.
    const Reply shot = _call(QStringLiteral("SingleShotFromProfile"), { QStringLiteral("Slides") });
    QCOMPARE(shot.exit_code, 0);
    const QStringList files = QDir(slides.save_path).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    // 48 by 40 is the area of Slides; a picture of 40 by 40 would mean that the selected Lecture
    // had been used.
    QCOMPARE(QImage(QDir(slides.save_path).filePath(files.first())).size(), _patch_rect.size());
    QCOMPARE(_property(QStringLiteral("Profile")), QStringLiteral("(<'Lecture'>,)"));
    QCOMPARE(save_path->text(), lecture.save_path);
    // A shot from another profile counts in the same total as those of the selected one.
    QCOMPARE(_core->capture().captures(), 1);
    QVERIFY(_boxes->boxes.isEmpty());
}

void TestBusService::export_pdf_answers_once_written()
{
    // The patch keeps one plain colour, so the run must save its first picture to have a file to
    // export without a change on the screen.
    required_control<QCheckBox>(_window.get(), "save_first_picture_check")->setChecked(true);
    QCOMPARE(_call(QStringLiteral("Start")).exit_code, 0);
    QTRY_COMPARE(_core->capture().run_files().size(), 1);
    QCOMPARE(_call(QStringLiteral("Stop")).exit_code, 0);
    // The list of a run's files outlives the run: it is read here after Stop, and the exports
    // below draw on it.
    const QString shot = _core->capture().run_files().first();

    // The answer comes once the file is in place, with nothing to remark.
    const QString plain = _dir->filePath(QStringLiteral("plain.pdf"));
    Reply reply = _call(QStringLiteral("ExportPdf"), { QStringLiteral("'%1'").arg(plain), QStringLiteral("false") });
    QVERIFY2(reply.exit_code == 0, qPrintable(reply.err));
    // Two strings come back, the path and a remark, and the remark is empty when there is nothing
    // to tell.
    QCOMPARE(reply.out, QStringLiteral("('%1', '')").arg(plain));
    QList<QImage> pages = TextPictures::pdf_images(plain);
    QCOMPARE(pages.size(), 1);
    // Both sides are brought to one pixel format, so that only the pixels decide. They must be
    // equal exactly, which a lossy picture in the PDF would not give.
    QCOMPARE(pages.first().convertToFormat(QImage::Format_RGB888), QImage(shot).convertToFormat(QImage::Format_RGB888));

    // The profile's language, whose pack is missing: a plain PDF all the
    // same, and the reason in the answer.
    ProfileForm form = _window->get_current_settings();
    // Starts from the form as the window shows it, so that the language is the one thing that
    // changes.
    form.ocr_language = QStringLiteral("zzz");
    _window->load_profile_data(form);
    const QString searchable = _dir->filePath(QStringLiteral("searchable.pdf"));
    reply = _call(QStringLiteral("ExportPdf"), { QStringLiteral("'%1'").arg(searchable), QStringLiteral("true") });
    QVERIFY2(reply.exit_code == 0, qPrintable(reply.err));
    // The remark is looked for inside the answer, not compared whole, so words around it may vary.
    QVERIFY2(reply.out.startsWith(QStringLiteral("('%1', ").arg(searchable))
            && reply.out.contains(QStringLiteral("The text is not read: the language pack for zzz is not installed")),
        qPrintable(reply.out));
    QCOMPARE(TextPictures::pdf_images(searchable).size(), 1);

    // A folder where the file goes: an error, and the folder alone.
    const QString blocked = _dir->filePath(QStringLiteral("blocked.pdf"));
    // A folder at the target path cannot be replaced by a file, which makes the export fail at its
    // end.
    QVERIFY(QDir().mkpath(blocked));
    reply = _call(QStringLiteral("ExportPdf"), { QStringLiteral("'%1'").arg(blocked), QStringLiteral("false") });
    QVERIFY(reply.exit_code != 0);
    QVERIFY2(reply.err.contains(QStringLiteral("org.freedesktop.DBus.Error.Failed: Failed to export PDF: ")),
        qPrintable(reply.err));
    QVERIFY(QFileInfo(blocked).isDir());
    // The answers went to the caller; no box waits on the screen.
    QVERIFY(_boxes->boxes.isEmpty());
}

// Each row names a call, the one field to spoil before it, and the text its error must contain. An
// empty field name means the fields stay as init() set them.
void TestBusService::refusals_answer_with_the_box_text_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("start without a save path") << "Start" << QStringList() << "save_path_input"
                                               << ""
                                               << "Please set a save path first.";
    // Right edge 2000 is beyond 1920 and bottom edge 1100 beyond 1080. The message quotes the
    // screen's size, so this row holds only on a screen of 1920 by 1080.
    QTest::newRow("start with an area off the screen") << "Start" << QStringList() << "monitor_area_input"
                                                       << "1800,1000,2000,1100"
                                                       << "The monitor area reaches past the screen (1920 × 1080).";
    // Only the start of the message is given, since the reason after the colon is not fixed by
    // this test.
    QTest::newRow("start with a bad interval") << "Start" << QStringList() << "min_interval_input"
                                               << "soon"
                                               << "Failed to start capture: ";
    QTest::newRow("single shot without an area") << "SingleShot" << QStringList() << "screenshot_area_input"
                                                 << ""
                                                 << "Please set a screenshot area first.";
    QTest::newRow("pause when idle") << "Pause" << QStringList() << ""
                                     << ""
                                     << "Capture is not running.";
    QTest::newRow("resume when idle") << "Resume" << QStringList() << ""
                                      << ""
                                      << "Capture is not paused.";
    QTest::newRow("intermittent capture without an area")
        << "StartIntermittent" << QStringList() << "screenshot_area_input"
        << ""
        << "Please set a screenshot area first.";
    QTest::newRow("intermittent capture with an area off the screen")
        << "StartIntermittent" << QStringList() << "screenshot_area_input"
        << "1800,1000,2000,1100"
        << "The screenshot area reaches past the screen (1920 × 1080).";
    QTest::newRow("intermittent capture with a bad interval")
        << "StartIntermittent" << QStringList() << "interval_input"
        << "soon"
        << "Failed to start intermittent capture: ";
    QTest::newRow("loading a profile the store lacks") << "LoadProfile" << QStringList { "Nothing" } << ""
                                                       << ""
                                                       << "No profile is named Nothing";
    QTest::newRow("single shot of a profile the store lacks")
        << "SingleShotFromProfile" << QStringList { "Nothing" } << ""
        << ""
        << "No profile is named Nothing";
    // init() leaves the core without a run, so the refusal comes before any file is written.
    QTest::newRow("a PDF of a run with no screenshot") << "ExportPdf" << QStringList { "'/tmp/talk.pdf'", "true" } << ""
                                                       << ""
                                                       << "There is no screenshot in this run to export.";
    // The caller's working folder is not the program's.
    QTest::newRow("a PDF at a relative path") << "ExportPdf" << QStringList { "'talk.pdf'", "false" } << ""
                                              << ""
                                              << "Please give the PDF's path in full, from /.";
}

void TestBusService::refusals_answer_with_the_box_text()
{
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);

    if (!field.isEmpty())
        required_control<QLineEdit>(_window.get(), field.toLatin1().constData())->setText(value);
    // Noted before the call, to show below that a refused LoadProfile leaves the selection where
    // it was.
    const QString profile = _window->selected_profile();
    const Reply reply = _call(method, arguments);
    QVERIFY(reply.exit_code != 0);
    // The message must follow the error's name directly, so text added in front of it fails the
    // row, while text after it does not.
    QVERIFY2(reply.err.contains(QStringLiteral("org.freedesktop.DBus.Error.Failed: %1").arg(message)),
        qPrintable(reply.err));
    // The answer went to the caller; no box waits on the screen.
    QVERIFY(_boxes->boxes.isEmpty());
    // A refusal must leave nothing behind: no run of either kind and no picture counted.
    QCOMPARE(_core->capture().state(), CaptureState::idle);
    QVERIFY(!_core->intermittent().is_running());
    QCOMPARE(_core->capture().captures(), 0);
    QCOMPARE(_window->selected_profile(), profile);
}

QTEST_MAIN(TestBusService)
#include "test_bus_service.moc"
