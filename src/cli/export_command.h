#pragma once

#include "cli/command_line_request.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>

// Saved screenshots written as one PDF, searchable or not, and as Markdown
// notes, with no window: the export command, and the end of a watch or an
// extract run that asks for them. Progress goes to standard error when that
// is a terminal; SIGINT or SIGTERM cancels, leaving no file.
class ExportCommand : public QObject
{
    Q_OBJECT

public:
    // profile_language is the profile's choice of the text's language, which
    // the request's --lang goes before.
    explicit ExportCommand(
        const CommandLineRequest& request, std::FILE* err = stderr, const QString& profile_language = QString());

    // The export command: the request's folders (their PNG pictures, in the
    // order of their names) and files. Returns the exit status.
    int run();
    // Exports pictures as the request asks; returns the exit status.
    int export_pictures(const QStringList& pictures);
    // The end of a run that saved pictures: exports them when the request
    // asks for it, or says with none_saved that there was nothing to export.
    // Returns the exit status.
    int export_after_run(const QStringList& saved, const QString& none_saved);

private:
    using Clock = std::chrono::steady_clock;

    int _fail(const QString& line);
    void _say(const QString& line);
    void _show_progress(int done, int total);
    void _clear_progress();

    const CommandLineRequest _request;
    std::FILE* const _err;
    std::atomic<bool> _cancel { false };
    bool _progress = false;
    bool _progress_shown = false;
};
