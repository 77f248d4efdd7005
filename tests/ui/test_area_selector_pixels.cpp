/*
 * Checks the overlay by the pixels that reach the screen, once without a compositor and once with
 * xcompmgr. A backdrop of known colour and picture stands in for the desktop, with the main window
 * on top; after a drag, grabs of the screen must show the backdrop dimmed outside the selection
 * and unchanged inside. The steps wait for each layer to appear before the next is added, so that
 * a later match cannot come from an earlier state of the screen.
 */
#include "core/application_core.h"
#include "platform/compositor_detector.h"
#include "platform/platform_factory.h"
#include "support/backdrop.h"
#include "support/compositor_process.h"
#include "support/test_platform.h"
#include "ui/area_selector.h"
#include "ui/main_window.h"
#include "ui/screen_overlay.h"
#include "utils/settings_manager.h"

#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

const QColor backdrop_colour(200, 150, 100);
const QPoint picture_at(300, 200);

// Black at alpha 100 over a colour.
QRgb dimmed(QRgb colour)
{
    // Black at alpha 100 leaves 155/255 of each channel: the backdrop's (200, 150, 100) becomes
    // (121, 91, 60), rounded down.
    const auto dim = [](int channel) { return channel * (255 - 100) / 255; };
    return qRgb(dim(qRed(colour)), dim(qGreen(colour)), dim(qBlue(colour)));
}

bool near(QRgb a, QRgb b, int tolerance)
{
    // Each channel is judged on its own; a tolerance of 0 asks for the exact colour.
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString describe(QRgb colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}

} // namespace

class TestAreaSelectorPixels : public QObject
{
    Q_OBJECT

private:
    QImage _picture;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_picture.load(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png")));
        // RGB32 pixels read as fully opaque, so they can be compared directly with colours made by
        // qRgb.
        _picture = _picture.convertToFormat(QImage::Format_RGB32);
        // With a compositor already running, the row without one could not be tested. Skipping
        // here skips the whole test case.
        if (PlatformFactory::create_compositor_detector()->is_compositing())
            QSKIP("a compositing manager already runs on this display");
    }

    // The overlay must dim the desktop and show the selection undimmed,
    // whether or not a compositor blends it with what lies beneath.
    void dim_and_clear_selection_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::newRow("no compositor") << false;
        QTest::newRow("xcompmgr") << true;
    }

    void dim_and_clear_selection()
    {
        QFETCH(bool, composited);
        // Declared first and so destroyed last, after the windows it blends.
        CompositorProcess compositor;
        if (composited) {
            if (!CompositorProcess::available())
                QSKIP("xcompmgr is not installed");
            QVERIFY(compositor.start());
        }

        Backdrop backdrop(backdrop_colour, _picture, picture_at);
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        // Left of and above the picture, yet inside the area the main window will cover. It
        // therefore shows in turn the backdrop, the window, and at last the dimmed backdrop, which
        // proves the window has gone.
        const QPoint plain(60, 60);
        QVERIFY(QTest::qWaitFor([&] { return Backdrop::grab_screen().pixel(plain) == backdrop_colour.rgb(); }));

        QTemporaryDir dir;
        SettingsManager store(dir.filePath("settings.json"));
        ApplicationCore core(store, TestPlatform::desktop());
        MainWindow window(core);
        window.setGeometry(30, 30, 800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitFor([&] { return Backdrop::grab_screen().pixel(plain) != backdrop_colour.rgb(); }));

        window.set_area(QStringLiteral("screenshot"));
        QVERIFY(window.isHidden());
        QPointer<AreaSelector> selector = window.findChild<AreaSelector*>();
        QVERIFY(selector);
        QVERIFY(QTest::qWaitFor([&] { return !selector->overlays().isEmpty(); }));
        ScreenOverlay* screen_overlay = selector->overlays().first();
        QVERIFY(QTest::qWaitForWindowExposed(screen_overlay));
        QCOMPARE(selector->has_frozen_background(), !composited);

        // Both ends lie on the picture. The last pixel counts, so the selection is 400 x 300 and
        // its text ends in 750,550.
        const QPoint from(350, 250);
        const QPoint to(749, 549);
        QWindow* overlay = screen_overlay->windowHandle();
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay, to);

        // Points of the screen and what they must show: the plain desktop and
        // the picture dimmed outside the selection, the picture as it is inside.
        const QPoint picture_outside(picture_at + QPoint(20, 20));
        const QPoint inside(from + QPoint(10, 30));
        const QPoint inside_far(to - QPoint(20, 20));
        const struct
        {
            const char* what;
            QPoint where;
            QRgb colour;
            int tolerance;
        } checks[] = {
            { "plain desktop, dimmed, where the window was", plain, dimmed(backdrop_colour.rgb()), 2 },
            { "picture, dimmed", picture_outside, dimmed(_picture.pixel(picture_outside - picture_at)), 2 },
            { "picture inside the selection", inside, _picture.pixel(inside - picture_at), 0 },
            { "picture inside the selection, far corner", inside_far, _picture.pixel(inside_far - picture_at), 0 },
        };
        // Keeps the last grab made by all_match; the warnings, the outline checks and the search
        // for black below all read it.
        QImage screen;
        const auto all_match = [&] {
            screen = Backdrop::grab_screen();
            for (const auto& check : checks)
                if (!near(screen.pixel(check.where), check.colour, check.tolerance))
                    return false;
            return true;
        };
        if (!QTest::qWaitFor(all_match)) {
            for (const auto& check : checks)
                qWarning("%s at (%d, %d): %s, expected %s", check.what, check.where.x(), check.where.y(),
                    qPrintable(describe(screen.pixel(check.where))), qPrintable(describe(check.colour)));
            QFAIL("the overlay does not show the desktop dimmed with the selection clear");
        }

        // The outline in its blue, on the selection's edges.
        const auto blue_near = [&](QPoint point, QPoint step) {
            for (int i = -2; i <= 2; ++i)
                if (screen.pixel(point + i * step) == qRgb(0, 120, 215))
                    return true;
            return false;
        };
        QVERIFY(blue_near(QPoint(from.x(), 400), QPoint(1, 0)));
        // The selection includes to, so its right edge lies one pixel further, at 750.
        QVERIFY(blue_near(QPoint(to.x() + 1, 400), QPoint(1, 0)));
        QVERIFY(blue_near(QPoint(500, from.y()), QPoint(0, 1)));
        QVERIFY(blue_near(QPoint(500, to.y() + 1), QPoint(0, 1)));

        // Nowhere is the plain desktop black, as a see-through window without
        // a compositor would show it.
        const QRect picture(picture_at, _picture.size());
        // Samples every seventh pixel each way. The picture is left out because it may hold black
        // of its own, while the dimmed backdrop cannot be black.
        int black = 0;
        for (int y = 0; y < screen.height(); y += 7)
            for (int x = 0; x < screen.width(); x += 7)
                black += !picture.contains(x, y) && (screen.pixel(x, y) & 0xffffff) == 0;
        QCOMPARE(black, 0);

        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(control<QLineEdit>(&window, "screenshot_area_input")->text(), QStringLiteral("350,250,750,550"));
        // Also reached in the row that never started a compositor, where stop() is expected to
        // succeed as well.
        QVERIFY(compositor.stop());
    }
};

QTEST_MAIN(TestAreaSelectorPixels)
#include "test_area_selector_pixels.moc"
