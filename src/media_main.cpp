#include "cli/command_line.h"
#include "cli/export_command.h"
#include "cli/extract_command.h"
#include "cli/watch_command.h"
#include "platform/platform_factory.h"
#include "platform/support_folder.h"
#include "utils/engine_log.h"

#include <QCoreApplication>

#include <cstdio>

// The program of the commands that read recordings and text: extract,
// export, and watch when its run ends in an export. The command-line program
// starts it in its own place, so that FFmpeg and Tesseract load only for
// them.

namespace {

int watch_then_export(const CommandLineRequest& request)
{
    PlatformFactory::Capture capture = PlatformFactory::create_capture();
    WatchCommand command(request, SupportFolder::settings_file(), std::move(capture.create_screen_grabber),
        std::move(capture.create_change_source));
    command.set_after_run([&request](const QStringList& saved, const QString& ocr_language) {
        return ExportCommand(request, stderr, ocr_language)
            .export_after_run(saved, QStringLiteral("No screenshot was saved, so nothing was exported"));
    });
    return command.run();
}

} // namespace

int main(int argc, char* argv[])
{
    EngineLog::install_message_handler();

    const CommandLine::Parsed parsed = CommandLine::parse(argc, argv);
    const CommandLineRequest& request = parsed.request;
    const bool ours = parsed.action == CommandLine::Action::run
        && (request.command == CommandLineRequest::Command::extract
            || request.command == CommandLineRequest::Command::export_pictures
            || request.command == CommandLineRequest::Command::watch);
    if (!ours) {
        std::fprintf(stderr, "tarnwick-media runs the extract, export and watch commands that tarnwick hands it\n");
        return CommandLine::usage;
    }

    const QCoreApplication application(argc, argv);
    switch (request.command) {
    case CommandLineRequest::Command::extract:
        return ExtractCommand(request, SupportFolder::settings_file()).run();
    case CommandLineRequest::Command::export_pictures:
        return ExportCommand(request).run();
    default:
        return watch_then_export(request);
    }
}
