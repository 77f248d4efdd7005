#include "bus/bus_client.h"
#include "cli/command_line.h"
#include "cli/shot_command.h"
#include "cli/watch_command.h"
#include "platform/platform_factory.h"
#include "platform/support_folder.h"
#include "utils/engine_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

int fail(const QString& line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    return CommandLine::failure;
}

int single_shot(int argc, char* argv[], const CommandLineRequest& request)
{
    const QCoreApplication application(argc, argv);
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

int watch(int argc, char* argv[], const CommandLineRequest& request)
{
    const QCoreApplication application(argc, argv);
    PlatformFactory::Capture capture = PlatformFactory::create_capture();
    WatchCommand command(request, SupportFolder::settings_file(), std::move(capture.create_screen_grabber),
        std::move(capture.create_change_source));
    return command.run();
}

// The window and the commands that read recordings and text live in
// programs of their own beside this one, so that a screenshot starts without
// the GUI libraries, FFmpeg or Tesseract. The program takes this process's
// place, keeping its id, its arguments and its name.
int hand_to(const QString& program, char* argv[])
{
    const QDir here = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    const QStringList places { here.filePath(program),
        here.filePath(QStringLiteral("../libexec/tarnwick/") + program) };
    for (const QString& place : places) {
        if (!QFileInfo(place).isExecutable())
            continue;
        ::execv(QFile::encodeName(place).constData(), argv);
        return fail(QStringLiteral("Cannot start %1 (%2): %3")
                        .arg(program, place, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return fail(QStringLiteral("Cannot start %1: it is not installed beside %2").arg(program, here.path()));
}

} // namespace

int main(int argc, char* argv[])
{
    EngineLog::install_message_handler();

    const CommandLine::Parsed parsed = CommandLine::parse(argc, argv);
    switch (parsed.action) {
    case CommandLine::Action::help:
    case CommandLine::Action::version:
        std::fputs(qUtf8Printable(parsed.text), stdout);
        return CommandLine::success;
    case CommandLine::Action::usage_error:
        std::fprintf(stderr, "tarnwick: %s (tarnwick --help shows the usage)\n", qUtf8Printable(parsed.text));
        return CommandLine::usage;
    case CommandLine::Action::run:
        break;
    }

    const CommandLineRequest& request = parsed.request;
    switch (request.command) {
    case CommandLineRequest::Command::shot: {
        // A Wayland desktop shares its screen over the session bus, which
        // needs an application object; X11 needs none, and a shot starts
        // sooner without.
        std::optional<QCoreApplication> application;
        if (PlatformFactory::running_desktop() == PlatformFactory::Desktop::wayland)
            application.emplace(argc, argv);
        return ShotCommand::run(request, SupportFolder::settings_file());
    }
    case CommandLineRequest::Command::single_shot:
        return single_shot(argc, argv, request);
    case CommandLineRequest::Command::watch:
        if (request.exports())
            return hand_to(QStringLiteral("tarnwick-media"), argv);
        return watch(argc, argv, request);
    case CommandLineRequest::Command::extract:
    case CommandLineRequest::Command::export_pictures:
        return hand_to(QStringLiteral("tarnwick-media"), argv);
    case CommandLineRequest::Command::window:
        break;
    }
    return hand_to(QStringLiteral("tarnwick-window"), argv);
}
