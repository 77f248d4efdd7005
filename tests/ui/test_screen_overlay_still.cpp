#include "platform/compositor_detector.h"
#include "support/backdrop.h"
#include "ui/area_highlight.h"
#include "ui/area_selector.h"
#include "ui/screen_overlay.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

// A desktop that blends no window over the whole output and hands out stills
// of its own, as a screen cast gives them: in device pixels, here twice the
// logical size, as on an output at scale 2.
class StillGivingDetector : public CompositorDetector
{
public:
    explicit StillGivingDetector(QImage picture)
        : _picture(std::move(picture))
    {
    }

    bool is_compositing() const override { return false; }

    bool take_still(const QRect& geometry, Frame& frame) const override
    {
        asked.append(geometry);
        const QImage still = _picture.scaled(geometry.size() * 2).convertToFormat(QImage::Format_RGB32);
        frame.width = still.width();
        frame.height = still.height();
        frame.bytes_per_line = int(still.bytesPerLine());
        frame.pixels.assign(still.constBits(), still.constBits() + still.sizeInBytes());
        // Padding, as a stream leaves it.
        for (std::size_t i = 3; i < frame.pixels.size(); i += 4)
            frame.pixels[i] = 0;
        return true;
    }

    mutable QList<QRect> asked;

private:
    QImage _picture;
};

// Four quarters of distinct colours, so that a still drawn shifted or at the
// wrong scale shows the wrong colour somewhere.
QImage quarters(const QSize& size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    const int w = size.width() / 2, h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(200, 40, 40));
    painter.fillRect(w, 0, size.width() - w, h, QColor(40, 200, 40));
    painter.fillRect(0, h, w, size.height() - h, QColor(40, 40, 200));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(220, 220, 60));
    return picture;
}

QRgb dimmed(QRgb colour)
{
    const auto dim = [](int channel) { return channel * (255 - 100) / 255; };
    return qRgb(dim(qRed(colour)), dim(qGreen(colour)), dim(qBlue(colour)));
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
        && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

} // namespace

// The overlay and the outlines where the desktop blends nothing and gives a
// still of its own (GNOME Shell): full screen over the output, opaque, and
// painting that still beneath, at whatever scale it comes. Shown on the X
// server, whose screen can be read back exactly.
class TestScreenOverlayStill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void overlay_paints_the_desktops_still_full_screen();
    void outlines_lie_over_the_desktops_still();
};

void TestScreenOverlayStill::overlay_paints_the_desktops_still_full_screen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect output = screen->geometry();
    const QImage picture = quarters(output.size());
    StillGivingDetector detector(picture);
    auto* selector
        = new AreaSelector(detector, AreaSelector::Target::screenshot_area, nullptr, AreaSpace::logical_pixels);
    QSignalSpy selected(selector, &AreaSelector::area_selected);
    selector->show_over_screens();
    QCOMPARE(detector.asked, QList<QRect>({ output }));
    QCOMPARE(selector->overlays().size(), 1);
    ScreenOverlay* overlay = selector->overlays().first();
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QVERIFY(overlay->isFullScreen());
    QVERIFY(!overlay->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(overlay->still().size(), output.size() * 2);

    // A selection across the middle, so that each quarter is inside it in
    // part and outside it in part.
    const QPoint from(output.width() / 4, output.height() / 4);
    const QPoint to(output.width() * 3 / 4, output.height() * 3 / 4);
    QWindow* window = overlay->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    QTest::mouseMove(window, to);
    const QList<QPoint> outside = { QPoint(0, 0), QPoint(output.width() - 1, 0), QPoint(0, output.height() - 1),
        QPoint(output.width() - 1, output.height() - 1) };
    const QList<QPoint> inside = { from + QPoint(10, 10), QPoint(to.x() - 10, from.y() + 10),
        QPoint(from.x() + 10, to.y() - 10), to - QPoint(10, 10) };
    QImage shown;
    const auto matches = [&] {
        shown = Backdrop::grab_screen();
        for (const QPoint& point : outside)
            if (!near(shown.pixel(point), dimmed(picture.pixel(point))))
                return false;
        for (const QPoint& point : inside)
            if (!near(shown.pixel(point), picture.pixel(point)))
                return false;
        return true;
    };
    QVERIFY2(QTest::qWaitFor(matches, 5000), "the screen does not show the still, dimmed outside the selection");
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first(), QVariantList({ from.x(), from.y(), to.x() + 1, to.y() + 1 }));
}

void TestScreenOverlayStill::outlines_lie_over_the_desktops_still()
{
    const QRect output = QGuiApplication::primaryScreen()->geometry();
    const QImage picture = quarters(output.size());
    StillGivingDetector detector(picture);
    const QRect area(100, 6, 300, 200);
    const QColor colour(0, 120, 215);
    auto* highlight = new AreaHighlight({ { QStringLiteral("Screenshot area"), area, colour, false, false } },
        AreaSpace::logical_pixels, nullptr, &detector);
    highlight->show_for(10000);
    QVERIFY(QTest::qWaitForWindowExposed(highlight));
    QVERIFY(highlight->isFullScreen());
    const int w = AreaHighlight::frame_width;
    const QPoint frame_left(area.left() - w, area.center().y());
    const QPoint frame_top(area.center().x(), area.top() - w);
    const QPoint elsewhere(output.width() - 5, output.height() - 5);
    QImage shown;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     shown = Backdrop::grab_screen();
                     return shown.pixel(frame_left) == colour.rgb() && shown.pixel(frame_top) == colour.rgb()
                         && near(shown.pixel(area.center()), picture.pixel(area.center()))
                         && near(shown.pixel(elsewhere), picture.pixel(elsewhere));
                 },
                 5000),
        "the outline is not on the still where the area is");
    // A click anywhere closes it: over a still, nothing beneath is reachable.
    // It deletes itself once closed.
    const QPointer<AreaHighlight> shown_highlight(highlight);
    QTest::mouseClick(highlight->windowHandle(), Qt::LeftButton, {}, elsewhere);
    QTRY_VERIFY(!shown_highlight || !shown_highlight->isVisible());
}

QTEST_MAIN(TestScreenOverlayStill)
#include "test_screen_overlay_still.moc"
