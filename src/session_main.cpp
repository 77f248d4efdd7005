#include "bus/bus_client.h"
#include "cli/command_line.h"
#include "cli/shot_command.h"
#include "cli/watch_command.h"
#include "platform/platform_factory.h"
#include "platform/support_folder.h"
#include "utils/engine_log.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>

// The program of the commands that may need the desktop session's bus: a
// single shot, which the running window takes when there is one; a shot on
// a Wayland desktop, or wherever the portal decides the desktop; and watch.
// The command-line program starts it in its own place, so that its own shots
// on X11 load none of the bus's or Wayland's libraries.

namespace {

int fail(const QString& line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    return CommandLine::failure;
}

int single_shot(const CommandLineRequest& request)
{
    if (!BusClient::window_running())
        return ShotCommand::run(request, SupportFolder::settings_file());
    // The window takes and counts the shot; a named profile lends its area
    // and folder without changing the window's.
    QString error;
    const std::optional<QVariant> path = request.profile.isEmpty()
        ? BusClient::call(QStringLiteral("SingleShot"), error)
        : BusClient::call(QStringLiteral("SingleShotFromProfile"), error, { request.profile });
    if (!path)
        return fail(error);
    std::printf("%s\n", qUtf8Printable(path->toString()));
    return CommandLine::success;
}

int watch(const CommandLineRequest& request)
{
    PlatformFactory::Capture capture = PlatformFactory::create_capture();
    WatchCommand command(request, SupportFolder::settings_file(), std::move(capture.create_screen_grabber),
        std::move(capture.create_change_source));
    return command.run();
}

} // namespace

int main(int argc, char* argv[])
{
    EngineLog::install_message_handler();

    const CommandLine::Parsed parsed = CommandLine::parse(argc, argv);
    const CommandLineRequest& request = parsed.request;
    const bool ours = parsed.action == CommandLine::Action::run
        && (request.command == CommandLineRequest::Command::shot
            || request.command == CommandLineRequest::Command::single_shot
            || (request.command == CommandLineRequest::Command::watch && !request.exports()));
    if (!ours) {
        std::fprintf(stderr, "tarnwick-session runs the shot, single-shot and watch commands that tarnwick hands it\n");
        return CommandLine::usage;
    }

    // The session bus, for the window and for a Wayland desktop's screen
    // cast, needs an application object.
    const QCoreApplication application(argc, argv);
    switch (request.command) {
    case CommandLineRequest::Command::shot:
        return ShotCommand::run(request, SupportFolder::settings_file());
    case CommandLineRequest::Command::single_shot:
        return single_shot(request);
    default:
        return watch(request);
    }
}
