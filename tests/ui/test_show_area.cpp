#include "core/application_core.h"
#include "platform/compositor_detector.h"
#include "platform/platform_factory.h"
#include "support/backdrop.h"
#include "support/compositor_process.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/area_highlight.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QColorSpace>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

const QColor screenshot_blue(0, 120, 215);
const QColor monitor_orange(230, 90, 0);
const QColor ignored_purple(200, 0, 160);

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

class TestShowArea : public QObject
{
    Q_OBJECT

private:
    QImage _picture;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ModalWatcher> _modals;

    AreaHighlight* highlight() const { return _window->findChild<AreaHighlight*>(); }

    template <typename Control> Control* _control(const char* name) const
    {
        Control* found = control<Control>(_window.get(), name);
        if (!found)
            qFatal("the window has no control named %s", name);
        return found;
    }

    void _set_areas(const QString& screenshot, const QString& monitor, const QStringList& ignored = {})
    {
        _control<QLineEdit>("screenshot_area_input")->setText(screenshot);
        _control<QLineEdit>("monitor_area_input")->setText(monitor);
        // They are drawn, never typed: a profile brings them in.
        ProfileForm form = _window->get_current_settings();
        form.ignore_areas = ignored;
        _window->load_profile_data(form);
    }

    bool show_areas(const QString& screenshot, const QString& monitor)
    {
        _set_areas(screenshot, monitor);
        QTest::mouseClick(_control<QPushButton>("show_area_button"), Qt::LeftButton);
        return highlight() && QTest::qWaitForWindowExposed(highlight());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_picture.load(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")));
        _picture = _picture.convertToFormat(QImage::Format_RGB32);
        // The file names its colour space and a grab of the screen does not;
        // images compare equal only when those agree too.
        _picture.setColorSpace(QColorSpace());
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _store = std::make_unique<SettingsManager>(_dir->filePath("settings.json"));
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
        _modals = std::make_unique<ModalWatcher>();
        _window->setGeometry(1100, 300, 800, 600);
        _window->show();
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }

    void cleanup()
    {
        _window.reset();
        _core.reset();
        _store.reset();
        _modals.reset();
        _dir.reset();
    }

    // Each area gets its frame in its colour just outside its edges; the
    // pixels inside both areas stay exactly what a capture would take
    // without the outline.
    void outlines_lie_outside_the_areas_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::newRow("no compositor") << false;
        QTest::newRow("xcompmgr") << true;
    }

    void outlines_lie_outside_the_areas()
    {
        QFETCH(bool, composited);
        CompositorProcess compositor;
        if (composited) {
            if (!CompositorProcess::available())
                QSKIP("xcompmgr is not installed");
            if (PlatformFactory::create_compositor_detector()->is_compositing())
                QSKIP("a compositing manager already runs on this display");
            QVERIFY(compositor.start());
        }
        Backdrop backdrop(QColor(40, 160, 90), _picture, QPoint(0, 0));
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        _window->raise();
        const QRect screenshot(100, 120, 400, 300);
        const QRect monitor(250, 200, 500, 400);
        QVERIFY(QTest::qWaitFor([&] { return Backdrop::grab_screen().copy(screenshot) == _picture.copy(screenshot); }));
        const QImage before = Backdrop::grab_screen();

        QVERIFY(show_areas(QStringLiteral("100,120,500,420"), QStringLiteral("250,200,750,600")));
        const auto framed = [&](const QImage& screen) {
            const auto is = [&](int x, int y, const QColor& colour) { return screen.pixel(x, y) == colour.rgb(); };
            const int w = AreaHighlight::frame_width;
            return is(screenshot.left() - 1, 130, screenshot_blue) && is(screenshot.left() - w, 130, screenshot_blue)
                && is(screenshot.right() + 1, 140, screenshot_blue) && is(200, screenshot.top() - 1, screenshot_blue)
                && is(200, screenshot.bottom() + w, screenshot_blue) && is(monitor.right() + 1, 210, monitor_orange)
                && is(monitor.right() + w, 210, monitor_orange)
                && is(monitor.left() - w + 2, monitor.bottom() + 1, monitor_orange)
                && !is(screenshot.left() - w - 1, 130, screenshot_blue);
        };
        QImage during;
        const bool ok = QTest::qWaitFor(
            [&] {
                during = Backdrop::grab_screen();
                return framed(during);
            },
            2000);
        QVERIFY(ok);
        // Not one pixel of either area, nor of their overlap, changed.
        QCOMPARE(during.copy(screenshot), before.copy(screenshot));
        QCOMPARE(during.copy(monitor), before.copy(monitor));
        // The labels lie outside both areas too: the screenshot area's above
        // it, the monitor area's below it, as above it lies the other area.
        QVERIFY(!highlight()->shape().intersects(QRegion(screenshot) + monitor));
        const auto count = [&](const QRect& band, const QColor& colour) {
            int found = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    found += during.pixel(x, y) == colour.rgb();
            return found;
        };
        const int w = AreaHighlight::frame_width;
        QVERIFY(count(QRect(screenshot.left(), screenshot.top() - w - 12, 100, 8), screenshot_blue) > 400);
        QVERIFY(count(QRect(monitor.left(), monitor.bottom() + w + 5, 100, 8), monitor_orange) > 400);
        QVERIFY(compositor.stop());
    }

    // An ignored area lies in the monitor area, where a frame around it
    // would be a change: its frame, in a third colour, and its label lie
    // inside it, where no change counts. Everything else of both areas stays
    // as a capture would see it.
    void ignored_areas_are_outlined_inside_themselves()
    {
        Backdrop backdrop(QColor(40, 160, 90), _picture, QPoint(0, 0));
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        _window->raise();
        const QRect monitor(250, 200, 500, 400);
        const QRect ignored(300, 250, 200, 150);
        QVERIFY(QTest::qWaitFor([&] { return Backdrop::grab_screen().copy(monitor) == _picture.copy(monitor); }));
        const QImage before = Backdrop::grab_screen();

        _set_areas(QStringLiteral("250,200,750,600"), QStringLiteral("250,200,750,600"),
            { QStringLiteral("300,250,500,400") });
        QTest::mouseClick(_control<QPushButton>("show_area_button"), Qt::LeftButton);
        QVERIFY(highlight() && QTest::qWaitForWindowExposed(highlight()));
        const int w = AreaHighlight::frame_width;
        const auto is = [](const QImage& screen, int x, int y, const QColor& colour) {
            return screen.pixel(x, y) == colour.rgb();
        };
        QImage during;
        QVERIFY(QTest::qWaitFor(
            [&] {
                during = Backdrop::grab_screen();
                return is(during, ignored.left(), 330, ignored_purple)
                    && is(during, ignored.left() + w - 1, 330, ignored_purple)
                    && is(during, ignored.right(), 380, ignored_purple)
                    && is(during, 450, ignored.bottom() - w + 1, ignored_purple);
            },
            2000));
        // Its label, in its colour, in its top-left corner inside the frame.
        int label = 0;
        for (int x = ignored.left() + w; x < ignored.left() + w + 60; ++x)
            label += is(during, x, ignored.top() + w + 2, ignored_purple);
        QVERIFY(label > 30);

        // The frame is one frame width deep; past it the area is as it was,
        // and so is the monitor area around it.
        QVERIFY(!is(during, ignored.left() + w, 330, ignored_purple));
        QCOMPARE(during.copy(ignored.adjusted(w, 40, -w, -w)), before.copy(ignored.adjusted(w, 40, -w, -w)));
        QRegion unchanged = QRegion(monitor) - ignored;
        for (const QRect& part : unchanged)
            QCOMPARE(during.copy(part), before.copy(part));
        QVERIFY(!highlight()->shape().intersects(QRegion(monitor) - ignored));
    }

    void window_stays_usable_and_a_click_ends_it()
    {
        QLabel* captures = _control<QLabel>("captures_label");
        captures->setText(QStringLiteral("7"));
        QVERIFY(show_areas(QStringLiteral("1000,250,1500,800"), QStringLiteral("990,481,2133,1256")));
        QPointer<AreaHighlight> shown = highlight();
        // A real click through the X server, where the outlines cross the
        // window, reaches the window's button.
        const QPushButton* reset = _control<QPushButton>("reset_counter_button");
        const QPoint button = reset->mapToGlobal(reset->rect().center());
        QVERIFY(xdotool({ "mousemove", QString::number(button.x()), QString::number(button.y()), "click", "1" }));
        QTRY_COMPARE(captures->text(), QStringLiteral("0"));
        QTRY_VERIFY(!shown);
    }

    // Nothing can be drawn outside an area that covers the screen; nothing
    // may cover the screen either.
    void whole_screen_area_shows_nothing()
    {
        _set_areas(QStringLiteral("0,0,1920,1080"), QStringLiteral("-10,-10,1930,1090"));
        QTest::mouseClick(_control<QPushButton>("show_area_button"), Qt::LeftButton);
        QTRY_VERIFY(!highlight());
        QCOMPARE(_modals->boxes.size(), 0);
    }

    // Area text allows edges near the ends of the int range.
    void extreme_areas()
    {
        QVERIFY(show_areas(QStringLiteral("0,0,2147483647,10"), QStringLiteral("-2147483648,500,-2147483000,600")));
        const QRegion shape = highlight()->shape();
        QVERIFY(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->size()).contains(shape.boundingRect()));
        // Only the bottom of the first area's frame lies on the screen, with
        // the label below it; the second area lies wholly off the screen.
        QCOMPARE(shape.boundingRect().top(), 10);
        QCOMPARE(shape.boundingRect().left(), 0);
        QVERIFY(shape.boundingRect().height() > AreaHighlight::frame_width + 10);
    }

    void escape_ends_it()
    {
        QVERIFY(show_areas(QStringLiteral("10,10,20,20"), QStringLiteral("30,30,40,40")));
        QPointer<AreaHighlight> shown = highlight();
        QTest::keyClick(_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!shown);
    }

    void goes_away_by_itself()
    {
        QVERIFY(show_areas(QStringLiteral("10,10,20,20"), QStringLiteral("30,30,40,40")));
        QPointer<AreaHighlight> shown = highlight();
        QTest::qWait(1000);
        QVERIFY(shown && shown->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!shown, 4000);
    }

    void shown_again_replaces_the_first()
    {
        QVERIFY(show_areas(QStringLiteral("10,10,20,20"), QStringLiteral("30,30,40,40")));
        QPointer<AreaHighlight> first = highlight();
        _window->show_area();
        QTRY_VERIFY(!first);
        QCOMPARE(_window->findChildren<AreaHighlight*>().size(), 1);
    }

    void invalid_text_is_named_data()
    {
        QTest::addColumn<QString>("screenshot");
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<QStringList>("ignored");
        QTest::addColumn<QString>("message");

        QTest::newRow("letters")
            << "a,b,c,d"
            << "1,1,5,5" << QStringList()
            << "Screenshot area 'a,b,c,d' is not valid: invalid literal for int() with base 10: 'a'";
        QTest::newRow("three values") << "1,1,5,5"
                                      << "1,2,3" << QStringList()
                                      << "Monitor area '1,2,3' is not valid: expected 4 values separated by ',', got 3";
        QTest::newRow("no width")
            << "10,10,10,20"
            << "1,1,5,5" << QStringList()
            << "Screenshot area '10,10,10,20' is not valid: the right and bottom edges must lie beyond the left and "
               "top edges";
        // From a file edited by hand: the overlay draws only valid ones.
        QTest::newRow("ignore area") << "1,1,5,5"
                                     << "1,1,5,5" << QStringList { "2,2,4,4", "9,9" }
                                     << "Ignore area '9,9' is not valid: expected 4 values separated by ',', got 2";
        QTest::newRow("both empty") << ""
                                    << "" << QStringList()
                                    << "Screenshot area '' is not valid: expected 4 values separated by ',', got 1\n"
                                       "Monitor area '' is not valid: expected 4 values separated by ',', got 1";
    }

    void invalid_text_is_named()
    {
        QFETCH(QString, screenshot);
        QFETCH(QString, monitor);
        QFETCH(QStringList, ignored);
        QFETCH(QString, message);
        _set_areas(screenshot, monitor, ignored);
        QTest::mouseClick(_control<QPushButton>("show_area_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(_modals->boxes[0].text, message);
        QVERIFY(!highlight());
    }
};

QTEST_MAIN(TestShowArea)
#include "test_show_area.moc"
