/*
 * Saves the slides of one recording: the profile's rules and the command line's choices go into a
 * SlideExtraction, which runs on a second thread, and the saved paths then go to ExportCommand.
 * Meanwhile the calling thread sits in the event loop, where a signal sets _stop, the flag that
 * the extraction is given. The second thread ends that loop when it is done, and the join comes
 * before its failure, remark or saved paths are read.
 */
#include "cli/extract_command.h"

#include "cli/command_line.h"
#include "cli/export_command.h"
#include "cli/termination_signals.h"
#include "core/capture_request.h"
#include "core/slide_extraction.h"
#include "utils/capture_region.h"
#include "utils/number_format.h"
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <thread>

#include <malloc.h>
#include <unistd.h>

ExtractCommand::ExtractCommand(
    const CommandLineRequest& request, const QString& settings_file, std::FILE* out, std::FILE* err)
    : _request(request)
    , _settings_file(settings_file)
    , _out(out)
    , _err(err)
    , _progress(::isatty(::fileno(err)) == 1)
{
}

int ExtractCommand::_fail(const QString& line)
{
    _say(line);
    return CommandLine::failure;
}

void ExtractCommand::_say(const QString& line)
{
    _clear_progress();
    std::fprintf(_err, "%s\n", qUtf8Printable(line));
    std::fflush(_err);
}

// Redraws at most four times a second. The first call draws at once, and so does the first one
// after a message has cleared the line, since the wait applies only while a line is shown.
void ExtractCommand::_show_progress(double time)
{
    const Clock::time_point now = Clock::now();
    // A terminal redrawn for every frame would cost more than the decoding.
    if (_progress_shown && now - _progress_time < std::chrono::milliseconds(250))
        return;
    _progress_time = now;
    // The last argument is the reading speed: 60 seconds of recording read in 2 seconds gives 30.
    // With no time elapsed it is 0, which avoids a division by zero.
    const double elapsed = std::chrono::duration<double>(now - _started).count();
    const QString line = SlideExtraction::progress_text(time, _duration, elapsed > 0.0 ? time / elapsed : 0.0);
    std::fprintf(_err, "\r\033[K%s", qUtf8Printable(line));
    std::fflush(_err);
    _progress_shown = true;
}

void ExtractCommand::_clear_progress()
{
    if (!_progress_shown)
        return;
    std::fputs("\r\033[K", _err);
    _progress_shown = false;
}

int ExtractCommand::run()
{
    const SettingsManager store(_settings_file, SettingsManager::Access::read_only);
    // Only a name that was typed is looked up; with none, the store's current profile is used.
    if (!_request.profile.isEmpty() && !store.get_profiles().contains(_request.profile.toStdString()))
        return _fail(QStringLiteral("No profile is named %1").arg(_request.profile));
    const CaptureRequest profile = CaptureRequest::from_form(ProfileForm::from_profile(
        _request.profile.isEmpty() ? store.get_profile() : store.get_profile(_request.profile)));

    // The command line checked the texts before: they read as they should.
    SlideExtraction::Choices choices;
    // A choice is set only where the command line gave a text. The others keep the state that
    // Choices starts with, and the profile is passed beside them.
    if (!_request.folder.isEmpty())
        choices.folder = _request.folder;
    if (!_request.sensitivity.isEmpty())
        choices.sensitivity = _request.sensitivity.toInt();
    if (!_request.wait.isEmpty())
        choices.wait = NumberFormat::parse(_request.wait);
    choices.skip_repeats = _request.skip_repeats;
    if (!_request.screenshot_area.isEmpty())
        choices.area = CaptureRegion::from_area_text(_request.screenshot_area)->to_rect();
    for (const QString& text : _request.ignore_areas)
        choices.ignore_areas.push_back(CaptureRegion::from_area_text(text)->to_rect());
    choices.ignore_moving = _request.ignore_moving;

    // The run allocates and frees pictures of one size for the whole
    // recording: freed ones are kept for the next rather than handed back to
    // the system, whose fresh pages cost more than the copy into them. The
    // process ends with the run.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    // Both values are bytes: 256 << 20 is 256 MiB and 1024 << 20 is 1 GiB, which still fits in an
    // int. They hold for the whole process, so they are set before the extraction is made.
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);

    // An optional lets the object be built inside the try block and still live after it, for the
    // callbacks, the thread and the export.
    std::optional<SlideExtraction> extraction;
    try {
        extraction.emplace(_request.recording, profile, choices);
    } catch (const std::runtime_error& error) {
        return _fail(QString::fromUtf8(error.what()));
    }
    // The progress line goes first, as both streams may be the same terminal. The flush gives a
    // script each path as soon as it is reported.
    extraction->on_saved = [this](const QString& path) {
        _clear_progress();
        std::fprintf(_out, "%s\n", qUtf8Printable(path));
        std::fflush(_out);
    };
    extraction->on_repeat = [this](const QString& earlier, double time) {
        _say(QStringLiteral("Skipped repeat of %1 at %2").arg(earlier, SlideExtraction::clock_text(time)));
    };
    // _show_progress reads the duration and the start time, so both are set before the reading
    // thread starts.
    _duration = extraction->duration();
    _started = Clock::now();
    if (_progress)
        extraction->on_frame = [this](double time) { _show_progress(time); };

    std::optional<QString> failure;
    {
        // The export after the run listens to the signals itself.
        TerminationSignals termination;
        connect(&termination, &TerminationSignals::received, this, [this] { _stop = true; });
        std::thread reading([this, &extraction, &failure] {
            try {
                extraction->run(_stop);
            } catch (const std::runtime_error& error) {
                failure = QString::fromUtf8(error.what());
            }
            // The exit is queued to this thread, so it also ends a loop that has not started yet
            // when the reading is already over.
            QMetaObject::invokeMethod(
                this, [] { QCoreApplication::exit(); }, Qt::QueuedConnection);
        });
        QCoreApplication::exec();
        reading.join();
    }

    _clear_progress();
    // A failed reading ends here without an export; the paths already printed stay printed.
    if (failure)
        return _fail(*failure);
    if (const std::optional<QString> remark = extraction->remark())
        _say(*remark);
    // The reading's TerminationSignals is gone by now; were it still alive, the one made for the
    // export would throw. A run stopped by a signal also comes this way, so the slides it saved
    // are still exported.
    return ExportCommand(_request, _err, profile.ocr_language)
        .export_after_run(extraction->saved(), QStringLiteral("No slide was saved, so nothing was exported"));
}
