/*
 * Plays the desktop's notification service on a bus connection of its own, runs captures on a
 * scripted screen, and checks which of them lead to a notice and with what words. The recorder's
 * object stays registered for the whole run, while the service name is taken before each test and
 * dropped after it, so that one test can do without it. Notices arrive through the event loop, so
 * tests wait for them, and wait on a little where none may come.
 */
#include "core/application_core.h"
#include "core/capture_request.h"
#include "core/intermittent_request.h"
#include "support/test_platform.h"
#include "utils/settings_manager.h"

#include <QDBusConnection>
#include <QtTest>

#include <memory>
#include <stdexcept>

// A notification service of the test's own, on its own connection to the
// private bus: it records what the program asks it to show.
class NotificationRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice
    {
        QString app_name;
        QString summary;
        QString body;
    };
    QList<Notice> notices;

public Q_SLOTS:
    // Qt derives the D-Bus signature from the parameter types, so the unused ones stay, without
    // names: a call finds this slot only if all eight match. The id returned is the new length of
    // the list, so the first notice gets 1, and 0 is not given out.
    uint Notify(const QString& app_name, uint, const QString&, const QString& summary, const QString& body,
        const QStringList&, const QVariantMap&, int)
    {
        notices.append({ app_name, summary, body });
        return uint(notices.size());
    }
    QStringList GetCapabilities() { return { QStringLiteral("body") }; }
};

class TestNotifications : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void a_run_that_ends_by_itself_is_told_with_its_count_data();
    void a_run_that_ends_by_itself_is_told_with_its_count();
    void a_failure_is_told_with_its_reason();
    void single_shots_and_stops_by_hand_are_not_told();
    void without_a_notification_service_nothing_fails();

private:
    void _make_core();

    // Held by the test as well as handed to the platform, so that a test can change the screen's
    // behaviour after the core is built.
    std::shared_ptr<ScreenScript> _script;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    NotificationRecorder _recorder;
    // Only a name at first, not an open connection; initTestCase() puts the real one in its place.
    QDBusConnection _recorder_bus { QStringLiteral("notification recorder") };
};

void TestNotifications::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run this test on a session bus: dbus-run-session");
    // Apart from the shared sessionBus() connection, so that the recorder is a separate party on
    // the bus, as a desktop's service would be.
    _recorder_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification recorder"));
    QVERIFY(_recorder_bus.isConnected());
    // The slots are not marked scriptable, so they have to be exported explicitly.
    QVERIFY(_recorder_bus.registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), &_recorder, QDBusConnection::ExportAllSlots));
}

void TestNotifications::init()
{
    // Taken before the core is built, so that the service is already there should the core look
    // for it.
    QVERIFY(_recorder_bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    // The recorder outlives each test, so the notices of the one before are cleared.
    _recorder.notices.clear();
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    _store = std::make_unique<SettingsManager>(_dir->filePath(QStringLiteral("settings.json")));
    _script = std::make_shared<ScreenScript>();
    // Every grab gives the same plain picture, so automatic capture sees no change to save.
    _script->set_behaviour([](const QRect& area, int, Frame& frame) {
        frame = ScreenScript::solid_frame(area.width(), area.height(), 0x40);
    });
    _make_core();
}

void TestNotifications::_make_core()
{
    // A second of the countdown lasts 10 ms here.
    _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::scripted(_script), nullptr, 10);
}

void TestNotifications::cleanup()
{
    _core.reset();
    _store.reset();
    _dir.reset();
    // Dropped after the core is gone. In the test that has already given the name up this returns
    // false, which is ignored.
    _recorder_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

void TestNotifications::a_run_that_ends_by_itself_is_told_with_its_count_data()
{
    QTest::addColumn<bool>("intermittent");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    // The limit of 0.05 is in minutes: 0.05 × 60 = 3 s. The count is 0 because the picture stays
    // the same.
    QTest::newRow("automatic capture at its auto-stop")
        << false << "Automatic capture" << "^Stopped after 3 s, 0 screenshots$";
    // Timers are not exact, so one shot more or fewer than the expected five is accepted.
    QTest::newRow("intermittent capture at its end")
        << true << "Intermittent capture" << "^Intermittent capture ended after 1 s, [4-6] screenshots$";
}

void TestNotifications::a_run_that_ends_by_itself_is_told_with_its_count()
{
    QFETCH(bool, intermittent);
    QFETCH(QString, summary);
    QFETCH(QString, body);

    if (intermittent) {
        // The interval is in seconds but the duration in minutes, so one second is written as
        // 1/60, with 17 digits so that the double survives the trip through text.
        IntermittentRequest request;
        request.save_path = _dir->filePath(QStringLiteral("shots"));
        request.screenshot_area = QStringLiteral("0,0,4,4");
        request.interval = QStringLiteral("0.2");
        // A second: five shots, at 0.2 s apart.
        request.duration = QString::number(1.0 / 60.0, 'g', 17);
        QVERIFY(_core->intermittent().start_intermittent(request));
    } else {
        CaptureRequest request;
        request.save_path = _dir->filePath(QStringLiteral("shots"));
        request.screenshot_area = QStringLiteral("0,0,4,4");
        request.monitor_area = QStringLiteral("0,0,4,4");
        // Three seconds of countdown, which at 10 ms each pass in about 30 ms.
        request.stop_after = QStringLiteral("0.05");
        QVERIFY(_core->capture().start_capture(request));
    }
    QTRY_COMPARE_WITH_TIMEOUT(_recorder.notices.size(), 1, 10000);
    QCOMPARE(_recorder.notices.first().app_name, QStringLiteral("Tarnwick"));
    QCOMPARE(_recorder.notices.first().summary, summary);
    QVERIFY2(QRegularExpression(body).match(_recorder.notices.first().body).hasMatch(),
        qPrintable(_recorder.notices.first().body));
    // Leaves time for a second notice to arrive, so that the count below shows the end was told
    // once only.
    QTest::qWait(200);
    QCOMPARE(_recorder.notices.size(), 1);
}

void TestNotifications::a_failure_is_told_with_its_reason()
{
    // The first grab succeeds and later ones throw, so that start_capture() can return true and
    // the failure strikes a capture already under way.
    _script->set_behaviour([](const QRect& area, int call, Frame& frame) {
        if (call > 1)
            throw std::runtime_error("the screen went away");
        frame = ScreenScript::solid_frame(area.width(), area.height(), 0x40);
    });
    CaptureRequest request;
    request.save_path = _dir->filePath(QStringLiteral("shots"));
    request.screenshot_area = QStringLiteral("0,0,4,4");
    request.monitor_area = QStringLiteral("0,0,4,4");
    // Without a time limit the run cannot end first by itself, so the notice can only be that of
    // the failure.
    request.auto_stop = false;
    QVERIFY(_core->capture().start_capture(request));
    QTRY_COMPARE_WITH_TIMEOUT(_recorder.notices.size(), 1, 10000);
    QCOMPARE(_recorder.notices.first().summary, QStringLiteral("Automatic capture"));
    QVERIFY2(_recorder.notices.first().body.startsWith(QStringLiteral("Capture stopped: ")),
        qPrintable(_recorder.notices.first().body));
    QVERIFY2(_recorder.notices.first().body.contains(QStringLiteral("the screen went away")),
        qPrintable(_recorder.notices.first().body));
}

void TestNotifications::single_shots_and_stops_by_hand_are_not_told()
{
    QVERIFY(_core->capture().single_shot(_dir->filePath(QStringLiteral("shots")), QStringLiteral("0,0,4,4")));
    CaptureRequest request;
    request.save_path = _dir->filePath(QStringLiteral("shots"));
    request.screenshot_area = QStringLiteral("0,0,4,4");
    request.monitor_area = QStringLiteral("0,0,4,4");
    QVERIFY(_core->capture().start_capture(request));
    QTest::qWait(200);
    _core->capture().stop_capture();
    // Notices come through the event loop, so time is given for an unwanted one before the count
    // is checked.
    QTest::qWait(300);
    QCOMPARE(_recorder.notices.size(), 0);
}

void TestNotifications::without_a_notification_service_nothing_fails()
{
    // Only the name goes: the object stays registered, but calls addressed to the service no
    // longer reach it.
    QVERIFY(_recorder_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
    CaptureRequest request;
    request.save_path = _dir->filePath(QStringLiteral("shots"));
    request.screenshot_area = QStringLiteral("0,0,4,4");
    request.monitor_area = QStringLiteral("0,0,4,4");
    request.stop_after = QStringLiteral("0.05");
    QElapsedTimer timer;
    timer.start();
    QVERIFY(_core->capture().start_capture(request));
    // No notice can mark the end here, so the core's state is watched instead.
    QTRY_COMPARE_WITH_TIMEOUT(_core->capture().state(), CaptureState::idle, 10000);
    // The run ended as it would with a service, and can start again.
    QVERIFY(_core->capture().start_capture(request));
    QTRY_COMPARE_WITH_TIMEOUT(_core->capture().state(), CaptureState::idle, 10000);
    QCOMPARE(_recorder.notices.size(), 0);
}

QTEST_MAIN(TestNotifications)
#include "test_notifications.moc"
