#pragma once

#include "cli/command_line_request.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

// The slides of a recording, from its file, with no window: the profile's
// rules, each that the command line gives over them, applied as fast as the
// recording decodes. Each saved file's path goes to standard output; progress
// goes to standard error when that is a terminal.
class ExtractCommand : public QObject
{
    Q_OBJECT

public:
    ExtractCommand(const CommandLineRequest& request, const QString& settings_file, std::FILE* out = stdout,
        std::FILE* err = stderr);

    // Reads the recording on a thread of its own while the event loop waits
    // for SIGINT or SIGTERM, which end the reading early with the slide on
    // the screen saved. Returns the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    int _fail(const QString& line);
    // Said on standard error, over the progress line if there is one.
    void _say(const QString& line);
    void _show_progress(double time);
    void _clear_progress();

    const CommandLineRequest _request;
    const QString _settings_file;
    std::FILE* const _out;
    std::FILE* const _err;
    std::atomic<bool> _stop { false };
    bool _progress = false;
    bool _progress_shown = false;
    std::optional<double> _duration;
    Clock::time_point _started;
    Clock::time_point _progress_time;
};
