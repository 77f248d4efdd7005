#include "platform/wayland/pipewire_frame_stream.h"
#include "platform/wayland/wayland_change_source.h"
#include "platform/wayland/wayland_screen_grabber.h"
#include "platform/wayland/wayland_screencast.h"
#include "support/first_frame.h"
#include "support/wayland_session.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <set>

namespace {

const WaylandScreencast::Timing quick { std::chrono::seconds(20), std::chrono::seconds(3) };

// The colours of a frame as "#rrggbb", for a message that shows what came.
// Kept as numbers until the end: a whole screen is two million pixels, and
// the check runs again and again while it waits.
QString colours_of(const Frame& frame)
{
    std::set<std::uint32_t> colours;
    for (int y = 0; y < frame.height && colours.size() < 5; ++y) {
        const std::uint8_t* pixel = frame.row(y);
        for (int x = 0; x < frame.width && colours.size() < 5; ++x, pixel += 4)
            colours.insert(std::uint32_t(pixel[2]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[0]);
    }
    QStringList list;
    for (const std::uint32_t colour : colours)
        list.append(QStringLiteral("#%1").arg(colour, 6, 16, QLatin1Char('0')));
    return list.join(QLatin1Char(' '));
}

QString grab_failure(ScreenGrabber& grabber, const QRect& area)
{
    Frame frame;
    try {
        grabber.grab(area, frame);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Ends a session from outside, as the desktop does when the user stops
// sharing from its indicator.
void close_session(QDBusConnection bus, const QString& handle)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        handle, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
    bus.call(call);
}

// The threads that read a screen cast's stream, each with its PipeWire loop
// and its latest frame.
int cast_threads()
{
    int count = 0;
    for (const QString& thread : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "tarnwick-cast")
            ++count;
    }
    return count;
}

} // namespace

// The screen cast on a real headless compositor through the real portal:
// what it grabs, what it reports, how it keeps the user's grant and how it
// fails.
class TestWaylandScreencast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void a_grab_shows_the_colour_on_screen_data();
    void a_grab_shows_the_colour_on_screen();
    void an_area_past_the_screen_is_refused();
    void a_change_of_the_screen_is_reported();
    void the_grant_is_kept_and_used_again();
    void a_refusal_is_a_clear_failure();
    void a_stream_that_ends_is_a_failure();
    void an_ended_cast_goes_once_unused();

private:
    std::shared_ptr<WaylandScreencast> _screencast(const QString& token_name = QStringLiteral("token"));

    WaylandSession _session;
    // The session bus, on a connection that delivers the portal's answers
    // while a test waits; the same one closes a session, as only its owner may.
    QDBusConnection _bus { QStringLiteral("tarnwick-test") };
    QTemporaryDir _support;
    std::shared_ptr<WaylandScreencast> _shared;
};

void TestWaylandScreencast::initTestCase()
{
    const QString missing = WaylandSession::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No headless Wayland desktop on this machine: %1").arg(missing)));
    QString error;
    QVERIFY2(_session.start(QStringLiteral("#3366cc"), &error), qPrintable(error));
    _bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tarnwick-test"));
    _shared = _screencast();
    {
        const QString failure = wait_for_first_frame(_session, *_shared);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

void TestWaylandScreencast::cleanupTestCase()
{
    _shared.reset();
    _session.stop();
}

std::shared_ptr<WaylandScreencast> TestWaylandScreencast::_screencast(const QString& token_name)
{
    return std::make_shared<WaylandScreencast>(_bus, _support.filePath(token_name), quick);
}

void TestWaylandScreencast::a_grab_shows_the_colour_on_screen_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QRect>("area");
    QTest::newRow("the whole screen") << "#cc3333" << QRect(0, 0, 1920, 1080);
    QTest::newRow("inside") << "#33cc66" << QRect(100, 50, 300, 200);
    QTest::newRow("the bottom right corner") << "#123456" << QRect(1820, 980, 100, 100);
}

void TestWaylandScreencast::a_grab_shows_the_colour_on_screen()
{
    QFETCH(QString, colour);
    QFETCH(QRect, area);
    QVERIFY(_session.colour(colour));
    WaylandScreenGrabber grabber(_shared);
    Frame frame;
    // The frame is on its way once the colour is on screen.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     grabber.grab(area, frame);
                     return colours_of(frame) == colour;
                 },
                 5000),
        qPrintable(colours_of(frame)));
    QCOMPARE(frame.width, area.width());
    QCOMPARE(frame.height, area.height());
    QCOMPARE(std::size_t(frame.bytes_per_line) * std::size_t(frame.height), frame.pixels.size());
    QCOMPARE(grabber.screens(), std::vector<QRect> { QRect(0, 0, 1920, 1080) });
}

void TestWaylandScreencast::an_area_past_the_screen_is_refused()
{
    WaylandScreenGrabber grabber(_shared);
    const QString failure = grab_failure(grabber, QRect(1900, 1000, 40, 40));
    QVERIFY2(failure.contains(QLatin1String("reaches past the screen, which is 1920 x 1080 pixels")),
        qPrintable(failure));
}

void TestWaylandScreencast::a_change_of_the_screen_is_reported()
{
    WaylandChangeSource source(_shared);
    std::atomic<int> calls { 0 };
    const QRect watched(300, 200, 400, 300);
    QVERIFY(source.watch(watched, [&calls] { ++calls; }));
    QVERIFY(source.is_live());
    QVERIFY(source.failure().isEmpty());

    QVERIFY(_session.colour(QStringLiteral("#445566")));
    ChangeSource::Changes changes;
    QVERIFY(QTest::qWaitFor(
        [&] {
            changes.merge(source.take_changes());
            return changes.any;
        },
        5000));
    QVERIFY(calls > 0);
    QVERIFY(changes.first <= changes.last);
    // The whole output was drawn again: the whole area, in its own coordinates.
    QCOMPARE(changes.bounds, QRect(0, 0, 400, 300));

    // Once unwatched, nothing more is reported.
    source.unwatch();
    const int calls_before = calls;
    QVERIFY(_session.colour(QStringLiteral("#556677")));
    QTest::qWait(300);
    QVERIFY(!source.take_changes().any);
    QCOMPARE(int(calls), calls_before);
}

void TestWaylandScreencast::the_grant_is_kept_and_used_again()
{
    const QString token_file = _support.filePath(QStringLiteral("kept"));
    const int asked = _session.chooser_calls();
    _screencast(QStringLiteral("kept"))->stream();
    QCOMPARE(_session.chooser_calls(), asked + 1);
    QFile token(token_file);
    QVERIFY(token.open(QIODevice::ReadOnly));
    QVERIFY(!token.readAll().trimmed().isEmpty());

    // The next start, as a new run would: the same screen, and no question.
    const std::shared_ptr<WaylandScreencast> again = _screencast(QStringLiteral("kept"));
    {
        const QString failure = wait_for_first_frame(_session, *again);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QCOMPARE(_session.chooser_calls(), asked + 1);
    QCOMPARE(again->screens(), std::vector<QRect> { QRect(0, 0, 1920, 1080) });
}

void TestWaylandScreencast::a_refusal_is_a_clear_failure()
{
    QVERIFY(_session.refuse(true));
    const std::shared_ptr<WaylandScreencast> refused = _screencast(QStringLiteral("refused"));
    // One capture's grabber and change source.
    WaylandScreenGrabber grabber(refused);
    WaylandChangeSource source(refused);
    const QString failure = grab_failure(grabber, QRect(0, 0, 10, 10));
    QVERIFY(_session.refuse(false));
    QVERIFY2(failure.contains(QLatin1String("cancelled")) || failure.contains(QLatin1String("refused")),
        qPrintable(failure));
    // Nothing is granted, nothing is kept, and the user is not asked again
    // in this capture.
    QVERIFY(!QFile::exists(_support.filePath(QStringLiteral("refused"))));
    const int asked = _session.chooser_calls();
    QVERIFY(!source.watch(QRect(0, 0, 10, 10), [] {}));
    QCOMPARE(grab_failure(grabber, QRect(0, 0, 10, 10)), failure);
    QCOMPARE(_session.chooser_calls(), asked);

    // The next capture the user starts asks again, and may be granted.
    WaylandScreenGrabber next(refused);
    const QString granted = wait_for_first_frame(_session, *refused);
    QVERIFY2(granted.isEmpty(), qPrintable(granted));
    QVERIFY(grab_failure(next, QRect(0, 0, 10, 10)).isEmpty());
    QCOMPARE(_session.chooser_calls(), asked + 1);
    QVERIFY(QFile::exists(_support.filePath(QStringLiteral("refused"))));
}

void TestWaylandScreencast::a_stream_that_ends_is_a_failure()
{
    // The shared cast, last: the portal back end reuses a closing stream for
    // a new session of the same output until it has ended.
    WaylandScreenGrabber grabber(_shared);
    WaylandChangeSource source(_shared);
    std::atomic<int> calls { 0 };
    QVERIFY(source.watch(QRect(0, 0, 100, 100), [&calls] { ++calls; }));
    QVERIFY(grab_failure(grabber, QRect(0, 0, 100, 100)).isEmpty());

    close_session(_bus, _shared->session_handle());
    // The back end ends a stream at its next frame, which comes once
    // something is drawn.
    QVERIFY(_session.redraw());
    QVERIFY(QTest::qWaitFor([&] { return !source.is_live(); }, 5000));
    // The watcher is woken, rather than left waiting for a change.
    QVERIFY(calls > 0);
    QVERIFY2(source.failure().startsWith(QLatin1String("the screen cast ended: ")), qPrintable(source.failure()));
    const QString failure = grab_failure(grabber, QRect(0, 0, 100, 100));
    QVERIFY2(failure.startsWith(QLatin1String("the screen cast ended: ")), qPrintable(failure));
    QVERIFY(!source.watch(QRect(0, 0, 100, 100), [] {}));

    // The next capture the user starts shares the screen anew.
    WaylandScreenGrabber next(_shared);
    WaylandChangeSource next_source(_shared);
    const QString shared = wait_for_first_frame(_session, *_shared);
    QVERIFY2(shared.isEmpty(), qPrintable(shared));
    QVERIFY(grab_failure(next, QRect(0, 0, 100, 100)).isEmpty());
    QVERIFY(next_source.watch(QRect(0, 0, 100, 100), [] {}));
    QVERIFY(next_source.is_live());
}

void TestWaylandScreencast::an_ended_cast_goes_once_unused()
{
    const int before = cast_threads();
    const std::shared_ptr<WaylandScreencast> screencast = _screencast(QStringLiteral("ended"));
    // One capture: its grabber, and the change source of its loop.
    auto grabber = std::make_unique<WaylandScreenGrabber>(screencast);
    auto source = std::make_unique<WaylandChangeSource>(screencast);
    {
        const QString failure = wait_for_first_frame(_session, *screencast);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QVERIFY(source->watch(QRect(0, 0, 100, 100), [] {}));
    QCOMPARE(grab_failure(*grabber, QRect(0, 0, 100, 100)), QString());
    QCOMPARE(cast_threads(), before + 1);

    close_session(_bus, screencast->session_handle());
    QVERIFY(_session.redraw());
    QVERIFY(QTest::qWaitFor([&] { return !source->is_live(); }, 5000));

    // The next capture starts while the loop of the last still holds its
    // source, as after a restart.
    WaylandScreenGrabber next(screencast);
    {
        const QString failure = wait_for_first_frame(_session, *screencast);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    QCOMPARE(grab_failure(next, QRect(0, 0, 100, 100)), QString());
    QCOMPARE(cast_threads(), before + 2);

    // Once the last capture has let go, its cast goes, though the screen
    // cast that opened it lives on.
    source.reset();
    grabber.reset();
    QTRY_COMPARE_WITH_TIMEOUT(cast_threads(), before + 1, 2000);
}

QTEST_GUILESS_MAIN(TestWaylandScreencast)

#include "test_wayland_screencast.moc"
