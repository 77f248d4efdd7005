/*
 * Turns a list of picture files into a PDF, notes or both on a second thread, while the calling
 * thread runs the event loop so that a signal can cancel the work. The list comes from the folders
 * and files of the request, or from a run that has just saved its pictures, and both ways meet in
 * export_pictures. The second thread ends the loop when it is done, and its outcome is read only
 * after the join. A QCoreApplication must exist by then.
 */
#include "cli/export_command.h"

#include "cli/command_line.h"
#include "cli/termination_signals.h"
#include "core/page_export.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

// A language in the request wins: "deu" over a profile's "eng" stays "deu", while an empty one
// becomes "eng". With both empty it stays empty.
CommandLineRequest with_language(CommandLineRequest request, const QString& profile_language)
{
    if (request.language.isEmpty())
        request.language = profile_language;
    return request;
}

} // namespace

ExportCommand::ExportCommand(const CommandLineRequest& request, std::FILE* err, const QString& profile_language)
    : _request(with_language(request, profile_language))
    , _err(err)
    , _progress(::isatty(::fileno(err)) == 1)
{
}

int ExportCommand::export_after_run(const QStringList& saved, const QString& none_saved)
{
    if (!_request.exports())
        return CommandLine::success;
    // Standard output holds the pictures alone, for scripts to read.
    if (saved.isEmpty()) {
        _say(none_saved);
        return CommandLine::success;
    }
    return export_pictures(saved);
}

int ExportCommand::_fail(const QString& line)
{
    _say(line);
    return CommandLine::failure;
}

void ExportCommand::_say(const QString& line)
{
    // Without this the message would be appended to the progress line, which has no line end of
    // its own.
    _clear_progress();
    std::fprintf(_err, "%s\n", qUtf8Printable(line));
    std::fflush(_err);
}

void ExportCommand::_show_progress(int done, int total)
{
    // The carriage return and the erase sequence redraw one terminal line in place.
    std::fprintf(_err, "\r\033[KReading the text: %d of %d pages", done, total);
    std::fflush(_err);
    _progress_shown = true;
}

void ExportCommand::_clear_progress()
{
    if (!_progress_shown)
        return;
    std::fputs("\r\033[K", _err);
    _progress_shown = false;
}

int ExportCommand::run()
{
    QStringList pictures;
    for (const QString& given : _request.pictures) {
        const QFileInfo info(given);
        if (info.isDir()) {
            const QDir folder(given);
            const QStringList names = folder.entryList(
                { QStringLiteral("*.png"), QStringLiteral("*.PNG") }, QDir::Files | QDir::Readable, QDir::Name);
            // One folder without pictures, or one missing path, ends the command before anything
            // is exported, even when the other arguments are good.
            if (names.isEmpty())
                return _fail(QStringLiteral("%1 holds no PNG pictures").arg(given));
            // entryList gives bare names, so each is joined to its folder. Subfolders are not
            // entered.
            for (const QString& name : names)
                pictures.append(folder.filePath(name));
        } else if (info.exists()) {
            pictures.append(given);
        } else {
            return _fail(QStringLiteral("%1 does not exist").arg(given));
        }
    }
    return export_pictures(pictures);
}

int ExportCommand::export_pictures(const QStringList& pictures)
{
    PageExport::Options options;
    options.pdf = _request.pdf;
    options.searchable = _request.searchable;
    options.notes = _request.notes;
    options.language = _request.language;
    PageExport exporter(pictures, options);
    if (_progress) {
        // From the threads that read; the terminal takes the lines in turn,
        // as the export calls this with its pages in order.
        exporter.on_progress = [this](int done, int total) {
            // The last page draws nothing: of 3 pages, the line stops at "2 of 3".
            if (done < total)
                _show_progress(done, total);
        };
    }

    // The second thread writes these two and this thread reads them after the join, so they need
    // no lock.
    std::optional<PageExport::Result> result;
    std::optional<QString> failure;
    TerminationSignals termination;
    connect(&termination, &TerminationSignals::received, this, [this] { _cancel = true; });
    std::thread writing([this, &exporter, &result, &failure] {
        try {
            result = exporter.run(_cancel);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // Queued, so that the exit runs inside this thread's loop. Should the export finish before
        // exec() starts, the call waits for the loop; a direct exit() would be lost and exec()
        // would never return.
        QMetaObject::invokeMethod(
            this, [] { QCoreApplication::exit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    writing.join();
    _clear_progress();

    // After an exception result is empty, so failure has to be checked before result is
    // dereferenced.
    if (failure)
        return _fail(QStringLiteral("Cannot export: %1").arg(*failure));
    if (!result->remark.isEmpty())
        _say(result->remark);
    if (result->cancelled)
        return _fail(QStringLiteral("Export cancelled: no file was written"));
    if (!_request.pdf.isEmpty())
        _say(QStringLiteral("Wrote %1 %2 to %3")
                 .arg(result->pages)
                 .arg(result->pages == 1 ? QStringLiteral("page") : QStringLiteral("pages"), _request.pdf));
    if (!_request.notes.isEmpty())
        _say(QStringLiteral("Wrote the notes to %1").arg(_request.notes));
    return CommandLine::success;
}
