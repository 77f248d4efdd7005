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
    void initTestCase();
    void init();
    void cleanup();
    void second_start_hands_over_to_the_running_window();
    void single_shot_asks_the_running_window();
    void single_shot_without_a_window_takes_its_own();

private:
    bool _start_window(const QStringList& arguments);
    QVariant _property(const char* name);
    QString _area() const;

    const QRect _patch_rect { 1400, 300, 32, 24 };
    std::unique_ptr<ScreenPatch> _patch;
    std::unique_ptr<QTemporaryDir> _home;
    QProcessEnvironment _environment;
    QString _folder;
    QProcess _window;
};

void TestSecondInstance::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run this test on a session bus: dbus-run-session");
    _patch = std::make_unique<ScreenPatch>(_patch_rect, QColor(0x80, 0x20, 0x90));
    QVERIFY(_patch->show_on_screen());
}

void TestSecondInstance::init()
{
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    _environment = TarnwickProgram::environment(_home->path());
    _folder = _home->filePath(QStringLiteral("lecture"));
    QVERIFY(QDir().mkpath(_home->filePath(QStringLiteral("data/Tarnwick"))));
    QFile settings(_home->filePath(QStringLiteral("data/Tarnwick/settings.json")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QStringLiteral(R"({"profiles": {
        "Default": {"save_path": "%1", "screenshot_area": "0,0,8,8", "monitor_area": "0,0,8,8"},
        "Lecture": {"save_path": "%1", "screenshot_area": "%2", "monitor_area": "%2"}},
        "current_profile": "Default"})")
                       .arg(_folder, _area())
                       .toUtf8());
}

void TestSecondInstance::cleanup()
{
    if (_window.state() != QProcess::NotRunning) {
        _window.terminate();
        if (!_window.waitForFinished(10000)) {
            _window.kill();
            _window.waitForFinished();
        }
    }
    _home.reset();
}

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
    return QTest::qWaitFor(
        [this] {
            return _window.state() == QProcess::Running
                && QDBusConnection::sessionBus().interface()->isServiceRegistered(BusService::service_name).value()
                && _property("State").isValid();
        },
        20000);
}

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

    QProcess windows;
    windows.start(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Tarnwick") });
    QVERIFY(windows.waitForFinished());
    QCOMPARE(QString::fromUtf8(windows.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size(), 1);
}

void TestSecondInstance::single_shot_asks_the_running_window()
{
    QVERIFY(_start_window({ QStringLiteral("--profile"), QStringLiteral("Lecture") }));
    const TarnwickProgram::Result shot = TarnwickProgram::run({ QStringLiteral("--single-shot") }, _environment, 15000);
    QCOMPARE(shot.exit_code, 0);
    const QString path = QString::fromUtf8(shot.out).trimmed();
    QCOMPARE(QFileInfo(path).path(), _folder);
    QCOMPARE(QImage(path).size(), _patch_rect.size());
    // The window took it: its count went up.
    QCOMPARE(_property("Captures").toInt(), 1);
}

void TestSecondInstance::single_shot_without_a_window_takes_its_own()
{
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

QTEST_MAIN(TestSecondInstance)
#include "test_second_instance.moc"
