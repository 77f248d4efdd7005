#include "platform/x11/x11_damage_change_source.h"
#include "support/backdrop.h"
#include "support/compositor_process.h"
#include "support/screen_patch.h"
#include "support/x_server_process.h"

#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QRect watched(300, 200, 400, 300);

// Gathers what the source reports until a change has come, handling the
// events that paint the test's windows meanwhile.
bool wait_for_changes(ChangeSource& source, ChangeSource::Changes& changes, int timeout_ms = 5000)
{
    return QTest::qWaitFor(
        [&] {
            changes.merge(source.take_changes());
            return changes.any;
        },
        timeout_ms);
}

// Takes what the source reports until nothing has come for a while: a
// compositor that has just started, or a window just shown, may still be
// painting.
bool wait_until_quiet(ChangeSource& source)
{
    QElapsedTimer quiet;
    quiet.start();
    return QTest::qWaitFor(
        [&] {
            if (source.take_changes().any)
                quiet.restart();
            return quiet.elapsed() >= 300;
        },
        10000);
}

} // namespace

// The DAMAGE source on the real X server: what it reports, with and without a
// compositing manager, and how it says that it cannot report.
class TestX11DamageChangeSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void a_still_screen_reports_nothing_data();
    void a_still_screen_reports_nothing();
    void reports_drawing_inside_the_area_only_data();
    void reports_drawing_inside_the_area_only();
    void a_window_moved_over_the_area_is_a_change_data();
    void a_window_moved_over_the_area_is_a_change();
    void reports_nothing_once_unwatched();
    void says_why_without_the_extension();
    void breaks_down_when_the_server_goes();

private:
    // Starts xcompmgr for the rows that ask for one; false when the test
    // cannot go on (it has then been skipped or failed).
    bool _compositor_for_row(CompositorProcess& compositor);

    std::unique_ptr<Backdrop> _backdrop;
};

void TestX11DamageChangeSource::initTestCase()
{
    _backdrop = std::make_unique<Backdrop>(QColor(30, 60, 90), QImage(), QPoint());
    _backdrop->show();
    QVERIFY(QTest::qWaitForWindowExposed(_backdrop.get()));
}

void TestX11DamageChangeSource::cleanupTestCase()
{
    _backdrop.reset();
}

bool TestX11DamageChangeSource::_compositor_for_row(CompositorProcess& compositor)
{
    QFETCH(bool, composited);
    if (!composited)
        return true;
    if (!CompositorProcess::available()) {
        qWarning("xcompmgr is not installed");
        return false;
    }
    if (!compositor.start()) {
        qWarning("xcompmgr did not start");
        return false;
    }
    return true;
}

void TestX11DamageChangeSource::a_still_screen_reports_nothing_data()
{
    QTest::addColumn<bool>("composited");
    QTest::newRow("plain") << false;
    QTest::newRow("composited") << true;
}

void TestX11DamageChangeSource::a_still_screen_reports_nothing()
{
    CompositorProcess compositor;
    QVERIFY(_compositor_for_row(compositor));
    ScreenPatch patch(QRect(350, 250, 80, 60), QColor(90, 90, 90));
    QVERIFY(patch.show_on_screen());
    {
        X11DamageChangeSource settling(QPoint(0, 0), 1.0);
        QVERIFY(settling.watch(watched, [] {}));
        QVERIFY(wait_until_quiet(settling));
    }

    // The server greets every new damage object with its whole window as
    // damaged; a loop that took that for a change would grab at every start.
    X11DamageChangeSource source(QPoint(0, 0), 1.0);
    std::atomic<int> calls { 0 };
    QVERIFY(source.watch(watched, [&calls] { ++calls; }));
    QTest::qWait(300);
    QVERIFY(!source.take_changes().any);
    QCOMPARE(int(calls), 0);
    // And at every watch after a pause.
    source.unwatch();
    QVERIFY(source.watch(watched, [&calls] { ++calls; }));
    QTest::qWait(300);
    QVERIFY(!source.take_changes().any);
    QCOMPARE(int(calls), 0);
}

void TestX11DamageChangeSource::reports_drawing_inside_the_area_only_data()
{
    QTest::addColumn<bool>("composited");
    QTest::addColumn<QRect>("patch");
    // Where the patch lies inside the area, in the area's coordinates.
    QTest::addColumn<QRect>("bounds");
    for (const bool composited : { false, true }) {
        const char* desktop = composited ? "composited" : "plain";
        QTest::addRow("%s, inside", desktop) << composited << QRect(350, 250, 80, 60) << QRect(50, 50, 80, 60);
        QTest::addRow("%s, across the right edge", desktop)
            << composited << QRect(650, 450, 100, 100) << QRect(350, 250, 50, 50);
        QTest::addRow("%s, the whole area and more", desktop)
            << composited << QRect(250, 150, 500, 400) << QRect(0, 0, 400, 300);
    }
}

void TestX11DamageChangeSource::reports_drawing_inside_the_area_only()
{
    QFETCH(QRect, patch);
    QFETCH(QRect, bounds);
    CompositorProcess compositor;
    QVERIFY(_compositor_for_row(compositor));

    ScreenPatch outside(QRect(800, 200, 100, 100), QColor(200, 40, 40));
    ScreenPatch inside(patch, QColor(40, 200, 40));
    QVERIFY(outside.show_on_screen());
    QVERIFY(inside.show_on_screen());

    X11DamageChangeSource source(QPoint(0, 0), 1.0);
    std::atomic<int> calls { 0 };
    QVERIFY(source.watch(watched, [&calls] { ++calls; }));
    QVERIFY(source.is_live());
    QVERIFY(source.failure().isEmpty());
    QVERIFY(wait_until_quiet(source));
    const int calls_before = calls;

    // The server reports drawings in the order they were made: once the one
    // inside is in, the one outside would be too.
    outside.set_colour(QColor(220, 220, 40));
    QVERIFY(outside.wait_until_drawn());
    inside.set_colour(QColor(40, 40, 220));
    QVERIFY(inside.wait_until_drawn());
    ChangeSource::Changes changes;
    QVERIFY(wait_for_changes(source, changes));
    QCOMPARE(changes.bounds, bounds);
    QVERIFY(changes.first <= changes.last);
    QVERIFY(calls > calls_before);

    // Taken, they are gone; a drawing outside alone brings none.
    outside.set_colour(QColor(40, 220, 220));
    QVERIFY(outside.wait_until_drawn());
    QTest::qWait(200);
    QVERIFY(!source.take_changes().any);
}

void TestX11DamageChangeSource::a_window_moved_over_the_area_is_a_change_data()
{
    QTest::addColumn<bool>("composited");
    QTest::newRow("plain") << false;
    QTest::newRow("composited") << true;
}

void TestX11DamageChangeSource::a_window_moved_over_the_area_is_a_change()
{
    CompositorProcess compositor;
    QVERIFY(_compositor_for_row(compositor));
    ScreenPatch window(QRect(900, 600, 120, 90), QColor(250, 250, 250));
    QVERIFY(window.show_on_screen());

    X11DamageChangeSource source(QPoint(0, 0), 1.0);
    QVERIFY(source.watch(watched, [] {}));
    QVERIFY(wait_until_quiet(source));

    // Nothing in the window is drawn again: only its moving changes pixels.
    window.move(QPoint(400, 300));
    QVERIFY(window.wait_until_drawn());
    ChangeSource::Changes changes;
    QVERIFY(wait_for_changes(source, changes));
    QVERIFY(changes.bounds.intersects(QRect(100, 100, 120, 90)));
}

void TestX11DamageChangeSource::reports_nothing_once_unwatched()
{
    ScreenPatch patch(QRect(350, 250, 80, 60), QColor(10, 10, 10));
    QVERIFY(patch.show_on_screen());
    X11DamageChangeSource source(QPoint(0, 0), 1.0);
    std::atomic<int> calls { 0 };
    QVERIFY(source.watch(watched, [&calls] { ++calls; }));
    patch.set_colour(QColor(20, 20, 20));
    ChangeSource::Changes changes;
    QVERIFY(wait_for_changes(source, changes));

    source.unwatch();
    source.unwatch();
    const int calls_before = calls;
    patch.set_colour(QColor(30, 30, 30));
    QVERIFY(patch.wait_until_drawn());
    QTest::qWait(200);
    QVERIFY(!source.take_changes().any);
    QCOMPARE(int(calls), calls_before);

    // Watching again starts afresh.
    QVERIFY(source.watch(watched, [&calls] { ++calls; }));
    patch.set_colour(QColor(40, 40, 40));
    QVERIFY(wait_for_changes(source, changes));
}

void TestX11DamageChangeSource::says_why_without_the_extension()
{
    XServerProcess server;
    QVERIFY(server.start({ QStringLiteral("-extension"), QStringLiteral("DAMAGE") }));
    X11DamageChangeSource source(QPoint(0, 0), 1.0, server.display_name());
    QVERIFY(!source.is_live());
    QVERIFY(!source.watch(QRect(0, 0, 100, 100), [] {}));
    QVERIFY(!source.is_live());
    QCOMPARE(source.failure(), QStringLiteral("the X server has no DAMAGE extension"));
    QVERIFY(!source.watch(QRect(0, 0, 100, 100), [] {}));
}

void TestX11DamageChangeSource::breaks_down_when_the_server_goes()
{
    XServerProcess server;
    QVERIFY(server.start());
    X11DamageChangeSource source(QPoint(0, 0), 1.0, server.display_name());
    std::atomic<int> calls { 0 };
    QVERIFY(source.watch(QRect(0, 0, 100, 100), [&calls] { ++calls; }));
    QVERIFY(source.is_live());

    // The watcher is told at once, so that it does not wait for changes
    // that can no longer come.
    server.kill();
    QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 5000));
    QVERIFY(!source.is_live());
    QCOMPARE(source.failure(), QStringLiteral("the connection to the X server failed or was lost"));
    QVERIFY(!source.watch(QRect(0, 0, 100, 100), [] {}));
    source.unwatch();
}

QTEST_MAIN(TestX11DamageChangeSource)
#include "test_x11_damage_change_source.moc"
