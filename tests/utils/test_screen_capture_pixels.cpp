/*
 * Puts known pixels on the real desktop and checks that the capture engine, given the platform's
 * own grabber, reads them back. A ScreenPatch paints one place on the screen, and the area string
 * given to ScreenCapture names the same place. One test compares the saved screenshot with the
 * picture row by row; the other recolours the patch, waits until it is drawn and then asks for
 * changes.
 */
#include "platform/platform_factory.h"
#include "support/screen_patch.h"
#include "utils/screen_capture.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// The engine with the desktop's own grabber, against real pixels on the X
// server.
class TestScreenCapturePixels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void screenshot_file_holds_the_screen();
    void sees_a_change_on_the_screen();
};

void TestScreenCapturePixels::screenshot_file_holds_the_screen()
{
    const QImage desktop(QStringLiteral(TARNWICK_FIXTURES_DIR "/desktop_1143x775.png"));
    QVERIFY(!desktop.isNull());
    ScreenPatch patch(QPoint(200, 150), desktop);
    QVERIFY(patch.show_on_screen());

    QTemporaryDir folder;
    auto capture = std::make_shared<ScreenCapture>(folder.path(), 50.0, PlatformFactory::create_screen_grabber());
    // The string holds the left, top, right and bottom edges: 200 + 1143 = 1343 and 150 + 775 =
    // 925.
    capture->set_screenshot_area(QStringLiteral("200,150,1343,925"));
    const std::optional<QString> path = capture->capture_screenshot();
    QVERIFY(path);

    const QImage written(*path);
    QCOMPARE(written.size(), QSize(1143, 775));
    QVERIFY(!written.hasAlphaChannel());
    // Both sides get four bytes per pixel, so comparing width * 4 bytes covers a row without its
    // padding.
    const QImage expected = desktop.convertToFormat(QImage::Format_RGB32);
    const QImage got = written.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < expected.height(); ++y)
        QVERIFY2(std::memcmp(got.constScanLine(y), expected.constScanLine(y), size_t(expected.width()) * 4) == 0,
            qPrintable(QStringLiteral("row %1 differs").arg(y)));
}

void TestScreenCapturePixels::sees_a_change_on_the_screen()
{
    ScreenPatch patch(QRect(600, 400, 100, 100), QColor(40, 40, 40));
    QVERIFY(patch.show_on_screen());
    QTemporaryDir folder;
    auto capture = std::make_shared<ScreenCapture>(folder.path(), 50.0, PlatformFactory::create_screen_grabber());
    capture->set_monitor_area(QStringLiteral("600,400,700,500"));

    QVERIFY(!capture->check_for_changes());
    QVERIFY(!capture->check_for_changes());
    // Within the tolerance: no change at any sensitivity.
    capture->sensitivity(1.0);
    // Each channel moves by 5.
    patch.set_colour(QColor(45, 35, 45));
    QVERIFY(patch.wait_until_drawn());
    QVERIFY(!capture->check_for_changes());
    // The whole area changes beyond it.
    capture->sensitivity(0.5);
    // Blue alone moves, by 12.
    patch.set_colour(QColor(40, 40, 52));
    QVERIFY(patch.wait_until_drawn());
    QVERIFY(capture->check_for_changes());
    // A change is reported once; the screen has not moved since the check before.
    QVERIFY(!capture->check_for_changes());
}

QTEST_MAIN(TestScreenCapturePixels)
#include "test_screen_capture_pixels.moc"
