/*
 * Runs the real program a second time while a first copy is up, and checks what the second start
 * does to the first. Each test gets a fresh home folder and settings file from init(), usually
 * opens a window with _start_window(), then starts the program again through
 * TarnwickProgram::run() with the same environment. The outcome is read from three sides: the
 * second process's exit code and output, the window's properties over D-Bus, and the pictures in
 * Lecture's folder. cleanup() has to end the window before the next test, because the tests share
 * one QProcess and one bus name.
 */
#include "bus/bus_service.h"
#include "support/screen_patch.h"
#include "support/tarnwick_program.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QtTest>

#include <memory>

// One window a desktop: the real executable started again, on a private
// session bus, as a launcher or a key binding starts it.
class TestSecondInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs initTestCase() once, and init() and cleanup() around every test and every data
    // row, so each row starts with no window and with new settings. A slot whose name ends in
    // _data fills the table for the slot named without that ending.
    void initTestCase();
    void init();
    void cleanup();
    void second_start_hands_over_to_the_running_window();
    void second_start_does_what_it_asks_data();
    void second_start_does_what_it_asks();
    void second_start_refuses_what_it_cannot_do_data();
    void second_start_refuses_what_it_cannot_do();
    void single_shot_asks_the_running_window_data();
    void single_shot_asks_the_running_window();
    void single_shot_without_a_window_takes_its_own();
    void single_shot_refusals_say_one_line_each_time();

private:
    // False if the process does not start, or does not reach the state its arguments ask for
    // within 20 seconds.
    bool _start_window(const QStringList& arguments);
    QVariant _property(const char* name);
    QString _area() const;
    void _write_settings(const QString& extra_profile = QString());
    // What the window has logged since this was last called.
    QString _window_log();

    // Its size differs from that of every other profile's screenshot area (8 by 8, or 200 by 100
    // for Wide), so a picture of 32 by 24 shows that Lecture's area was used.
    const QRect _patch_rect { 1400, 300, 32, 24 };
    // Made once and kept on screen for all tests, unlike the home folder.
    std::unique_ptr<ScreenPatch> _patch;
    // Replaced for each test; letting go of the old folder deletes it with all it holds.
    std::unique_ptr<QTemporaryDir> _home;
    // Given to the window and to each later start alike, so that both work from the same home
    // folder.
    QProcessEnvironment _environment;
    // Lecture's folder, and Default's.
    QString _folder;
    // Kept apart from _folder, so the folder a picture lands in tells whose settings were used.
    QString _default_folder;
    // One object for all tests: it can be started again only once the earlier process has
    // finished.
    QProcess _window;
};

void TestSecondInstance::initTestCase()
{
    // On an unconnected bus interface() gives null, and the tests call straight through it. A
    // failure here makes Qt Test skip every test.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run this test on a session bus: dbus-run-session");
    _patch = std::make_unique<ScreenPatch>(_patch_rect, QColor(0x80, 0x20, 0x90));
    QVERIFY(_patch->show_on_screen());
}

void TestSecondInstance::init()
{
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    _environment = TarnwickProgram::environment(_home->path());
    // Without a runtime folder the window's toolkit says so on standard
    // error, which a second start must keep to its one line.
    const QString runtime = _home->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    // Mode 0700, which the XDG specification asks of a runtime folder. Qt warns on standard error
    // about other modes, and several tests compare standard error exactly.
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    _environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    _folder = _home->filePath(QStringLiteral("lecture"));
    _default_folder = _home->filePath(QStringLiteral("default"));
    // Only the settings folder is made here. The two save folders are left for the program to
    // create when it saves a picture.
    QVERIFY(QDir().mkpath(_home->filePath(QStringLiteral("data/Tarnwick"))));
    _write_settings();
}

// Writes the whole file anew, so a test can also call it while a window runs, to add a profile
// that the window has not read. The current profile stays Default, which is why a window started
// without --profile reports that name.
void TestSecondInstance::_write_settings(const QString& extra_profile)
{
    QFile settings(_home->filePath(QStringLiteral("data/Tarnwick/settings.json")));
    // WriteOnly empties a file that already exists. The file is closed when the function returns,
    // so a process started afterwards finds it complete.
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The piece begins with a comma because it follows the last fixed profile: "Later" gives ,
    // "Later": {...}. With no extra profile it is empty and the JSON stays valid.
    const QString extra = extra_profile.isEmpty()
        ? QString()
        : QStringLiteral(R"(, "%1": {"save_path": "%2", "screenshot_area": "0,0,8,8", "monitor_area": "0,0,8,8"})")
              .arg(extra_profile, _default_folder);
    // arg() with several strings fills all places in one pass, so a percent sign inside a path is
    // not taken for a place. Lecture watches and shoots the same area, and its interval of 0.5 is
    // the one the expected log line names. Wide ends at 2000,1100, past a screen of 1920 by 1080,
    // for the test of refusals.
    settings.write(QStringLiteral(R"({"profiles": {
        "Default": {"save_path": "%1", "screenshot_area": "0,0,8,8", "monitor_area": "0,0,8,8"},
        "Lecture": {"save_path": "%2", "screenshot_area": "%3", "monitor_area": "%3",
            "intermittent": {"interval": 0.5, "duration": 10.0}},
        "Wide": {"save_path": "%1", "screenshot_area": "1800,1000,2000,1100", "monitor_area": "0,0,8,8"}%4},
        "current_profile": "Default"})")
                       .arg(_default_folder, _folder, _area(), extra)
                       .toUtf8());
}

QString TestSecondInstance::_window_log()
{
    // Reading empties the process's buffer, so each piece of output comes back once. A caller
    // waiting for a line has to join the pieces itself.
    return QString::fromUtf8(_window.readAllStandardOutput());
}

// Runs after a failed test too, so a window left open by an early return does not meet the next
// test.
void TestSecondInstance::cleanup()
{
    if (_window.state() != QProcess::NotRunning) {
        _window.terminate();
        // The window gets ten seconds to close by itself before it is killed. The second wait is
        // needed as well, since kill() returns before the process has gone.
        if (!_window.waitForFinished(10000)) {
            _window.kill();
            _window.waitForFinished();
        }
    }
    // Only after the window has ended, so that it cannot write into a folder being deleted.
    _home.reset();
}

// The program's areas end one past the last pixel, while QRect::right() and bottom() name the last
// pixel itself. Here right() is 1400 + 32 - 1 = 1431 and bottom() is 300 + 24 - 1 = 323, so the
// text is 1400,300,1432,324.
QString TestSecondInstance::_area() const
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(_patch_rect.left())
        .arg(_patch_rect.top())
        .arg(_patch_rect.right() + 1)
        .arg(_patch_rect.bottom() + 1);
}

bool TestSecondInstance::_start_window(const QStringList& arguments)
{
    _window.setProcessEnvironment(_environment);
    _window.start(TarnwickProgram::path(), arguments);
    if (!_window.waitForStarted())
        return false;
    // The window starts what it was asked to once it is shown.
    const QString state = QLatin1String(arguments.contains(QStringLiteral("--start")) ? "running" : "idle");
    // contains() compares whole arguments, so --start-intermittent does not count as --start: such
    // a window is expected to be idle with intermittent capture running.
    const bool intermittent = arguments.contains(QStringLiteral("--start-intermittent"));
    return QTest::qWaitFor(
        [&] {
            // The order matters: properties are asked for only once the process runs and the name
            // is on the bus. State is compared as text because a missing answer reads as an empty
            // string, which is neither "idle" nor "running".
            return _window.state() == QProcess::Running
                && QDBusConnection::sessionBus().interface()->isServiceRegistered(BusService::service_name).value()
                && _property("State").toString() == state && _property("IntermittentRunning").toBool() == intermittent;
        },
        20000);
}

// Asks over the bus at each call, so the value is the window's present one. If nobody answers, the
// result is an invalid QVariant, which reads as an empty string, false or 0.
QVariant TestSecondInstance::_property(const char* name)
{
    QDBusInterface window(
        BusService::service_name, BusService::object_path, BusService::interface_name, QDBusConnection::sessionBus());
    return window.isValid() ? window.property(name) : QVariant();
}

void TestSecondInstance::second_start_hands_over_to_the_running_window()
{
    QVERIFY(_start_window({ QStringLiteral("--profile"), QStringLiteral("Lecture") }));
    QCOMPARE(_property("Profile").toString(), QStringLiteral("Lecture"));
    QCOMPARE(_property("State").toString(), QStringLiteral("idle"));

    // Another start opens nothing and ends at once; with --start it starts
    // the running window's capture, with that window's fields.
    TarnwickProgram::Result second = TarnwickProgram::run({}, _environment, 15000);
    QCOMPARE(second.exit_code, 0);
    second = TarnwickProgram::run({ QStringLiteral("--start") }, _environment, 15000);
    QCOMPARE(second.exit_code, 0);
    QCOMPARE(_property("State").toString(), QStringLiteral("running"));
    QCOMPARE(_window.state(), QProcess::Running);

    // Counts the visible windows whose title starts with Tarnwick; the second starts must have
    // added none. xdotool prints one window id a line, and the empty part after the last newline
    // is dropped. The tool has to be installed.
    QProcess windows;
    windows.start(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Tarnwick") });
    QVERIFY(windows.waitForFinished());
    QCOMPARE(QString::fromUtf8(windows.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
}

// Every row must end with the window on Lecture, whether the window began there or the second
// start named it. An empty line means that no log line is looked for.
void TestSecondInstance::second_start_does_what_it_asks_data()
{
    QTest::addColumn<QStringList>("window");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("intermittent");
    // A line the window logs for what the second start asked.
    QTest::addColumn<QString>("line");

    const QString watching = QStringLiteral("Monitor area: %1").arg(_area());
    const QString every_half_second = QStringLiteral("Started intermittent capture: every 0.5s");
    QTest::newRow("another profile") << QStringList {} << QStringList { "--profile", "Lecture" } << "idle" << false
                                     << QString();
    QTest::newRow("start with another profile")
        << QStringList {} << QStringList { "--profile", "Lecture", "--start" } << "running" << false << watching;
    // The window already captures with Default's area, so its state alone would not show that the
    // capture moved to Lecture; the logged area does.
    QTest::newRow("start with another profile while capturing")
        << QStringList { "--start" } << QStringList { "--profile", "Lecture", "--start" } << "running" << false
        << watching;
    QTest::newRow("intermittent capture")
        << QStringList { "--profile", "Lecture" } << QStringList { "--start-intermittent" } << "idle" << true
        << every_half_second;
    QTest::newRow("intermittent capture with another profile")
        << QStringList {} << QStringList { "--profile", "Lecture", "--start-intermittent" } << "idle" << true
        << every_half_second;
    QTest::newRow("intermittent capture with another profile while it runs")
        << QStringList { "--start-intermittent" } << QStringList { "--profile", "Lecture", "--start-intermittent" }
        << "idle" << true << every_half_second;
}

void TestSecondInstance::second_start_does_what_it_asks()
{
    QFETCH(QStringList, window);
    QFETCH(QStringList, second);
    QFETCH(QString, state);
    QFETCH(bool, intermittent);
    QFETCH(QString, line);

    QVERIFY(_start_window(window));
    // Throws away what was logged during the start, so that only lines written after the second
    // start can match.
    _window_log();

    const TarnwickProgram::Result result = TarnwickProgram::run(second, _environment, 15000);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(_property("Profile").toString(), QStringLiteral("Lecture"));
    QCOMPARE(_property("State").toString(), state);
    QCOMPARE(_property("IntermittentRunning").toBool(), intermittent);
    if (!line.isEmpty()) {
        QString log;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // Output may arrive in pieces that split a line, so they are gathered
                         // before the search. The gathered log is also what a failure prints.
                         log += _window_log();
                         return log.contains(line);
                     },
                     5000),
            qPrintable(log));
    }
    // Intermittent capture shoots Lecture's area into its folder.
    if (intermittent) {
        // Lecture shoots every 0.5 seconds, so ten seconds leave ample time. A file that cannot be
        // read as a picture has size 0 by 0 and fails the comparison below.
        QVERIFY(QTest::qWaitFor([&] { return !QDir(_folder).entryList(QDir::Files).isEmpty(); }, 10000));
        const QString file = QDir(_folder).filePath(QDir(_folder).entryList(QDir::Files).constFirst());
        QCOMPARE(QImage(file).size(), _patch_rect.size());
    }
    QCOMPARE(_window.state(), QProcess::Running);
}

// In each row the whole request has to be refused: a profile the window does not know must not
// lead to a capture with the profile it has.
void TestSecondInstance::second_start_refuses_what_it_cannot_do_data()
{
    QTest::addColumn<QStringList>("window");
    QTest::addColumn<QStringList>("arguments");
    // A profile written into the settings file after the window started,
    // which the window has not read.
    QTest::addColumn<QString>("added_later");
    QTest::addColumn<QString>("line");

    QTest::newRow("start with a profile nobody has")
        << QStringList {} << QStringList { "--profile", "Nothing", "--start" } << QString()
        << "No profile is named Nothing";
    QTest::newRow("start with a profile the window has not read")
        << QStringList {} << QStringList { "--profile", "Later", "--start" } << "Later"
        << "No profile is named Later";
    QTest::newRow("start with a profile the window has not read while capturing")
        << QStringList { "--start" } << QStringList { "--profile", "Later", "--start" } << "Later"
        << "No profile is named Later";
    QTest::newRow("intermittent capture with a profile the window has not read")
        << QStringList {} << QStringList { "--profile", "Later", "--start-intermittent" } << "Later"
        << "No profile is named Later";
    QTest::newRow("intermittent capture with a profile the window has not read while it runs")
        << QStringList { "--start-intermittent" } << QStringList { "--profile", "Later", "--start-intermittent" }
        << "Later"
        << "No profile is named Later";
    QTest::newRow("single shot of a profile the window lacks")
        << QStringList {} << QStringList { "--single-shot", "--profile", "Nothing" } << QString()
        << "No profile is named Nothing";
}

void TestSecondInstance::second_start_refuses_what_it_cannot_do()
{
    QFETCH(QStringList, window);
    QFETCH(QStringList, arguments);
    QFETCH(QString, added_later);
    QFETCH(QString, line);

    QVERIFY(_start_window(window));
    const QString state = QLatin1String(window.contains("--start") ? "running" : "idle");
    const bool intermittent = window.contains("--start-intermittent");
    // Only after the window is up, or it would read the new profile at its start and have nothing
    // to refuse.
    if (!added_later.isEmpty())
        _write_settings(added_later);
    const TarnwickProgram::Result result = TarnwickProgram::run(arguments, _environment, 15000);
    QCOMPARE(result.exit_code, 1);
    QCOMPARE(result.out, QByteArray());
    // The whole of standard error is compared, so a second line or a toolkit warning fails the
    // test as well.
    QCOMPARE(QString::fromUtf8(result.err), line + QLatin1Char('\n'));
    // Nothing else was done instead, and what ran goes on.
    QCOMPARE(_property("Profile").toString(), QStringLiteral("Default"));
    QCOMPARE(_property("State").toString(), state);
    QCOMPARE(_property("IntermittentRunning").toBool(), intermittent);
    // What runs may count screenshots of its own meanwhile.
    if (window.isEmpty())
        QCOMPARE(_property("Captures").toInt(), 0);
}

void TestSecondInstance::single_shot_asks_the_running_window_data()
{
    QTest::addColumn<QStringList>("window");
    QTest::addColumn<QStringList>("shot");
    QTest::addColumn<QString>("profile");

    // Both rows expect the picture in Lecture's folder; they differ in whether Lecture comes from
    // the window or from the command. The last column is the profile the window must still report
    // afterwards.
    QTest::newRow("the window's profile")
        << QStringList { "--profile", "Lecture" } << QStringList { "--single-shot" } << "Lecture";
    // The named profile's area and folder; the window stays on its own.
    QTest::newRow("another profile") << QStringList {} << QStringList { "--single-shot", "--profile", "Lecture" }
                                     << "Default";
}

void TestSecondInstance::single_shot_asks_the_running_window()
{
    QFETCH(QStringList, window);
    QFETCH(QStringList, shot);
    QFETCH(QString, profile);

    QVERIFY(_start_window(window));
    const TarnwickProgram::Result result = TarnwickProgram::run(shot, _environment, 15000);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exit_code, 0);
    // Standard output carries the path of the saved picture; trimmed() takes off the line's end.
    const QString path = QString::fromUtf8(result.out).trimmed();
    QCOMPARE(QFileInfo(path).path(), _folder);
    QCOMPARE(QImage(path).size(), _patch_rect.size());
    // The window took it: its count went up.
    QCOMPARE(_property("Captures").toInt(), 1);
    QCOMPARE(_property("Profile").toString(), profile);
}

void TestSecondInstance::single_shot_without_a_window_takes_its_own()
{
    // Makes sure that no window can answer, as the shot would otherwise be handed over and prove
    // nothing about the program's own capture.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(BusService::service_name).value());
    const TarnwickProgram::Result shot
        = TarnwickProgram::run({ QStringLiteral("--single-shot"), QStringLiteral("--profile"), QStringLiteral("Lecture") },
            _environment, 15000);
    QCOMPARE(shot.err, QByteArray());
    QCOMPARE(shot.exit_code, 0);
    const QString path = QString::fromUtf8(shot.out).trimmed();
    QCOMPARE(QFileInfo(path).path(), _folder);
    QCOMPARE(QImage(path).size(), _patch_rect.size());
}

void TestSecondInstance::single_shot_refusals_say_one_line_each_time()
{
    // The program's bus connection hears from the bus once more as the
    // program ends; however the two meet, nothing but the reason may reach
    // standard error, where a script reads it.
    QVERIFY(_start_window({ QStringLiteral("--profile"), QStringLiteral("Wide") }));
    // Whether the two meet is a matter of timing, so one clean run would show little. Each round
    // is a new process against the same window.
    for (int shot = 1; shot <= 100; ++shot) {
        const TarnwickProgram::Result result
            = TarnwickProgram::run({ QStringLiteral("--single-shot") }, _environment, 15000);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(QString::fromUtf8(result.err),
            QStringLiteral("The screenshot area reaches past the screen (1920 × 1080).\n"));
    }
}

// Makes a GUI application rather than a core one, as the patch has to be shown on a screen.
QTEST_MAIN(TestSecondInstance)
#include "test_second_instance.moc"
