#include "core/engine_slot.h"
#include "platform/compositor_detector.h"
#include "platform/platform_factory.h"
#include "platform/platform_services.h"
#include "support/compositor_process.h"
#include "support/x_clients.h"
#include "support/x_server_process.h"
#include "utils/screen_capture.h"
#include "utils/screenshot_failure.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString shot_area = QStringLiteral("10,10,74,58");
const QRect watched(10, 10, 64, 48);

// Takes every client slot the X server has left, as the programs of a busy
// desktop do, with connections that never finish their greeting: the server
// counts them as clients all the same until, a minute later, it gives up on them.
class ServerFiller
{
public:
    explicit ServerFiller(XServerProcess& server)
        : _server(server)
    {
    }
    ~ServerFiller()
    {
        for (const int socket : _sockets)
            close(socket);
    }
    ServerFiller(const ServerFiller&) = delete;
    ServerFiller& operator=(const ServerFiller&) = delete;

    // False when the server still takes a client of the ordinary kind.
    bool fill(int max_clients)
    {
        const QByteArray path = "/tmp/.X11-unix/X" + _server.display_name().mid(1);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        // A few more than the server takes: it closes the ones past its limit.
        for (int i = 0; i < max_clients + 4; ++i) {
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (socket < 0)
                return false;
            _sockets.push_back(socket);
            if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return false;
        }
        return !_server.run(QStringLiteral("xdpyinfo"), {});
    }

private:
    XServerProcess& _server;
    std::vector<int> _sockets;
};

QString failure_of(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// A screenshot through a new engine, as a single shot or a step of the
// sensitivity slider makes one; returns why it failed, or nothing.
QString take_screenshot(const std::shared_ptr<ScreenCapture>& engine)
{
    engine->set_screenshot_area(shot_area);
    ScreenshotFailure failure;
    return engine->capture_screenshot(&failure) ? QString() : failure.reason;
}

} // namespace

// The X connections a capturing process opens, counted by the X server of
// the test's own: the engines that each step of the sensitivity slider makes,
// the private engines of single shots and the change sources of their loops
// share the connections of the first, for the life of the process.
class TestX11Connections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void engines_open_no_connection_of_their_own();
    void a_full_server_still_serves_every_engine();

private:
    static constexpr int max_clients = 64;
    XServerProcess _server;
    QByteArray _own_display;
};

void TestX11Connections::initTestCase()
{
    QVERIFY(_server.start({ QStringLiteral("-maxclients"), QString::number(max_clients), QStringLiteral("-noreset") }));
    _own_display = qgetenv("DISPLAY");
    qputenv("DISPLAY", _server.display_name());
    qputenv("TARNWICK_PLATFORM", "x11");
    QCOMPARE(x_client_count(_server.display_name()), 0);
}

void TestX11Connections::cleanupTestCase()
{
    qputenv("DISPLAY", _own_display);
}

void TestX11Connections::engines_open_no_connection_of_their_own()
{
    QTemporaryDir folder;
    PlatformServices services = PlatformFactory::create_services();
    EngineSlot slot(services.create_screen_grabber, services.create_change_source);
    // Held, as a loop holds its engine a while after the restart that
    // replaced it, and as a slow single shot holds its own.
    std::vector<std::shared_ptr<ScreenCapture>> engines;
    std::vector<std::unique_ptr<ChangeSource>> sources;
    int after_first = 0;
    for (int step = 0; step < 10; ++step) {
        engines.push_back(slot.create_engine(folder.path(), 50.0 + step));
        QCOMPARE(take_screenshot(engines.back()), QString());
        sources.push_back(services.create_change_source());
        QVERIFY2(sources.back()->watch(watched, [] {}), qPrintable(sources.back()->failure()));
        engines.push_back(slot.create_private_engine(folder.path()));
        QCOMPARE(take_screenshot(engines.back()), QString());
        QVERIFY(!slot.screens().empty());
        if (step == 0)
            after_first = x_client_count(_server.display_name());
    }
    QVERIFY(after_first > 0);
    QCOMPARE(x_client_count(_server.display_name()), after_first);
}

void TestX11Connections::a_full_server_still_serves_every_engine()
{
    QTemporaryDir folder;
    CompositorProcess compositor;
    const bool composited = CompositorProcess::available();
    if (composited)
        QVERIFY(compositor.start());
    PlatformServices services = PlatformFactory::create_services();
    EngineSlot slot(services.create_screen_grabber, services.create_change_source);
    // The run's first engine, its loop watching, before the desktop gets busy.
    std::shared_ptr<ScreenCapture> engine = slot.create_engine(folder.path(), 50.0);
    QCOMPARE(take_screenshot(engine), QString());
    std::unique_ptr<ChangeSource> source = services.create_change_source();
    QVERIFY(source->watch(watched, [] {}));
    QCOMPARE(services.compositor_detector->is_compositing(), composited);

    ServerFiller filler(_server);
    QVERIFY2(filler.fill(max_clients), "the X server still takes clients");

    QStringList failures;
    for (int shot = 0; shot < 100; ++shot) {
        QString failure;
        const QString made = failure_of([&] { failure = take_screenshot(slot.create_private_engine(folder.path())); });
        if (!made.isEmpty() || !failure.isEmpty())
            failures.append(made.isEmpty() ? failure : made);
    }
    QVERIFY2(failures.isEmpty(),
        qPrintable(QStringLiteral("%1 of 100 single shots failed, the first with: %2")
                       .arg(failures.size())
                       .arg(failures.value(0))));

    // Steps of the slider: each a new engine whose loop grabs and watches.
    for (int step = 1; step <= 10; ++step) {
        QString failure;
        const QString made = failure_of([&] {
            engine = slot.create_engine(folder.path(), 50.0 + step);
            failure = take_screenshot(engine);
        });
        QCOMPARE(made, QString());
        QCOMPARE(failure, QString());
        source = services.create_change_source();
        QVERIFY2(source->watch(watched, [] {}), qPrintable(source->failure()));
    }
    QVERIFY(!slot.screens().empty());
    QCOMPARE(services.compositor_detector->is_compositing(), composited);
}

QTEST_GUILESS_MAIN(TestX11Connections)
#include "test_x11_connections.moc"
