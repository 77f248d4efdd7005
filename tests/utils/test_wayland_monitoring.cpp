#include "platform/wayland/wayland_change_source.h"
#include "platform/wayland/wayland_screen_grabber.h"
#include "platform/wayland/wayland_screencast.h"
#include "support/engine_log_recorder.h"
#include "support/first_frame.h"
#include "support/wayland_session.h"
#include "utils/screen_capture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

const WaylandScreencast::Timing quick { std::chrono::seconds(20), std::chrono::seconds(3) };

} // namespace

// Automatic capture through the engine on a real headless compositor, with
// the screen cast's grabber and change source as a Wayland desktop gives them.
class TestWaylandMonitoring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void one_file_for_each_change_and_none_while_still();
    void a_stream_that_ends_stops_capture_with_its_reason();

private:
    // Starts the loop on a thread of its own and waits until it holds its
    // reference frame.
    void _start_loop();
    QStringList _files() const;
    static QColor _colour_of(const QString& path);

    WaylandSession _session;
    // A connection that delivers the portal's answers while a test waits.
    QDBusConnection _bus { QStringLiteral("tarnwick-test") };
    QTemporaryDir _support;
    std::unique_ptr<QTemporaryDir> _folder;
    std::shared_ptr<WaylandScreencast> _screencast;
    std::shared_ptr<ScreenCapture> _capture;
    std::unique_ptr<EngineLogRecorder> _log;
    std::thread _loop;
    std::atomic<bool> _loop_ended { false };
    std::optional<QString> _loop_failure;
};

void TestWaylandMonitoring::initTestCase()
{
    const QString missing = WaylandSession::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No headless Wayland desktop on this machine: %1").arg(missing)));
    QString error;
    QVERIFY2(_session.start(QStringLiteral("#202020"), &error), qPrintable(error));
    _bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tarnwick-test"));
}

void TestWaylandMonitoring::cleanupTestCase()
{
    _session.stop();
}

void TestWaylandMonitoring::init()
{
    _screencast = std::make_shared<WaylandScreencast>(
        _bus, _support.filePath(QStringLiteral("token")), quick);
    {
        const QString failure = wait_for_first_frame(_session, *_screencast);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    _folder = std::make_unique<QTemporaryDir>();
    _capture = std::make_shared<ScreenCapture>(_folder->path(), 50.0,
        std::make_unique<WaylandScreenGrabber>(_screencast), std::make_unique<WaylandChangeSource>(_screencast));
    _capture->set_monitor_area(QStringLiteral("300,200,900,600"));
    _capture->set_screenshot_area(QStringLiteral("100,100,740,580"));
    _log = std::make_unique<EngineLogRecorder>(true);
    _loop_ended = false;
    _loop_failure.reset();
}

void TestWaylandMonitoring::cleanup()
{
    if (_capture)
        _capture->stop_monitoring();
    if (_loop.joinable())
        _loop.join();
    _capture.reset();
    _screencast.reset();
    _log.reset();
}

void TestWaylandMonitoring::_start_loop()
{
    const std::shared_ptr<MonitorRun> run = _capture->begin_run();
    _loop = std::thread([this, run] {
        _loop_failure = _capture->run_monitoring(run, 0.0);
        _loop_ended = true;
    });
    QVERIFY(_log->wait_for(QStringLiteral("Initial capture stored")));
}

QStringList TestWaylandMonitoring::_files() const
{
    return QDir(_folder->path()).entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
}

QColor TestWaylandMonitoring::_colour_of(const QString& path)
{
    const QImage image(path);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

void TestWaylandMonitoring::one_file_for_each_change_and_none_while_still()
{
    _start_loop();
    const QStringList colours { QStringLiteral("#cc3333"), QStringLiteral("#33cc33"), QStringLiteral("#3333cc") };
    for (int index = 0; index < colours.size(); ++index) {
        QVERIFY(_session.colour(colours[index]));
        QVERIFY2(QTest::qWaitFor([&] { return _files().size() > index; }, 5000),
            qPrintable(colours[index] + QStringLiteral(" never saved; the engine said:\n")
                + _log->lines().join(QLatin1Char('\n'))));
        const QStringList files = _files();
        QCOMPARE(files.size(), index + 1);
        // Files of one second are told apart by a suffix, which sorts after the plain name.
        QCOMPARE(_colour_of(QDir(_folder->path()).filePath(files.last())).name(), colours[index]);
    }
    // A still screen sends no frames, and gives no file.
    QTest::qWait(1000);
    QCOMPARE(_files().size(), colours.size());
    QVERIFY(!_loop_ended);
}

void TestWaylandMonitoring::a_stream_that_ends_stops_capture_with_its_reason()
{
    _start_loop();
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
        _screencast->session_handle(), QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close"));
    _bus.call(call);
    // The portal's back end ends a stream at its next frame, which comes once
    // something is drawn: the same picture, so that no file is owed.
    QVERIFY(_session.redraw());
    QVERIFY(QTest::qWaitFor([&] { return bool(_loop_ended); }, 5000));
    _loop.join();
    QVERIFY(_loop_failure);
    QVERIFY2(_loop_failure->startsWith(QLatin1String("the screen cast ended: ")), qPrintable(*_loop_failure));
    QVERIFY(_files().isEmpty());
}

QTEST_GUILESS_MAIN(TestWaylandMonitoring)

#include "test_wayland_monitoring.moc"
