#pragma once

#include "cli/command_line_request.h"
#include "core/capture_controller.h"
#include "core/engine_slot.h"
#include "core/event_log.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

// Automatic capture with no window, for scripts, ssh sessions and remote
// desktops: the window's controller, fed from the command line and the
// profile. Each saved file's path goes to standard output as it is saved;
// the event log goes to standard error. The run's files can then be exported
// as a PDF and notes.
class WatchCommand : public QObject
{
    Q_OBJECT

public:
    // What follows the run: given the files it saved and the profile's
    // language of their text, returns the exit status. The export is its own
    // program's, so that a run without one loads no library it needs.
    using AfterRun = std::function<int(const QStringList& saved, const QString& ocr_language)>;

    WatchCommand(const CommandLineRequest& request, const QString& settings_file, ScreenGrabberFactory create_grabber,
        ChangeSourceFactory create_change_source, std::FILE* out = stdout, std::FILE* err = stderr);

    // Starts capture and runs the event loop until capture ends: by itself,
    // on a failure, or at SIGINT or SIGTERM after the file being written.
    // Returns the exit status; when a monitoring loop does not stop in time,
    // ends the process on the spot with status 1 instead.
    int run();
    // Replaces the step after the run, which by default does nothing.
    void set_after_run(AfterRun after_run);

private:
    // The request's texts over the profile's.
    std::optional<CaptureRequest> _capture_request();
    void _fail(const QString& line);
    void _finish(int status);
    [[noreturn]] void _leave_without_loop();

    const CommandLineRequest _request;
    const QString _settings_file;
    std::FILE* const _out;
    std::FILE* const _err;
    EventLog _event_log;
    EngineSlot _engine_slot;
    CaptureController _capture;
    std::optional<int> _status;
    // The files saved in this run, for the step that follows it.
    QStringList _saved;
    AfterRun _after_run;
};
