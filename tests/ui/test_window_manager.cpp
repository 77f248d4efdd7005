/*
 * Checks that a window managed by openbox returns to the place it had after three interruptions:
 * drawing an area, being destroyed and built again after a save, and being hidden. One window
 * manager process serves the whole run, while the settings store, core and window are built afresh
 * around each test. Each test moves the frame from outside with xdotool, notes where it settles,
 * disturbs the window and compares the settled place again.
 */
#include "core/application_core.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "support/window_manager_process.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// A program that can't be started, runs longer than five seconds, crashes or exits with a non-zero
// code gives false.
bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The overlay a "Set" opened, once it is on the screen.
QWidget* shown_overlay(const QWidget* window)
{
    // Stays null when nothing turns up within five seconds, so the caller has to check it.
    QWidget* overlay = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            // Whatever exposed top-level widget is not the control window counts as the overlay.
            // The native window is tested first, since a widget has none until it is created.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget != window && widget->isVisible() && widget->windowHandle()
                    && widget->windowHandle()->isExposed())
                    overlay = widget;
            return overlay != nullptr;
        },
        5000);
    return overlay;
}

} // namespace

// The control window under a window manager (openbox), as a user meets it.
class TestWindowManager : public QObject
{
    Q_OBJECT

private:
    WindowManagerProcess _manager;
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;

    // Where the frame settles once the window manager is done with it.
    QPoint _settled_frame_position()
    {
        // Two equal readings 150 ms apart count as settled. QTest::qWait keeps events running
        // meanwhile, so the window manager's moves reach the widget. After three seconds of
        // movement the latest reading is returned without a failure.
        QPoint last = _window->frameGeometry().topLeft();
        (void)QTest::qWaitFor(
            [&] {
                QTest::qWait(150);
                const QPoint now = _window->frameGeometry().topLeft();
                const bool still = now == last;
                last = now;
                return still;
            },
            3000);
        return last;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!WindowManagerProcess::available())
            QSKIP("openbox is not installed");
        QVERIFY(_manager.start());
    }

    void cleanupTestCase() { QVERIFY(_manager.stop()); }

    void init()
    {
        // Set before the core and window exist, so that a lookup of the home directory lands in
        // the temporary one. That directory outlives the single test: what one leaves in
        // settings.json is there for the next.
        qputenv("HOME", _dir.path().toUtf8());
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Framed: the window manager has reparented it.
        QVERIFY(QTest::qWaitFor([&] { return _window->frameGeometry() != _window->geometry(); }, 5000));
    }

    void cleanup()
    {
        // The reverse of the order in init, because the window was built on the core and the core
        // on the store.
        _window.reset();
        _core.reset();
        _store.reset();
    }

    void set_brings_the_window_back_where_it_was_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::newRow("cancelled with Escape") << false;
        QTest::newRow("completed by a drag") << true;
    }

    void set_brings_the_window_back_where_it_was()
    {
        QFETCH(bool, drag);
        // Moved as the user moves it, by the window manager: the window
        // itself never asked for a place.
        QVERIFY(xdotool({ "windowmove", QString::number(_window->winId()), "612", "233" }));
        const QPoint before = _settled_frame_position();
        // Loose bounds, as the settled frame need not sit at exactly 612,233. They show that the
        // move took place; without it the final comparison would prove little.
        QVERIFY2(
            before.x() > 300 && before.y() > 100, qPrintable(QStringLiteral("%1,%2").arg(before.x()).arg(before.y())));

        auto* area = control<QLineEdit>(_window.get(), "screenshot_area_input");
        // A known value, so that cancelling can be seen to leave it alone.
        area->setText("1,2,3,4");
        QTest::mouseClick(control<QPushButton>(_window.get(), "set_screenshot_area_button"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !_window->isVisible(); }, 5000));
        QWidget* overlay = shown_overlay(_window.get());
        QVERIFY(overlay);
        // Keys go where the window manager puts the focus.
        QVERIFY(QTest::qWaitForWindowActive(overlay));
        if (drag)
            QVERIFY(xdotool({ "mousemove", "100", "150", "mousedown", "1", "mousemove", "200", "220", "mousemove",
                "300", "250", "mouseup", "1" }));
        else
            QVERIFY(xdotool({ "key", "Escape" }));

        QVERIFY(QTest::qWaitFor([&] { return _window->isVisible(); }, 5000));
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // The drag starts at 100,150 and goes down and right, so the area must begin with that
        // corner; the far corner is not checked.
        if (drag)
            QVERIFY2(area->text().startsWith("100,150,"), qPrintable(area->text()));
        else
            QCOMPARE(area->text(), QStringLiteral("1,2,3,4"));
        QCOMPARE(_settled_frame_position(), before);
    }

    void saved_place_comes_back_at_the_next_start()
    {
        QVERIFY(xdotool({ "windowmove", QString::number(_window->winId()), "734", "285" }));
        const QPoint before = _settled_frame_position();
        // In place before the click, to see the one box that saving brings up.
        ModalWatcher watcher;
        QTest::mouseClick(control<QPushButton>(_window.get(), "save_button"), Qt::LeftButton);
        QCOMPARE(watcher.boxes.size(), 1);

        // Emptied first, because the assignment alone would build the new window while the old one
        // still existed.
        _window.reset();
        _window = std::make_unique<MainWindow>(*_core);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCOMPARE(_settled_frame_position(), before);
    }

    void hidden_and_shown_again_keeps_its_place()
    {
        QVERIFY(xdotool({ "windowmove", QString::number(_window->winId()), "523", "311" }));
        const QPoint before = _settled_frame_position();
        _window->hide();
        // Lets the hiding reach the window manager before the window is shown again.
        QTest::qWait(200);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QCOMPARE(_settled_frame_position(), before);
    }
};

QTEST_MAIN(TestWindowManager)
#include "test_window_manager.moc"
