#include "cli/command_line.h"
#include "cli/shot_command.h"
#include "platform/platform_factory.h"
#include "platform/support_folder.h"
#include "utils/engine_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

int fail(const QString& line)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(line));
    return CommandLine::failure;
}

// The window, the commands that read recordings and text, and those that
// need the desktop session's bus live in programs of their own beside this
// one, so that a screenshot on X11 starts with none of their libraries: the
// GUI's, FFmpeg's, Tesseract's, the bus's or Wayland's. The program takes this
// process's place, keeping its id, its arguments and its name.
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
    case CommandLineRequest::Command::shot:
        // Where a Wayland display is set, the portal on the session bus
        // decides the desktop.
        if (PlatformFactory::known_without_bus()
            && PlatformFactory::running_desktop() != PlatformFactory::Desktop::wayland)
            return ShotCommand::run(request, SupportFolder::settings_file());
        return hand_to(QStringLiteral("tarnwick-session"), argv);
    case CommandLineRequest::Command::single_shot:
        return hand_to(QStringLiteral("tarnwick-session"), argv);
    case CommandLineRequest::Command::watch:
        if (request.exports())
            return hand_to(QStringLiteral("tarnwick-media"), argv);
        return hand_to(QStringLiteral("tarnwick-session"), argv);
    case CommandLineRequest::Command::extract:
    case CommandLineRequest::Command::export_pictures:
        return hand_to(QStringLiteral("tarnwick-media"), argv);
    case CommandLineRequest::Command::window:
        break;
    }
    return hand_to(QStringLiteral("tarnwick-window"), argv);
}
