#include "core/application_core.h"
#include "platform/platform_factory.h"
#include "support/engine_log_recorder.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "support/virtual_input.h"
#include "support/wayland_session.h"
#include "ui/area_highlight.h"
#include "ui/main_window.h"
#include "ui/screen_overlay.h"
#include "utils/settings_manager.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QWindow>
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

const QColor background(0x33, 0x66, 0xcc);
const QSize desktop_size(1920, 1080);

// Runs a sway command; empty when it worked, else why not.
QString sway(const QString& command)
{
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), { command });
    if (swaymsg.waitForFinished(10000) && swaymsg.exitCode() == 0)
        return {};
    return QStringLiteral("swaymsg %1: %2").arg(command, QString::fromLocal8Bit(swaymsg.readAllStandardOutput()));
}

// What the compositor shows now, as a user would see it.
QImage shown(const QRect& area)
{
    QProcess grim;
    grim.start(QStringLiteral("grim"),
        { QStringLiteral("-g"),
            QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()),
            QStringLiteral("-") });
    if (!grim.waitForFinished(10000))
        return {};
    return QImage::fromData(grim.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

QColor shown_at(const QPoint& point)
{
    const QImage image = shown(QRect(point, QSize(1, 1)));
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
        && std::abs(a.blue() - b.blue()) <= 2;
}

// Waits until the compositor shows colour at point; the shown colour when it does not.
QString wait_for_colour(const QPoint& point, const QColor& colour)
{
    QColor last;
    if (QTest::qWaitFor([&] { return near(last = shown_at(point), colour); }, 5000))
        return {};
    return QStringLiteral("at %1,%2 the screen shows %3, not %4")
        .arg(point.x())
        .arg(point.y())
        .arg(last.name(), colour.name());
}

template <typename Widget> QList<Widget*> open_windows()
{
    QList<Widget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* typed = qobject_cast<Widget*>(widget); typed && typed->isVisible())
            found << typed;
    return found;
}

bool has_keyboard(const QWidget* widget)
{
    return widget && widget->windowHandle() && QGuiApplication::focusWindow() == widget->windowHandle();
}

} // namespace

// The window on a real Wayland desktop (sway, headless): the overlay on
// which an area is drawn, Show Area's outlines and the shortcut group, with
// a mouse and a keyboard of the compositor's own. The desktop starts before
// the application, in main below.
class TestWaylandWindow : public QObject
{
    Q_OBJECT

public:
    TestWaylandWindow(WaylandSession& session, VirtualInput& input, QString unavailable)
        : session(session)
        , input(input)
        , _unavailable(std::move(unavailable))
    {
    }

    WaylandSession& session;
    VirtualInput& input;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void drawing_gives_the_area_in_logical_coordinates_data();
    void drawing_gives_the_area_in_logical_coordinates();
    void escape_cancels_and_gives_the_keyboard_back();
    void show_area_draws_outlines_around_the_areas();
    void outlines_take_no_clicks();
    void shortcut_group_says_how_the_desktop_does_it();
    void single_shot_and_start_save_what_is_shown();
    void overlay_and_outlines_cover_the_output_in_use();

private:
    QString _move_window_aside();
    QString _set_scale(int scale);
    bool _window_has_keyboard() const { return has_keyboard(_window.get()); }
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
    QStringList _log;
};

void TestWaylandWindow::initTestCase()
{
    if (!_unavailable.isEmpty())
        QSKIP(qPrintable(_unavailable));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    qputenv("HOME", _dir.path().toUtf8());
    _store = std::make_unique<SettingsManager>(_dir.filePath(QStringLiteral("settings.json")));
    _modals = std::make_unique<ModalWatcher>();
    // The platform's own services, as the entry point makes them.
    _core = std::make_unique<ApplicationCore>(*_store, PlatformFactory::create_services());
    connect(&_core->event_log(), &EventLog::event_logged, this, [this](const QString& line) { _log << line; });
    _window = std::make_unique<MainWindow>(*_core);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    QVERIFY(QTest::qWaitFor([this] { return _window_has_keyboard(); }, 5000));
}

QString TestWaylandWindow::_move_window_aside()
{
    // Sway gives a lone window the whole output, or floats it in the middle
    // once it has been hidden; at the top left it leaves the right of the
    // desktop bare. The pointer goes to the bottom right, where it hides
    // nothing that is looked at.
    if (const QString failure = sway(QStringLiteral("[title=\"^Tarnwick\"] floating enable, move position 0 0"));
        !failure.isEmpty())
        return failure;
    if (!input.move(QPoint(desktop_size.width() - 1, desktop_size.height() - 1)))
        return QStringLiteral("the pointer did not move");
    return {};
}

void TestWaylandWindow::cleanupTestCase()
{
    _window.reset();
    _core.reset();
}

void TestWaylandWindow::drawing_gives_the_area_in_logical_coordinates_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("scale");
    // Both corner pixels are in the area, whichever way the drag goes.
    QTest::newRow("screenshot area, down and right")
        << "set_screenshot_area_button"
        << "screenshot_area_input" << QPoint(300, 200) << QPoint(700, 500) << "300,200,701,501" << 1;
    QTest::newRow("monitor area, up and left")
        << "set_monitor_area_button"
        << "monitor_area_input" << QPoint(1500, 900) << QPoint(1100, 650) << "1100,650,1501,901" << 1;
    // The 1920x1080 output at scale 2 is 960x540 in the desktop's coordinates.
    QTest::newRow("output at scale 2") << "set_screenshot_area_button"
                                       << "screenshot_area_input" << QPoint(150, 100) << QPoint(350, 250)
                                       << "150,100,351,251" << 2;
}

void TestWaylandWindow::drawing_gives_the_area_in_logical_coordinates()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QString, area);
    QFETCH(int, scale);

    const QSize logical_size = desktop_size / scale;
    if (scale != 1) {
        const QString failure = _set_scale(scale);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    QTest::mouseClick(_control<QPushButton>(button.toLatin1().constData()), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return open_windows<ScreenOverlay>().size() == 1; }, 5000));
    ScreenOverlay* overlay = open_windows<ScreenOverlay>().first();
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QVERIFY2(QTest::qWaitFor([&] { return has_keyboard(overlay); }, 5000), "the overlay never got the keyboard");
    QVERIFY(!_window->isVisible());
    QCOMPARE(overlay->device_geometry(), QRect(QPoint(0, 0), logical_size));

    QVERIFY(input.move(from));
    QVERIFY(input.press());
    QVERIFY(input.move((from + to) / 2));
    QVERIFY(input.move(to));
    // The desktop shows through: dimmed around the selection, as it is
    // inside.
    const QPoint inside = (from + to) / 2;
    const QPoint outside(20, logical_size.height() - 20);
    const QString dimmed_failure = wait_for_colour(
        outside, QColor(background.red() * 155 / 255, background.green() * 155 / 255, background.blue() * 155 / 255));
    QVERIFY2(dimmed_failure.isEmpty(), qPrintable(dimmed_failure));
    const QString clear_failure = wait_for_colour(inside, background);
    QVERIFY2(clear_failure.isEmpty(), qPrintable(clear_failure));
    QVERIFY(input.release());

    QTRY_COMPARE(_control<QLineEdit>(field.toLatin1().constData())->text(), area);
    QTRY_VERIFY(open_windows<ScreenOverlay>().isEmpty());
    QVERIFY(_window->isVisible());
    QVERIFY2(QTest::qWaitFor([this] { return _window_has_keyboard(); }, 5000), "the keyboard did not come back");
}

void TestWaylandWindow::cleanup()
{
    // A test that failed half-way leaves nothing behind for the next.
    for (ScreenOverlay* overlay : open_windows<ScreenOverlay>())
        overlay->close();
    for (AreaHighlight* highlight : open_windows<AreaHighlight>())
        highlight->close();
    if (QGuiApplication::primaryScreen()->geometry().size() != desktop_size) {
        const QString failure = _set_scale(1);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

QString TestWaylandWindow::_set_scale(int scale)
{
    if (const QString failure = sway(QStringLiteral("output * scale %1").arg(scale)); !failure.isEmpty())
        return failure;
    const QSize logical_size = desktop_size / scale;
    input.set_desktop_size(logical_size);
    if (!QTest::qWaitFor([&] { return QGuiApplication::primaryScreen()->geometry().size() == logical_size; }, 5000))
        return QStringLiteral("the screen did not become %1x%2").arg(logical_size.width()).arg(logical_size.height());
    return {};
}

void TestWaylandWindow::escape_cancels_and_gives_the_keyboard_back()
{
    auto* field = _control<QLineEdit>("screenshot_area_input");
    field->setText(QStringLiteral("1,2,3,4"));
    QTest::mouseClick(_control<QPushButton>("set_screenshot_area_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return open_windows<ScreenOverlay>().size() == 1; }, 5000));
    ScreenOverlay* overlay = open_windows<ScreenOverlay>().first();
    QVERIFY2(QTest::qWaitFor([&] { return has_keyboard(overlay); }, 5000), "the overlay never got the keyboard");

    QVERIFY(input.key(VirtualInput::escape));
    QTRY_VERIFY(open_windows<ScreenOverlay>().isEmpty());
    QVERIFY(_window->isVisible());
    QVERIFY2(QTest::qWaitFor([this] { return _window_has_keyboard(); }, 5000), "the keyboard did not come back");
    QCOMPARE(field->text(), QStringLiteral("1,2,3,4"));
}

void TestWaylandWindow::show_area_draws_outlines_around_the_areas()
{
    const QString aside = _move_window_aside();
    QVERIFY2(aside.isEmpty(), qPrintable(aside));
    const QRect screenshot(1200, 150, 400, 250);
    const QRect monitor(1200, 600, 400, 250);
    _control<QLineEdit>("screenshot_area_input")->setText(QStringLiteral("1200,150,1600,400"));
    _control<QLineEdit>("monitor_area_input")->setText(QStringLiteral("1200,600,1600,850"));
    const QRect watched = (screenshot | monitor).adjusted(-40, -40, 40, 40);
    QImage bare(watched.size(), QImage::Format_RGB32);
    bare.fill(background);
    QVERIFY2(QTest::qWaitFor([&] { return shown(watched) == bare; }, 5000),
        "the desktop there is not bare; the window lies over it");

    QTest::mouseClick(_control<QPushButton>("show_area_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return open_windows<AreaHighlight>().size() == 1; }, 5000));
    // The screenshot area's frame is solid and lies just outside it; the
    // monitor area's is dashed, starting at its corner.
    const int w = AreaHighlight::frame_width;
    QString failure = wait_for_colour(QPoint(screenshot.left() - w, screenshot.center().y()), QColor(0, 120, 215));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = wait_for_colour(QPoint(screenshot.right() + w, screenshot.bottom()), QColor(0, 120, 215));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = wait_for_colour(monitor.topLeft() - QPoint(w, w), QColor(230, 90, 0));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Nothing of it lies on an area, nor dims anything else.
    const QImage during = shown(watched);
    for (const QRect& area : { screenshot, monitor }) {
        const QRect local = area.translated(-watched.topLeft());
        QVERIFY2(during.copy(local) == bare.copy(local), "an outline covers its area");
    }
    for (const QPoint& corner : { QPoint(0, 0), QPoint(watched.width() - 1, watched.height() - 1) })
        QCOMPARE(during.pixelColor(corner), background);

    // It has the keyboard only while it is up: Escape closes it.
    QVERIFY2(QTest::qWaitFor([] { return has_keyboard(open_windows<AreaHighlight>().value(0)); }, 5000),
        "the outlines never got the keyboard");
    QVERIFY(input.key(VirtualInput::escape));
    QTRY_VERIFY(open_windows<AreaHighlight>().isEmpty());
    QVERIFY2(QTest::qWaitFor([this] { return _window_has_keyboard(); }, 5000), "the keyboard did not come back");
    QVERIFY(QTest::qWaitFor([&] { return shown(watched) == bare; }, 5000));
}

void TestWaylandWindow::outlines_take_no_clicks()
{
    // A window of another kind, of fixed size: sway floats it in the middle
    // of the output, where the screenshot area will be.
    QPushButton other(QStringLiteral("Below"));
    other.setWindowFlags(Qt::FramelessWindowHint);
    other.setFixedSize(200, 100);
    int clicks = 0;
    connect(&other, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    const QPoint middle(desktop_size.width() / 2, desktop_size.height() / 2);
    QVERIFY(input.move(middle));
    QTRY_VERIFY(other.underMouse());
    QVERIFY(input.press() && input.release());
    QTRY_COMPARE(clicks, 1);
    clicks = 0;

    _control<QLineEdit>("screenshot_area_input")->setText(QStringLiteral("760,440,1160,640"));
    _control<QLineEdit>("monitor_area_input")->setText(QStringLiteral("100,100,300,300"));
    QTest::mouseClick(_control<QPushButton>("show_area_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return open_windows<AreaHighlight>().size() == 1; }, 5000));
    const QString failure = wait_for_colour(QPoint(760 - 2, 540), QColor(0, 120, 215));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The outlines take the pointer only where they are drawn: a click on
    // the area never reaches them, or they would close. Whether it reaches
    // the window below is the compositor's choice: sway 1.7 gives the click
    // to no window at all when it falls in a floating window's box.
    QVERIFY(input.click(middle));
    QTest::qWait(500);
    QCOMPARE(open_windows<AreaHighlight>().size(), 1);
    if (clicks == 0)
        qInfo("This compositor kept the click from the window below the outlines.");
    open_windows<AreaHighlight>().first()->close();
}

void TestWaylandWindow::shortcut_group_says_how_the_desktop_does_it()
{
    QCOMPARE(_core->shortcut().advice_instead(),
        QStringLiteral("On Wayland, bind a key to `tarnwick --single-shot` in your desktop's keyboard settings."));
    QVERIFY(!_core->shortcut().listening());
    auto* line = _control<QLabel>("shortcut_advice_label");
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(),
        QStringLiteral("On Wayland, bind a key to <code>tarnwick --single-shot</code> in your desktop's keyboard "
                       "settings."));
    QVERIFY(!_control<QWidget>("current_shortcut_label")->isVisible());
    // sway keeps its keys in its own configuration file: nothing to offer.
    QVERIFY(!_window->findChild<QPushButton*>(QStringLiteral("add_desktop_shortcut_button")));
    QVERIFY2(_modals->boxes.isEmpty(), qPrintable(_modals->boxes.value(0).text));
    static const QRegularExpression about_keys(
        QStringLiteral("\\b(keys?|keyboard|shortcut|modifiers?)\\b"), QRegularExpression::CaseInsensitiveOption);
    for (const QString& entry : qAsConst(_log))
        QVERIFY2(!entry.contains(about_keys), qPrintable(entry));
}

// The buttons capture through the desktop's portal, which the user grants
// once: a single shot of what is shown, then automatic capture of a change.
void TestWaylandWindow::single_shot_and_start_save_what_is_shown()
{
    const QString failure = _move_window_aside();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QDir folder(_dir.filePath(QStringLiteral("shots")));
    const QString area = QStringLiteral("1500,800,1700,900");
    _control<QLineEdit>("save_path_input")->setText(folder.path());
    _control<QLineEdit>("screenshot_area_input")->setText(area);
    _control<QLineEdit>("monitor_area_input")->setText(area);
    const auto files = [&folder] { return folder.entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name); };
    const auto all_of_colour = [](const QImage& image, const QColor& colour) {
        if (image.size() != QSize(200, 100))
            return false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != colour)
                    return false;
        return true;
    };

    // Whether or not anything was drawn since the cast began: its first
    // picture is taken at once, not left to the next change.
    QTest::mouseClick(_control<QPushButton>("single_shot_button"), Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([&] { return files().size() == 1; }, 10000), qPrintable(_log.join(QLatin1Char('\n'))));
    QVERIFY(all_of_colour(QImage(folder.filePath(files().at(0))), background));

    const QColor changed(0xcc, 0x33, 0x33);
    {
        EngineLogRecorder engine_log(true);
        QTest::mouseClick(_control<QPushButton>("start_button"), Qt::LeftButton);
        QVERIFY2(engine_log.wait_for(QStringLiteral("Initial capture stored"), 10000),
            qPrintable(engine_log.lines().join(QLatin1Char('\n'))));
    }
    QVERIFY(session.colour(changed.name()));
    QVERIFY2(QTest::qWaitFor([&] { return files().size() == 2; }, 10000), qPrintable(_log.join(QLatin1Char('\n'))));
    _window->stop_capture();
    QVERIFY(session.colour(background.name()));
    QVERIFY(all_of_colour(QImage(folder.filePath(files().at(1))), changed));
    // Granted once, for the whole run.
    QCOMPARE(session.chooser_calls(), 1);
    QVERIFY2(_modals->boxes.isEmpty(), qPrintable(_modals->boxes.value(0).text));
}

// Last: sway 1.7 can add an output but not take one away, only disable it.
void TestWaylandWindow::overlay_and_outlines_cover_the_output_in_use()
{
    QCOMPARE(sway(QStringLiteral("create_output")), QString());
    QTRY_COMPARE(QGuiApplication::screens().size(), 2);
    // Smaller than the first, so that an overlay sized for the wrong screen shows.
    const QRect second(1920, 0, 1280, 720);
    QCOMPARE(sway(QStringLiteral("output HEADLESS-2 mode --custom 1280x720 position 1920 0")), QString());
    QVERIFY(QTest::qWaitFor([&] { return QGuiApplication::screens().value(1)->geometry() == second; }, 5000));
    QCOMPARE(sway(QStringLiteral("[title=\"^Tarnwick\"] move container to output HEADLESS-2, focus")), QString());
    QTRY_COMPARE(_window->screen()->geometry(), second);

    QTest::mouseClick(_control<QPushButton>("set_monitor_area_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return open_windows<ScreenOverlay>().size() == 1; }, 5000));
    ScreenOverlay* overlay = open_windows<ScreenOverlay>().first();
    QCOMPARE(overlay->device_geometry(), second);
    QVERIFY2(QTest::qWaitFor([&] { return has_keyboard(overlay); }, 5000), "the overlay never got the keyboard");
    // Closed with the keyboard: on an output added while sway 1.7 runs, a
    // drag of the virtual pointer reached the window only up to its first
    // move.
    QVERIFY(input.key(VirtualInput::escape));
    QTRY_VERIFY(open_windows<ScreenOverlay>().isEmpty());
    QVERIFY2(QTest::qWaitFor([this] { return _window_has_keyboard(); }, 5000), "the keyboard did not come back");

    // The outlines too: a frame around an area on the second output, right
    // of the window, which sway keeps in the output's middle.
    _control<QLineEdit>("screenshot_area_input")->setText(QStringLiteral("3000,100,3150,300"));
    _control<QLineEdit>("monitor_area_input")->setText(QStringLiteral("1950,600,2050,700"));
    QTest::mouseClick(_control<QPushButton>("show_area_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return open_windows<AreaHighlight>().size() == 1; }, 5000));
    const QString failure = wait_for_colour(QPoint(3000 - 2, 200), QColor(0, 120, 215));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(shown_at(QPoint(3075, 200)), background);

    QCOMPARE(sway(QStringLiteral("output HEADLESS-2 disable")), QString());
}

int main(int argc, char** argv)
{
    // The desktop, and the mouse and keyboard on it, come first: the
    // application finds them as it connects. Whatever display or platform
    // the test command chose, this test is about Wayland's.
    WaylandSession session;
    VirtualInput input;
    QString unavailable;
    const QString missing = WaylandSession::missing();
    QString error;
    if (!missing.isEmpty())
        unavailable = QStringLiteral("No headless Wayland desktop on this machine: %1").arg(missing);
    else if (!session.start(background.name(), &error))
        unavailable = QStringLiteral("The headless Wayland desktop did not start: %1").arg(error);
    else if (!input.start(desktop_size, &error))
        unavailable = error;
    qunsetenv("DISPLAY");
    qunsetenv("TARNWICK_PLATFORM");
    qputenv("QT_QPA_PLATFORM", unavailable.isEmpty() ? "wayland" : "offscreen");
    // Ended before the desktop, which it is connected to.
    QApplication application(argc, argv);
    TestWaylandWindow test(session, input, unavailable);
    return QTest::qExec(&test, argc, argv);
}

#include "test_wayland_window.moc"
