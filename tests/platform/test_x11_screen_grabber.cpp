#include "platform/frame_rows.h"
#include "platform/platform_factory.h"
#include "platform/x11/x11_screen_grabber.h"
#include "support/screen_patch.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <thread>

// Lets the enum travel through a QVariant, which the data tables need for addColumn and QFETCH.
Q_DECLARE_METATYPE(X11ScreenGrabber::Transfer)

namespace {

// The blue, green and red bytes of a pixel of a grabbed frame.
QColor pixel_at(const Frame& frame, int x, int y)
{
    // Four bytes a pixel, of which the fourth is not looked at.
    const std::uint8_t* pixel = frame.row(y) + x * 4;
    return QColor(pixel[2], pixel[1], pixel[0]);
}

// Compares every pixel of frame with the screen's expected colours, offset
// being the frame's top-left corner on the screen.
bool frame_matches(
    const Frame& frame, const QRect& on_screen, const std::function<QColor(QPoint)>& colour_at, QString* mismatch)
{
    // The size goes first: with a smaller frame the loops below would pass over missing pixels,
    // and the count of pixels alone would not tell.
    if (frame.width != on_screen.width() || frame.height != on_screen.height()) {
        *mismatch = QStringLiteral("size %1 x %2").arg(frame.width).arg(frame.height);
        return false;
    }
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // Frame pixel (0, 0) is the area's top-left corner on the screen. For the area at
            // (355, 235), frame pixel (5, 5) is screen point (360, 240), the first of the bottom
            // right quarter.
            const QColor want = colour_at(on_screen.topLeft() + QPoint(x, y));
            const QColor got = pixel_at(frame, x, y);
            // Stops at the first difference in row order, so the message names the topmost wrong
            // row, which tells a shifted start from a break further down.
            if (got != want) {
                *mismatch = QStringLiteral("pixel %1,%2 is %3, expected %4").arg(x).arg(y).arg(got.name(), want.name());
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestX11ScreenGrabber : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the cases; if it fails, none of them runs. Each slot ending in
    // _data fills the rows for the slot of the same name without it.
    void initTestCase();
    void grabs_exact_pixels_data();
    void grabs_exact_pixels();
    void reuses_shared_memory_across_sizes();
    void grabs_large_areas_in_strips_data();
    void grabs_large_areas_in_strips();
    void stays_right_after_a_strip_is_refused();
    void refuses_areas_past_the_screen_data();
    void refuses_areas_past_the_screen();
    void maps_logical_coordinates_data();
    void maps_logical_coordinates();
    void grabs_from_another_thread();
    void factory_gives_a_working_grabber();
    void falls_back_without_shared_memory();

private:
    // Four colours in a 2 x 2 square with its corner at (300, 200), each
    // quarter 60 x 40; black around them.
    QColor _colour_at(QPoint point) const;
    // The backdrop first, then the quarters in reading order. They are shown in this order too, so
    // that the backdrop does not come up over the square.
    std::vector<std::unique_ptr<ScreenPatch>> _patches;
    const QRect _square { 300, 200, 120, 80 };
};

QColor TestX11ScreenGrabber::_colour_at(QPoint point) const
{
    // QRect counts both edges as inside: x from 300 to 419 and y from 200 to 279 belong to the
    // square.
    if (!_square.contains(point))
        return Qt::black;
    // Column 359 is the last of the left half and 360 the first of the right; likewise row 239 is
    // still top and 240 is bottom.
    const bool right = point.x() >= _square.left() + 60;
    const bool bottom = point.y() >= _square.top() + 40;
    if (!right && !bottom)
        return QColor(0xff, 0x00, 0x00);
    // Three different bytes, so that red and blue taken in the wrong order show up as a mismatch.
    if (right && !bottom)
        return QColor(0x12, 0x34, 0x56);
    if (!right && bottom)
        return QColor(0x00, 0xfe, 0x01);
    return QColor(0xfd, 0xfc, 0x07);
}

void TestX11ScreenGrabber::initTestCase()
{
    // A black backdrop, so that pixels around the square are known too.
    _patches.push_back(std::make_unique<ScreenPatch>(QRect(200, 100, 400, 300), Qt::black));
    for (int quarter = 0; quarter < 4; ++quarter) {
        // The remainder gives the column and the quotient the row: quarter 2 lands at (300, 240),
        // bottom left.
        const QRect rect(_square.left() + (quarter % 2) * 60, _square.top() + (quarter / 2) * 40, 60, 40);
        _patches.push_back(std::make_unique<ScreenPatch>(rect, _colour_at(rect.topLeft())));
    }
    for (auto& patch : _patches)
        QVERIFY(patch->show_on_screen());
}

void TestX11ScreenGrabber::grabs_exact_pixels_data()
{
    QTest::addColumn<X11ScreenGrabber::Transfer>("transfer");
    QTest::addColumn<QRect>("area");
    const auto shm = X11ScreenGrabber::Transfer::shared_memory_if_possible;
    const auto plain = X11ScreenGrabber::Transfer::plain_requests;
    for (const auto& [name, transfer] : { std::pair { "shared memory", shm }, std::pair { "plain requests", plain } }) {
        QTest::addRow("%s, the square", name) << transfer << _square;
        // Grows the square to 160 x 100 at (283, 191), still within the backdrop, so the black
        // around it is known.
        QTest::addRow("%s, around the square", name) << transfer << _square.adjusted(-17, -9, 23, 11);
        // Columns 355 to 367 and rows 235 to 241 cross both inner borders, so all four colours are
        // in this small, odd-sized area.
        QTest::addRow("%s, across one edge", name) << transfer << QRect(355, 235, 13, 7);
        // The last pixel of the square, where an offset of one to the right or down would give
        // black.
        QTest::addRow("%s, one pixel", name) << transfer << QRect(419, 279, 1, 1);
    }
}

void TestX11ScreenGrabber::grabs_exact_pixels()
{
    QFETCH(X11ScreenGrabber::Transfer, transfer);
    QFETCH(QRect, area);
    X11ScreenGrabber grabber(QPoint(0, 0), 1.0, transfer);
    QCOMPARE(grabber.uses_shared_memory(), transfer == X11ScreenGrabber::Transfer::shared_memory_if_possible);
    // Twice: a small first grab comes in a plain request, the next through
    // the shared segment.
    for (int round = 0; round < 2; ++round) {
        Frame frame;
        grabber.grab(area, frame);
        QCOMPARE(frame.bytes_per_line, frame.width * 4);
        QCOMPARE(frame.pixels.size(), size_t(frame.bytes_per_line) * size_t(frame.height));
        QString mismatch;
        QVERIFY2(frame_matches(
                     frame, area, [this](QPoint p) { return _colour_at(p); }, &mismatch),
            qPrintable(mismatch));
    }
}

void TestX11ScreenGrabber::reuses_shared_memory_across_sizes()
{
    // A smaller grab into a segment sized for a larger one must still come
    // back with its own size and rows.
    X11ScreenGrabber grabber(QPoint(0, 0), 1.0);
    // One frame serves all the grabs, so what a larger grab left in it must be gone after a
    // smaller one.
    Frame frame;
    // From 5 x 3 up to 220 x 180 and down again, ending with the first area, so the segment has to
    // grow and is then larger than needed.
    for (const QRect& area :
        { QRect(300, 200, 5, 3), _square.adjusted(-50, -50, 50, 50), QRect(361, 241, 33, 17), QRect(300, 200, 5, 3) }) {
        grabber.grab(area, frame);
        QString mismatch;
        QVERIFY2(frame_matches(
                     frame, area, [this](QPoint p) { return _colour_at(p); }, &mismatch),
            qPrintable(mismatch));
    }
    QVERIFY(grabber.uses_shared_memory());
}

void TestX11ScreenGrabber::grabs_large_areas_in_strips_data()
{
    QTest::addColumn<QRect>("area");
    QTest::newRow("the whole screen") << QRect(0, 0, 1920, 1080);
    QTest::newRow("odd width and height, over the square") << QRect(1, 3, 1917, 1075);
    QTest::newRow("tall and narrow") << QRect(299, 0, 7, 1080);
    // At 7680 bytes a row, 546 rows are 4193280 bytes and 547 are 4200960, the first height past 4
    // MiB (4194304).
    QTest::newRow("just too large for one request") << QRect(0, 0, 1920, 547);
}

void TestX11ScreenGrabber::grabs_large_areas_in_strips()
{
    // Plain requests take the area in one piece: the pixels to compare with,
    // whatever else is on the screen.
    QFETCH(QRect, area);
    Frame whole;
    // The later comparisons are byte for byte, so the screen must stay unchanged between this grab
    // and those.
    X11ScreenGrabber(QPoint(0, 0), 1.0, X11ScreenGrabber::Transfer::plain_requests).grab(area, whole);
    QCOMPARE(whole.width, area.width());
    QCOMPARE(whole.height, area.height());

    X11ScreenGrabber grabber(QPoint(0, 0), 1.0);
    QVERIFY(grabber.uses_shared_memory());
    // Twice over: the second time through a segment the first left behind.
    for (int round = 0; round < 2; ++round) {
        Frame frame;
        grabber.grab(area, frame);
        QCOMPARE(frame.width, whole.width);
        QCOMPARE(frame.height, whole.height);
        QCOMPARE(frame.bytes_per_line, whole.bytes_per_line);
        QVERIFY(frame.pixels == whole.pixels);

        std::vector<std::uint8_t> joined;
        int strips = 0;
        // Strips must come from top to bottom without gap or overlap. With 7680 bytes a line and
        // 15360 bytes joined so far, the next strip has to begin at row 2.
        grabber.grab_strips(area, [&](const FrameRows& rows) {
            QCOMPARE(rows.width, whole.width);
            QCOMPARE(rows.picture_height, whole.height);
            QCOMPARE(rows.bytes_per_line, whole.bytes_per_line);
            QCOMPARE(rows.first_row, int(joined.size() / std::size_t(whole.bytes_per_line)));
            QVERIFY(rows.row_count > 0);
            // Copied within the callback, so the comparison does not depend on the strip's memory
            // once the callback has returned.
            joined.insert(joined.end(), rows.data, rows.data + std::size_t(rows.row_count) * rows.bytes_per_line);
            ++strips;
        });
        QVERIFY(joined == whole.pixels);
        // More than a few megabytes come in more than one strip.
        if (whole.pixels.size() > std::size_t(4) << 20)
            QVERIFY2(strips > 1, qPrintable(QStringLiteral("%1 strips").arg(strips)));
    }
    // The square's own colours, in a grab that came in strips.
    Frame frame;
    grabber.grab(QRect(0, 0, 1920, 1080), frame);
    Frame square;
    square.width = _square.width();
    square.height = _square.height();
    square.bytes_per_line = square.width * 4;
    // Cuts the square out of the full frame: bytes 1200 up to 1680 of each row, 480 for 120
    // pixels. bottom() is the last row inside, 279, hence the <=.
    for (int y = _square.top(); y <= _square.bottom(); ++y)
        square.pixels.insert(square.pixels.end(), frame.row(y) + _square.left() * 4,
            frame.row(y) + (_square.left() + _square.width()) * 4);
    QString mismatch;
    QVERIFY2(frame_matches(
                 square, _square, [this](QPoint p) { return _colour_at(p); }, &mismatch),
        qPrintable(mismatch));
}

void TestX11ScreenGrabber::stays_right_after_a_strip_is_refused()
{
    // Whoever takes the strips may fail while the server is still writing
    // the next into the segment; the grab after must not meet those pixels.
    const QRect area(0, 0, 1920, 1080);
    Frame whole;
    X11ScreenGrabber(QPoint(0, 0), 1.0, X11ScreenGrabber::Transfer::plain_requests).grab(area, whole);
    X11ScreenGrabber grabber(QPoint(0, 0), 1.0);
    // Refuses the first strip, then in a second round the one after it. The area is about 8 MB, so
    // a second strip does come.
    for (int refused_strip : { 0, 1 }) {
        int strip = 0;
        try {
            grabber.grab_strips(area, [&](const FrameRows&) {
                if (strip++ == refused_strip)
                    throw std::runtime_error("the disk is full");
            });
            // Reached when grab_strips returns normally, that is, when it swallowed the callback's
            // exception.
            QFAIL("the failure was not passed on");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("the disk is full"));
        }
        // Small enough to fill just the start of a segment, and lying over all four quarters, so
        // leftover pixels of the large grab would differ.
        const QRect small(310, 210, 100, 50);
        Frame frame;
        grabber.grab(small, frame);
        QString mismatch;
        QVERIFY2(frame_matches(
                     frame, small, [this](QPoint p) { return _colour_at(p); }, &mismatch),
            qPrintable(mismatch));
        grabber.grab(area, frame);
        QVERIFY(frame.pixels == whole.pixels);
    }
}

void TestX11ScreenGrabber::refuses_areas_past_the_screen_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<bool>("refused");
    // Columns 0 to 49 of this area are on the screen, yet it is refused as a whole rather than
    // clipped.
    QTest::newRow("left of the screen") << QRect(-100, 0, 150, 50) << true;
    QTest::newRow("above the screen") << QRect(10, -1, 10, 10) << true;
    // 1911 + 10 is 1921, one column too many; the bottom right corner row below ends at exactly
    // 1920 and 1080 and is accepted.
    QTest::newRow("past the right edge") << QRect(1911, 0, 10, 10) << true;
    QTest::newRow("past the bottom edge") << QRect(0, 1071, 10, 10) << true;
    QTest::newRow("wider than the screen") << QRect(0, 0, 1921, 1) << true;
    QTest::newRow("far beyond 16 bits") << QRect(70000, 70000, 10, 10) << true;
    QTest::newRow("the whole screen") << QRect(0, 0, 1920, 1080) << false;
    QTest::newRow("bottom right corner") << QRect(1910, 1070, 10, 10) << false;
}

void TestX11ScreenGrabber::refuses_areas_past_the_screen()
{
    QFETCH(QRect, area);
    QFETCH(bool, refused);
    X11ScreenGrabber grabber(QPoint(0, 0), 1.0);
    Frame frame;
    try {
        grabber.grab(area, frame);
        QVERIFY2(!refused, "the grab was not refused");
        QCOMPARE(frame.width, area.width());
        QCOMPARE(frame.height, area.height());
    } catch (const std::runtime_error& error) {
        // An exception in a row that should succeed fails here, with its own text as the message.
        QVERIFY2(refused, error.what());
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("reaches past the screen")), error.what());
    }
    // A refusal leaves the grabber usable.
    grabber.grab(QRect(300, 200, 2, 2), frame);
    QCOMPARE(pixel_at(frame, 0, 0), _colour_at(QPoint(300, 200)));
}

void TestX11ScreenGrabber::maps_logical_coordinates_data()
{
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("on_screen");
    QTest::newRow("primary screen right of another")
        << QPoint(300, 200) << 1.0 << QRect(-10, -5, 70, 50) << QRect(290, 195, 70, 50);
    QTest::newRow("ratio 2") << QPoint(0, 0) << 2.0 << QRect(170, 110, 30, 20) << QRect(340, 220, 60, 40);
    // Position is origin plus logical position times ratio, size is logical size times ratio: 100
    // + 140 * 1.5 = 310, 100 + 80 * 1.5 = 220, and 40 x 30 becomes 60 x 45.
    QTest::newRow("ratio 1.5, shifted") << QPoint(100, 100) << 1.5 << QRect(140, 80, 40, 30) << QRect(310, 220, 60, 45);
}

void TestX11ScreenGrabber::maps_logical_coordinates()
{
    QFETCH(QPoint, origin);
    QFETCH(double, ratio);
    QFETCH(QRect, area);
    QFETCH(QRect, on_screen);
    X11ScreenGrabber grabber(origin, ratio);
    Frame frame;
    grabber.grab(area, frame);
    QString mismatch;
    // The frame is measured in screen pixels, not logical ones, so it is compared with the mapped
    // area.
    QVERIFY2(frame_matches(
                 frame, on_screen, [this](QPoint p) { return _colour_at(p); }, &mismatch),
        qPrintable(mismatch));
}

void TestX11ScreenGrabber::grabs_from_another_thread()
{
    X11ScreenGrabber grabber(QPoint(0, 0), 1.0);
    Frame frame;
    // An exception leaving the thread's function would end the whole program, so its text is
    // carried out and checked on the test's thread.
    std::string failure;
    std::thread worker([&] {
        try {
            for (int i = 0; i < 5; ++i)
                grabber.grab(_square, frame);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    // Frame and failure are shared without a lock; the join is what makes reading them here sound.
    worker.join();
    QVERIFY2(failure.empty(), failure.c_str());
    QString mismatch;
    QVERIFY2(frame_matches(
                 frame, _square, [this](QPoint p) { return _colour_at(p); }, &mismatch),
        qPrintable(mismatch));
}

void TestX11ScreenGrabber::factory_gives_a_working_grabber()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const std::unique_ptr<ScreenGrabber> grabber = PlatformFactory::create_screen_grabber();
    // The cast gives null for another kind of grabber, even one that would grab the right pixels.
    QVERIFY(dynamic_cast<X11ScreenGrabber*>(grabber.get()));
    Frame frame;
    grabber->grab(_square, frame);
    QString mismatch;
    QVERIFY2(frame_matches(
                 frame, _square, [this](QPoint p) { return _colour_at(p); }, &mismatch),
        qPrintable(mismatch));
}

void TestX11ScreenGrabber::falls_back_without_shared_memory()
{
    // A second X server without MIT-SHM, as a remote display would be seen.
    int display = 40;
    // An X server keeps a lock file for its display number, so the first number without one is
    // taken: with 40 and 41 in use, the name becomes :42.
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
        ++display;
    const QString name = QStringLiteral(":%1").arg(display);
    QProcess server;
    // Without -noreset the server would reset when its last client leaves, and the root colour set
    // by xsetroot would go with it.
    server.start(QStringLiteral("Xvfb"),
        { name, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24"),
            QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-extension"), QStringLiteral("MIT-SHM") });
    if (!server.waitForStarted())
        QSKIP("Xvfb cannot be started");
    // Stops the server however the test is left, as a failed check returns early. Being declared
    // before the grabber, it is destroyed after it, so the grabber goes while its server still
    // runs.
    struct Stop
    {
        QProcess& server;
        ~Stop()
        {
            server.terminate();
            server.waitForFinished();
        }
    } stop { server };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name);
    // Gives the display to the child process alone; this program's own DISPLAY stays as it is.
    const auto run = [&](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    // A started process need not accept connections yet, so xdpyinfo is tried until it gets
    // through.
    QVERIFY(QTest::qWaitFor([&] { return run(QStringLiteral("xdpyinfo"), {}); }, 10000));
    QVERIFY(run(QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#123456") }));

    // The environment points to the second server just while the grabber is constructed. The grab
    // further down runs after the restore and must still reach that server.
    const QByteArray own_display = qgetenv("DISPLAY");
    qputenv("DISPLAY", name.toLatin1());
    std::unique_ptr<X11ScreenGrabber> grabber;
    // An exception is held back until DISPLAY is restored, since leaving here would send later
    // connections to the wrong server. The null pointer then reports the failure.
    try {
        grabber = std::make_unique<X11ScreenGrabber>(QPoint(0, 0), 1.0);
    } catch (const std::exception&) {
    }
    qputenv("DISPLAY", own_display);
    QVERIFY(grabber);
    QVERIFY(!grabber->uses_shared_memory());

    Frame frame;
    // Ends exactly at the corner of the 800 x 600 screen. One column further right, 701 + 100
    // passes 800 and must be refused, which shows that the limits are this server's own.
    const QRect area(700, 500, 100, 100);
    grabber->grab(area, frame);
    QString mismatch;
    QVERIFY2(frame_matches(
                 frame, area, [](QPoint) { return QColor(0x12, 0x34, 0x56); }, &mismatch),
        qPrintable(mismatch));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, grabber->grab(QRect(701, 500, 100, 100), frame));
}

QTEST_MAIN(TestX11ScreenGrabber)
#include "test_x11_screen_grabber.moc"
