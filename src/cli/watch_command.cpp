#include "cli/watch_command.h"

#include "cli/command_line.h"
#include "cli/termination_signals.h"
#include "core/area_check.h"
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QCoreApplication>

#include <cstdlib>

WatchCommand::WatchCommand(const CommandLineRequest& request, const QString& settings_file,
    ScreenGrabberFactory create_grabber, ChangeSourceFactory create_change_source, std::FILE* out, std::FILE* err)
    : _request(request)
    , _settings_file(settings_file)
    , _out(out)
    , _err(err)
    , _event_log(nullptr, err)
    , _engine_slot(std::move(create_grabber), std::move(create_change_source))
    , _capture(_engine_slot, _event_log)
{
    connect(&_capture, &CaptureController::screenshot_taken, this, [this](const QString& path) {
        _saved.append(path);
        std::fprintf(_out, "%s\n", qUtf8Printable(path));
        std::fflush(_out);
    });
    // A loop's failure is said by the error that follows; it ends the run
    // as a failure, though the run also ends by itself.
    connect(&_capture, &CaptureController::loop_failed, this, [this] { _status = CommandLine::failure; });
    connect(&_capture, &CaptureController::warning, this, &WatchCommand::_fail);
    connect(&_capture, &CaptureController::error, this, &WatchCommand::_fail);
    connect(&_capture, &CaptureController::ended_by_itself, this, [this] {
        if (!_status)
            _finish(CommandLine::success);
    });
}

std::optional<CaptureRequest> WatchCommand::_capture_request()
{
    const SettingsManager store(_settings_file, SettingsManager::Access::read_only);
    if (!_request.profile.isEmpty() && !store.get_profiles().contains(_request.profile.toStdString())) {
        _fail(QStringLiteral("No profile is named %1").arg(_request.profile));
        return std::nullopt;
    }
    const ProfileForm form = ProfileForm::from_profile(
        _request.profile.isEmpty() ? store.get_profile() : store.get_profile(_request.profile));
    // The profile's settings, each that the command line gives over them.
    CaptureRequest request = CaptureRequest::from_form(form);
    for (auto [given, field] : { std::pair(&_request.folder, &request.save_path),
             std::pair(&_request.screenshot_area, &request.screenshot_area),
             std::pair(&_request.monitor_area, &request.monitor_area),
             std::pair(&_request.min_interval, &request.min_interval),
             std::pair(&_request.for_minutes, &request.stop_after) }) {
        if (!given->isEmpty())
            *field = *given;
    }
    if (!_request.sensitivity.isEmpty())
        request.sensitivity = _request.sensitivity.toInt();
    if (!_request.ignore_areas.isEmpty())
        request.ignore_areas = _request.ignore_areas;
    if (_request.ignore_moving)
        request.ignore_moving = true;
    // The profile's auto-stop belongs to the window; here only --for stops.
    request.auto_stop = !_request.for_minutes.isEmpty();
    return request;
}

int WatchCommand::run()
{
    const std::optional<CaptureRequest> request = _capture_request();
    if (!request)
        return *_status;

    const AreaCheck check(_engine_slot.screens());
    for (const auto& [area, name] : { std::pair(request->screenshot_area, QStringLiteral("screenshot area")),
             std::pair(request->monitor_area, QStringLiteral("monitor area")) }) {
        if (check.reaches_past(area)) {
            _fail(QStringLiteral("The %1 reaches past the screen (%2).").arg(name, check.screen_size()));
            return *_status;
        }
    }

    {
        // The export after the run listens to the signals itself.
        TerminationSignals termination;
        connect(&termination, &TerminationSignals::received, this, [this] {
            _capture.stop_capture();
            _finish(CommandLine::success);
        });
        _capture.set_auto_stop(request->auto_stop);
        if (!_capture.start_capture(*request))
            return _status.value_or(CommandLine::failure);
        if (!_status)
            QCoreApplication::exec();
        // The loop finishes the file it is writing before it ends; its path
        // reaches this thread as a queued call.
        if (!_capture.stop_all_loops(MonitorLoops::quit_wait))
            _leave_without_loop();
        QCoreApplication::processEvents();
    }
    const int status = _status.value_or(CommandLine::success);
    if (!_after_run)
        return status;
    const int after = _after_run(_saved, request->ocr_language);
    return status != CommandLine::success ? status : after;
}

void WatchCommand::set_after_run(AfterRun after_run)
{
    _after_run = std::move(after_run);
}

void WatchCommand::_leave_without_loop()
{
    // A loop stuck in a grab or a write still uses its engine, the grabber's
    // connection and the log, so static destructors must not run under it.
    // Whatever ended the run, its last file may be missing: a failure.
    _event_log.log(QStringLiteral("A monitoring loop did not stop within %1 ms; leaving without it")
                       .arg(qint64(MonitorLoops::quit_wait.count())));
    // quick_exit flushes no stream: the paths printed so far must reach the caller.
    std::fflush(nullptr);
    std::quick_exit(CommandLine::failure);
}

void WatchCommand::_fail(const QString& line)
{
    std::fprintf(_err, "%s\n", qUtf8Printable(line));
    std::fflush(_err);
    _finish(CommandLine::failure);
}

void WatchCommand::_finish(int status)
{
    if (!_status)
        _status = status;
    QCoreApplication::exit(*_status);
}
