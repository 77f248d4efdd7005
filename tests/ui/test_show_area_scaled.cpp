#include "platform/platform_factory.h"
#include "platform/screen_grabber.h"
#include "support/backdrop.h"
#include "ui/area_highlight.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char* const child_flag = "--outline-in-child";
const QColor backdrop_colour(40, 160, 90);
const QColor outline_colour(0, 120, 215);
constexpr int margin = 12;

// The child, under the scale factor its parent set: outlines the area given
// in device pixels on a plain backdrop and reads the root window around it.
// Prints, for each side, how far out from the area the outline's first
// device pixel lies ("gaps 1 0 1 0"), or why it cannot.
int outline_in_child(int argc, char* argv[])
{
    if (argc < 6)
        return 2;
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    const QRect area(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    Backdrop backdrop(backdrop_colour, QImage(), QPoint());
    backdrop.show();
    if (!QTest::qWaitForWindowExposed(&backdrop))
        return 2;
    // It deletes itself when it closes; what is left of it at the end goes
    // with the child.
    QPointer<AreaHighlight> highlight
        = new AreaHighlight({ { QStringLiteral("Screenshot area"), area, outline_colour, false } });
    const auto done = qScopeGuard([&] { delete highlight.data(); });
    highlight->show_for(30000);
    if (!QTest::qWaitForWindowExposed(highlight))
        return 2;

    const std::unique_ptr<ScreenGrabber> grabber = PlatformFactory::create_screen_grabber();
    const QRect around = area.adjusted(-margin, -margin, margin, margin);
    QImage seen;
    const auto outline_at
        = [&](int x, int y) { return (seen.pixel(x, y) & 0xffffff) == (outline_colour.rgb() & 0xffffff); };
    const bool shown = QTest::qWaitFor([&] {
        Frame frame;
        grabber->grab(around, frame);
        seen
            = QImage(frame.pixels.data(), frame.width, frame.height, frame.bytes_per_line, QImage::Format_RGB32).copy();
        return outline_at(margin - 2, margin + area.height() / 2);
    });
    if (!shown) {
        std::printf("no outline\n");
        return 0;
    }
    // Inside the area every pixel is the backdrop's.
    for (int y = margin; y < margin + area.height(); ++y)
        for (int x = margin; x < margin + area.width(); ++x)
            if (outline_at(x, y)) {
                std::printf("outline inside the area at %d,%d\n", x - margin + area.left(), y - margin + area.top());
                return 0;
            }
    const int mid_x = margin + area.width() / 2;
    const int mid_y = margin + area.height() / 2;
    const auto gap = [&](int x, int y, int dx, int dy) {
        for (int step = 0; step < margin; ++step)
            if (outline_at(x + step * dx, y + step * dy))
                return step;
        return -1;
    };
    std::printf("gaps %d %d %d %d\n", gap(margin - 1, mid_y, -1, 0), gap(mid_x, margin - 1, 0, -1),
        gap(margin + area.width(), mid_y, 1, 0), gap(mid_x, margin + area.height(), 0, 1));
    return 0;
}

} // namespace

class TestShowAreaScaled : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The area text is in device pixels at every scale: the outline hugs the
    // area's device pixels from outside, never covering one, and at most one
    // device pixel off where the edge falls inside a logical pixel.
    void outline_hugs_device_pixels_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1") << "1" << QRect(601, 301, 401, 301) << "gaps 0 0 0 0";
        QTest::newRow("1.5, whole logical edges") << "1.5" << QRect(600, 300, 300, 150) << "gaps 0 0 0 0";
        QTest::newRow("1.5, edges inside logical pixels") << "1.5" << QRect(601, 301, 300, 150) << "gaps 1 1 1 1";
        QTest::newRow("2, whole logical edges") << "2" << QRect(600, 300, 400, 200) << "gaps 0 0 0 0";
        QTest::newRow("2, odd edges") << "2" << QRect(601, 301, 401, 201) << "gaps 1 1 0 0";
    }

    void outline_hugs_device_pixels()
    {
        QFETCH(QString, scale);
        QFETCH(QRect, area);
        QFETCH(QString, expected);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { QString::fromLatin1(child_flag), QString::number(area.x()), QString::number(area.y()),
                QString::number(area.width()), QString::number(area.height()) });
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], child_flag) == 0)
        return outline_in_child(argc, argv);
    QApplication application(argc, argv);
    TestShowAreaScaled test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_show_area_scaled.moc"
