/*
 * Drives the tray icon through its menu actions and checks the capture state, the tooltip and the
 * window's visibility, with a tray host running and without one. Settings, core and window are
 * built anew for each test; the tests that need a TrayIcon build it themselves, after the presence
 * or absence of a host has been established. Actions are found by object name and triggered
 * directly, with no mouse involved.
 */
#include "core/application_core.h"
#include "support/bounded_process.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "utils/settings_manager.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>

// The tray icon under a real X11 tray host (trayer), and with none.
class TestTrayIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void tooltip_data();
    void tooltip();
    // Qt Test runs slots in the order they are declared, so this one comes before the test that
    // starts a host; it needs a display with no tray.
    void without_a_tray_host_nothing_fails();
    void the_icon_appears_in_the_tray_and_its_menu_works();

private:
    QAction* _action(const char* name) const;

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<TrayIcon> _tray;
    std::unique_ptr<ModalWatcher> _boxes;
};

void TestTrayIcon::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    qputenv("HOME", _dir->path().toUtf8());
    _store = std::make_unique<SettingsManager>(_dir->filePath(QStringLiteral("settings.json")));
    _boxes = std::make_unique<ModalWatcher>();
    _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
    _window = std::make_unique<MainWindow>(*_core);
    // A start needs a folder and areas; a 16 by 16 corner of the screen is enough, as no test here
    // looks at the pictures.
    required_control<QLineEdit>(_window.get(), "save_path_input")->setText(_dir->filePath(QStringLiteral("shots")));
    required_control<QLineEdit>(_window.get(), "screenshot_area_input")->setText(QStringLiteral("0,0,16,16"));
    required_control<QLineEdit>(_window.get(), "monitor_area_input")->setText(QStringLiteral("0,0,16,16"));
}

void TestTrayIcon::cleanup()
{
    // Reverse of the order of use: the icon was made from the core and the window, so it goes
    // before them. It is null after the tooltip test, which reset() accepts.
    _tray.reset();
    _window.reset();
    _core.reset();
    _boxes.reset();
    _store.reset();
    _dir.reset();
}

// A missing name ends the whole test program through qFatal, so callers can use the result without
// a null check. _tray has to be set before the call.
QAction* TestTrayIcon::_action(const char* name) const
{
    QAction* action = _tray->menu().findChild<QAction*>(QLatin1String(name));
    if (!action)
        qFatal("no tray action named %s", name);
    return action;
}

void TestTrayIcon::tooltip_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("captures");
    QTest::addColumn<QString>("text");

    // The state travels as an int, which needs no metatype of its own, and is cast back in
    // tooltip(). The counts cover both word forms: 1 gives "screenshot", 0 and 12 give
    // "screenshots".
    QTest::newRow("idle") << int(CaptureState::idle) << 0 << "Tarnwick: idle, 0 screenshots";
    QTest::newRow("watching") << int(CaptureState::running) << 1 << "Tarnwick: watching, 1 screenshot";
    QTest::newRow("paused") << int(CaptureState::paused) << 12 << "Tarnwick: paused, 12 screenshots";
}

void TestTrayIcon::tooltip()
{
    QFETCH(int, state);
    QFETCH(int, captures);
    QFETCH(QString, text);
    QCOMPARE(TrayIcon::tooltip(CaptureState(state), captures), text);
}

void TestTrayIcon::without_a_tray_host_nothing_fails()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    _tray = std::make_unique<TrayIcon>(*_core, *_window);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    _action("tray_start_action")->trigger();
    QCOMPARE(_core->capture().state(), CaptureState::running);
    _action("tray_stop_action")->trigger();
    QCOMPARE(_core->capture().state(), CaptureState::idle);
    QVERIFY(_boxes->boxes.isEmpty());
}

void TestTrayIcon::the_icon_appears_in_the_tray_and_its_menu_works()
{
    BoundedProcess host;
    QVERIFY2(host.start(QStringLiteral("trayer"), { QStringLiteral("--edge"), QStringLiteral("top") }, 120, 5000),
        "trayer is needed: apt-get install trayer");
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);

    _tray = std::make_unique<TrayIcon>(*_core, *_window);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    // Embedded by the host, the icon has a place on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(!_tray->icon().geometry().isEmpty(), 10000);
    QCOMPARE(_tray->icon().toolTip(), QStringLiteral("Tarnwick: idle, 0 screenshots"));
    QVERIFY(!_action("tray_stop_action")->isEnabled());

    _action("tray_start_action")->trigger();
    QCOMPARE(_core->capture().state(), CaptureState::running);
    QCOMPARE(_tray->icon().toolTip(), QStringLiteral("Tarnwick: watching, 0 screenshots"));
    // A disabled action ignores trigger(), so these checks also show which menu entries can act in
    // the present state.
    QVERIFY(!_action("tray_start_action")->isEnabled());

    _action("tray_pause_action")->trigger();
    QCOMPARE(_core->capture().state(), CaptureState::paused);
    QCOMPARE(_action("tray_pause_action")->text(), QStringLiteral("Resume"));
    QCOMPARE(_tray->icon().toolTip(), QStringLiteral("Tarnwick: paused, 0 screenshots"));

    // A single shot is taken while paused: the count goes from 0 to 1 and the state stays paused.
    _action("tray_single_shot_action")->trigger();
    QCOMPARE(_tray->icon().toolTip(), QStringLiteral("Tarnwick: paused, 1 screenshot"));

    _window->hide();
    _action("tray_show_window_action")->trigger();
    QTRY_VERIFY(_window->isVisible());

    // Quitting is seen here by the window closing; the test program itself runs on and still has
    // to stop the host.
    _action("tray_quit_action")->trigger();
    QTRY_VERIFY(!_window->isVisible());
    QVERIFY(_boxes->boxes.isEmpty());
    QVERIFY(host.stop(5000));
}

QTEST_MAIN(TestTrayIcon)
#include "test_tray_icon.moc"
