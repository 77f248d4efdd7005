#include "core/application_core.h"
#include "core/intermittent_request.h"
#include "platform/platform_factory.h"
#include "support/gnome_session.h"
#include "support/modal_watcher.h"
#include "support/mutter_pointer.h"
#include "support/test_platform.h"
#include "ui/area_highlight.h"
#include "ui/main_window.h"
#include "ui/screen_overlay.h"
#include "ui/tray_icon.h"
#include "utils/settings_manager.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

const QColor background(0x33, 0x66, 0xcc);
const QSize desktop_size(1920, 1080);
const QColor screenshot_outline(0, 120, 215);

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
        && std::abs(a.blue() - b.blue()) <= 3;
}

// The overlay's dimming over colour.
QColor dimmed(const QColor& colour)
{
    return QColor(colour.red() * 155 / 255, colour.green() * 155 / 255, colour.blue() * 155 / 255);
}

template <typename Widget> QList<Widget*> open_windows()
{
    QList<Widget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* typed = qobject_cast<Widget*>(widget); typed && typed->isVisible())
            found << typed;
    return found;
}

// Where the screen as GNOME Shell shows it differs from expected(point), the
// first such point and both colours; empty when none does.
template <typename Expected>
QString compare_shown(const GnomeSession& session, const QList<QPoint>& points, Expected expected)
{
    QString last;
    const bool same = QTest::qWaitFor(
        [&] {
            const QImage shown = session.shot();
            if (shown.size() != desktop_size) {
                last = QStringLiteral("no screenshot of the whole monitor");
                return false;
            }
            for (const QPoint& point : points) {
                const QColor want = expected(point);
                if (!near(shown.pixelColor(point), want)) {
                    last = QStringLiteral("at %1,%2 the screen shows %3, not %4")
                               .arg(point.x())
                               .arg(point.y())
                               .arg(shown.pixelColor(point).name(), want.name());
                    return false;
                }
            }
            return true;
        },
        8000);
    return same ? QString() : last;
}

} // namespace

// The window on a real GNOME desktop (GNOME Shell, headless): the overlay on
// which an area is drawn and Show Area's outlines, where GNOME shows a
// full-screen window's see-through parts as black and places any other
// output-sized window below its top bar. The pointer is mutter's own. The
// desktop starts before the application, in main below.
class TestGnomeShellWindow : public QObject
{
    Q_OBJECT

public:
    TestGnomeShellWindow(GnomeSession& session, MutterPointer& pointer, QString unavailable)
        : session(session)
        , pointer(pointer)
        , _unavailable(std::move(unavailable))
    {
    }

    GnomeSession& session;
    MutterPointer& pointer;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void overlay_covers_the_output_with_its_still_and_gives_the_area();
    void show_area_outlines_the_areas_where_they_are();
    void gnome_shell_tells_when_a_run_ends();
    void without_a_tray_closing_the_window_quits();

private:
    template <typename Control> Control* _control(const char* name) const
    {
        return required_control<Control>(_window.get(), name);
    }

    QString _unavailable;
    QTemporaryDir _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ModalWatcher> _modals;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
};

void TestGnomeShellWindow::initTestCase()
{
    if (!_unavailable.isEmpty())
        QSKIP(qPrintable(_unavailable));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    QString error;
    QVERIFY2(pointer.start(&error), qPrintable(error));
    qputenv("HOME", _dir.path().toUtf8());
    _store = std::make_unique<SettingsManager>(_dir.filePath(QStringLiteral("settings.json")));
    _modals = std::make_unique<ModalWatcher>();
    // The platform's own services, as the entry point makes them.
    _core = std::make_unique<ApplicationCore>(*_store, PlatformFactory::create_services());
    _window = std::make_unique<MainWindow>(*_core);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
}

void TestGnomeShellWindow::cleanupTestCase()
{
    _window.reset();
    _core.reset();
}

void TestGnomeShellWindow::cleanup()
{
    // A test that failed half-way leaves nothing behind for the next.
    for (ScreenOverlay* overlay : open_windows<ScreenOverlay>())
        overlay->close();
    for (AreaHighlight* highlight : open_windows<AreaHighlight>())
        highlight->close();
}

void TestGnomeShellWindow::overlay_covers_the_output_with_its_still_and_gives_the_area()
{
    QTest::mouseClick(_control<QPushButton>("set_screenshot_area_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return open_windows<ScreenOverlay>().size() == 1; }, 20000));
    ScreenOverlay* overlay = open_windows<ScreenOverlay>().first();
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QCOMPARE(overlay->device_geometry(), QRect(QPoint(0, 0), desktop_size));
    // Its picture of the screen is the screen cast's, of the whole output,
    // taken before it covered it; the user was asked once for it.
    const QImage still = overlay->still().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(still.size(), desktop_size);
    QCOMPARE(session.chooser_calls(), 1);
    // The colour window covers the top bar again once the control window
    // has gone: the still shows the colour there too, not black.
    for (const QPoint& point : { QPoint(960, 540), QPoint(960, 5) })
        QVERIFY2(near(still.pixelColor(point), background), qPrintable(still.pixelColor(point).name()));

    // The whole output is dimmed over the still, the top bar's rows
    // included: nothing shows through as black, nothing lies beneath
    // undimmed.
    const QList<QPoint> points = { QPoint(0, 0), QPoint(960, 5), QPoint(1919, GnomeSession::top_bar_height - 1),
        QPoint(960, 540), QPoint(0, 1079), QPoint(1919, 1079) };
    QString failure = compare_shown(session, points, [&](const QPoint& p) { return dimmed(still.pixelColor(p)); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // A drag with GNOME's own pointer from the top bar's rows: the area is
    // in the desktop's coordinates, both corner pixels counted, and the
    // still shows undimmed inside it.
    const QPoint from(300, 10);
    const QPoint to(700, 500);
    // The overlay has the pointer before the button goes down: a press that
    // came first would go to no window of ours. A new window hears of the
    // pointer at its next motion.
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return pointer.move(from - QPoint(1, 1)) && pointer.move(from) && QCursor::pos() == from; }, 5000),
        "the overlay never saw the pointer");
    QVERIFY(pointer.press());
    QVERIFY(pointer.move((from + to) / 2));
    QVERIFY(pointer.move(to));
    failure = compare_shown(session, { QPoint(500, 20), QPoint(500, 300), QPoint(900, 20) },
        [&](const QPoint& p) { return p.x() < 700 ? still.pixelColor(p) : dimmed(still.pixelColor(p)); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(pointer.release());

    QTRY_COMPARE(_control<QLineEdit>("screenshot_area_input")->text(), QStringLiteral("300,10,701,501"));
    QTRY_VERIFY(open_windows<ScreenOverlay>().isEmpty());
    QTRY_VERIFY(_window->isVisible());
}

void TestGnomeShellWindow::show_area_outlines_the_areas_where_they_are()
{
    // The screenshot area's frame lies in the top bar's rows.
    const QRect screenshot(300, 12, 400, 250);
    const QRect monitor(1200, 600, 400, 250);
    const QList<AreaHighlight::Outline> outlines
        = { { QStringLiteral("Screenshot area"), screenshot, screenshot_outline, false, false },
              { QStringLiteral("Monitor area"), monitor, QColor(230, 90, 0), true, false } };
    auto* highlight = new AreaHighlight(outlines, _core->area_space(), _window.get(), &_core->compositor_detector());
    const QImage still = highlight->still().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(still.size(), desktop_size);
    highlight->show_for(20000);
    QVERIFY(QTest::qWaitForWindowExposed(highlight));

    const int w = AreaHighlight::frame_width;
    const auto expected = [&](const QPoint& p) {
        if (p == QPoint(screenshot.center().x(), screenshot.top() - w)
            || p == QPoint(screenshot.left() - w, screenshot.center().y()))
            return screenshot_outline;
        if (p == monitor.topLeft() - QPoint(w, w))
            return QColor(230, 90, 0);
        return still.pixelColor(p);
    };
    // The frames lie just outside the areas, the areas and everything else
    // show the screen as it was, undimmed.
    const QString failure = compare_shown(session,
        { QPoint(screenshot.center().x(), screenshot.top() - w), QPoint(screenshot.left() - w, screenshot.center().y()),
            monitor.topLeft() - QPoint(w, w), screenshot.center(), monitor.center(), QPoint(0, 0), QPoint(1919, 1079) },
        expected);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    highlight->close();
    QTRY_VERIFY(open_windows<AreaHighlight>().isEmpty());
}

void TestGnomeShellWindow::gnome_shell_tells_when_a_run_ends()
{
    // What GNOME Shell is asked to show, as the bus carries it.
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
        { QStringLiteral("--session"),
            QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'") });
    QVERIFY(monitor.waitForStarted(5000));
    QByteArray seen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            seen += monitor.readAllStandardOutput();
            return seen.contains("NameAcquired") || seen.contains("monitor");
        },
        5000));

    IntermittentRequest request;
    request.save_path = _dir.filePath(QStringLiteral("shots"));
    request.screenshot_area = QStringLiteral("100,100,200,200");
    request.interval = QStringLiteral("0.5");
    // A second of it, in minutes.
    request.duration = QString::number(1.0 / 60.0, 'g', 17);
    QVERIFY(_core->intermittent().start_intermittent(request));
    const bool told = QTest::qWaitFor(
        [&] {
            seen += monitor.readAllStandardOutput();
            return seen.contains("Intermittent capture ended after");
        },
        20000);
    monitor.terminate();
    monitor.waitForFinished(5000);
    QVERIFY2(told, seen.constData());
    QVERIFY(seen.contains("string \"Tarnwick\""));
    QVERIFY(seen.contains("string \"Intermittent capture\""));
}

void TestGnomeShellWindow::without_a_tray_closing_the_window_quits()
{
    // GNOME shows no tray without an extension: the icon never appears,
    // and nothing may keep the program running once its window is closed.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayIcon tray(*_core, *_window);
    // The application's own loop ends when the window closes, as it does in
    // the program; a hidden window would leave it running until the guard.
    QTimer::singleShot(0, _window.get(), &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!_window->isVisible());
}

int main(int argc, char** argv)
{
    // The desktop comes first: the application finds it as it connects. Whatever display or platform the test command
    // chose, this test is about GNOME's.
    GnomeSession session;
    MutterPointer pointer;
    QString unavailable;
    const QString missing = GnomeSession::missing();
    QString error;
    if (!missing.isEmpty())
        unavailable = QStringLiteral("No headless GNOME desktop on this machine: %1").arg(missing);
    else if (!session.start(background.name(), &error))
        unavailable = QStringLiteral("The headless GNOME desktop did not start: %1").arg(error);
    qunsetenv("DISPLAY");
    qunsetenv("TARNWICK_PLATFORM");
    qputenv("QT_QPA_PLATFORM", unavailable.isEmpty() ? "wayland" : "offscreen");
    // Ended before the desktop, which it is connected to.
    QApplication application(argc, argv);
    TestGnomeShellWindow test(session, pointer, unavailable);
    const int status = QTest::qExec(&test, argc, argv);
    // The desktop stops as this ends, and its session bus with it. GLib ends
    // a process whose shared bus connection closes (GSettings' dconf worker
    // holds one) by raising SIGTERM: no fault of the test, whose outcome is
    // known. A slow exit, as under LeakSanitizer, met it every time.
    std::signal(SIGTERM, SIG_IGN);
    return status;
}

#include "test_gnome_shell_window.moc"
