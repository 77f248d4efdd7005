#include "bus/bus_client.h"
#include "bus/bus_service.h"
#include "cli/command_line.h"
#include "core/application_core.h"
#include "platform/platform_factory.h"
#include "platform/support_folder.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"
#include "utils/engine_log.h"
#include "utils/settings_manager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

// The window's program, started by the command-line program in its own
// place: the GUI libraries load only when a window is wanted.

namespace {

int fail(const QString& line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    return CommandLine::failure;
}

// Calls the running window's method stop unless its property reads idle;
// false, with the reason in error, when either call fails.
bool stop_unless(const QString& property, const QVariant& idle, const QString& stop, QString& error)
{
    const std::optional<QVariant> shown = BusClient::property(property, error);
    return shown && (*shown == idle || BusClient::call(stop, error).has_value());
}

// A window already runs on this desktop: it is brought to the front, and
// does what was asked of this one, or says why not.
int hand_over(const CommandLineRequest& request)
{
    QString error;
    if (!BusClient::call(QStringLiteral("ShowWindow"), error))
        return fail(QStringLiteral("Tarnwick is already running, and does not answer: %1").arg(error));
    if (!request.profile.isEmpty()) {
        // The window's own list decides, before anything stops, so that a
        // refusal leaves all as it was.
        const std::optional<QVariant> names = BusClient::property(QStringLiteral("Profiles"), error);
        if (!names)
            return fail(error);
        if (!names->toStringList().contains(request.profile))
            return fail(QStringLiteral("No profile is named %1").arg(request.profile));
        // What runs is ended first: the start that follows, refused while
        // it runs, then starts afresh with the named profile.
        if (request.start
            && !stop_unless(QStringLiteral("State"), QStringLiteral("idle"), QStringLiteral("Stop"), error))
            return fail(error);
        if (request.start_intermittent
            && !stop_unless(QStringLiteral("IntermittentRunning"), false, QStringLiteral("StopIntermittent"), error))
            return fail(error);
        if (!BusClient::call(QStringLiteral("LoadProfile"), error, { request.profile }))
            return fail(error);
    }
    if (request.start && !BusClient::call(QStringLiteral("Start"), error))
        return fail(error);
    if (request.start_intermittent && !BusClient::call(QStringLiteral("StartIntermittent"), error))
        return fail(error);
    return CommandLine::success;
}

int open_window(int argc, char* argv[], const CommandLineRequest& request)
{
    std::unique_ptr<SettingsManager> settings_manager;
    try {
        const QString support_folder = SupportFolder::path();
        if (!QDir().mkpath(support_folder))
            throw std::runtime_error("could not create folder " + support_folder.toStdString());
        settings_manager = std::make_unique<SettingsManager>(SupportFolder::settings_file());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    if (!request.profile.isEmpty() && !settings_manager->get_profiles().contains(request.profile.toStdString()))
        return fail(QStringLiteral("No profile is named %1").arg(request.profile));

    QApplication application(argc, argv);
    // Wayland desktops match the window to data/org.tarnwick.Tarnwick.desktop
    // by this name (X11 ones by its StartupWMClass); the icon goes into
    // _NET_WM_ICON for those that take the window's own.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarnwick.Tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tarnwick.svg")));

    // The service's name is the lock that keeps to one window. Without a
    // session bus there is no lock, and no one to hand over to.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && !bus.registerService(BusService::service_name))
        return hand_over(request);

    ApplicationCore core(*settings_manager, PlatformFactory::create_services());
    int status = 0;
    {
        MainWindow main_window(core);
        if (!request.profile.isEmpty())
            main_window.select_profile(request.profile);
        BusService service(core, main_window);
        QObject::connect(&service, &BusService::show_window_requested, &main_window, &MainWindow::bring_to_front);
        if (bus.isConnected() && !service.export_on(bus))
            core.event_log().log(QStringLiteral("Warning: the controls could not be offered on the session bus"));
        TrayIcon tray(core, main_window);
        main_window.show();
        // As if the buttons were pressed once the window is up, so that a
        // box about a field has a window to stand on.
        if (request.start)
            QTimer::singleShot(0, &main_window, &MainWindow::start_capture);
        if (request.start_intermittent)
            QTimer::singleShot(0, &main_window, &MainWindow::start_intermittent);
        status = application.exec();
    }
    return core.leave(status);
}

} // namespace

int main(int argc, char* argv[])
{
    EngineLog::install_message_handler();

    const CommandLine::Parsed parsed = CommandLine::parse(argc, argv);
    if (parsed.action != CommandLine::Action::run || parsed.request.command != CommandLineRequest::Command::window) {
        std::fprintf(stderr, "tarnwick: this program opens the window only; run tarnwick\n");
        return CommandLine::usage;
    }
    return open_window(argc, argv, parsed.request);
}
