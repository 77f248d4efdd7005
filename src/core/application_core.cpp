#include "core/application_core.h"

#include "platform/null_notifier.h"

#include <cstdio>
#include <cstdlib>

ApplicationCore::ApplicationCore(
    SettingsManager& settings_manager, PlatformServices services, QObject* parent, int countdown_period_ms)
    : QObject(parent)
    , _settings_manager(settings_manager)
    , _folder_opener(std::move(services.folder_opener))
    , _save_folder(*_folder_opener)
    , _compositor_detector(std::move(services.compositor_detector))
    , _notifier(services.notifier ? std::move(services.notifier) : std::make_unique<NullNotifier>())
    , _desktop_shortcut(std::move(services.shortcut_binder))
    , _area_space(services.area_space)
    , _engine_slot(std::move(services.create_screen_grabber), std::move(services.create_change_source))
    , _profiles(settings_manager)
    , _shortcut(std::move(services.keyboard_listener), _event_log)
    , _intermittent(_engine_slot, _event_log)
    , _capture(_engine_slot, _event_log, nullptr, countdown_period_ms)
    , _status_line(_capture, _intermittent)
{
    // A run that ends by itself, finished or failed, is worth a notice: the
    // user has likely looked away. A single screenshot is not.
    const auto notify = [this](const QString& title) {
        return [this, title](const QString& summary) {
            QString body = summary;
            if (!body.isEmpty())
                body[0] = body[0].toUpper();
            _notifier->notify(title, body);
        };
    };
    connect(&_capture, &CaptureController::warning, &_messages, &UserMessages::give_warning);
    connect(&_capture, &CaptureController::error, &_messages, &UserMessages::give_error);
    connect(&_intermittent, &IntermittentController::warning, &_messages, &UserMessages::give_warning);
    connect(&_intermittent, &IntermittentController::error, &_messages, &UserMessages::give_error);

    connect(&_profiles, &ProfileController::profile_loaded, this, &ApplicationCore::_follow_loaded_profile);

    connect(&_exporter, &PageExporter::finished, this,
        [this](const PageExport::Options& options, const PageExport::Result& result) {
            if (result.cancelled)
                return;
            if (!options.pdf.isEmpty())
                _event_log.log(QStringLiteral("Exported %1 screenshots to %2").arg(result.pages).arg(options.pdf));
            if (!options.notes.isEmpty())
                _event_log.log(
                    QStringLiteral("Wrote the notes of %1 screenshots to %2").arg(result.pages).arg(options.notes));
        });

    connect(&_capture, &CaptureController::ended_by_itself, this, notify(QStringLiteral("Automatic capture")));
    connect(
        &_intermittent, &IntermittentController::ended_by_itself, this, notify(QStringLiteral("Intermittent capture")));
}

ApplicationCore::~ApplicationCore() = default;

void ApplicationCore::change_sensitivity(int value, const CaptureRequest& request)
{
    // Mid-load the other fields hold some of each profile; a restart now
    // would run with that mix.
    if (_profiles.loading())
        return;
    _capture.change_sensitivity(value, request);
}

void ApplicationCore::_follow_loaded_profile(const ProfileForm& shown)
{
    // What the window shows is what runs: a user who picks another profile
    // mid-run sees its folder and areas and expects them used. A new run,
    // as a Stop and a Start would make it, and paused again if it was.
    const CaptureState state = _capture.state();
    if (state == CaptureState::idle)
        return;
    const CaptureRequest request = CaptureRequest::from_form(shown);
    // "New" stores the fields shown under another name.
    const std::optional<CaptureRequest> running = _capture.run_request();
    if (running && running->runs_as(request))
        return;
    _capture.stop_capture();
    if (_capture.start_capture(request) && state == CaptureState::paused)
        _capture.pause_capture();
}

bool ApplicationCore::shut_down()
{
    _shortcut.stop_listener();
    // Its file would be lost anyway; it ends while the loops do.
    _exporter.cancel();
    return _capture.stop_all_loops(quit_wait);
}

int ApplicationCore::leave(int status)
{
    if (shut_down())
        return status;
    // A loop stuck in a grab or a write still uses its engine, the grabber's
    // connection and the log.
    _event_log.log(QStringLiteral("A monitoring loop did not stop within %1 ms; leaving without it")
                       .arg(qint64(quit_wait.count())));
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}
