#include "core/application_core.h"

#include <cstdio>
#include <cstdlib>

ApplicationCore::ApplicationCore(
    SettingsManager& settings_manager, PlatformServices services, QObject* parent, int countdown_period_ms)
    : QObject(parent)
    , _settings_manager(settings_manager)
    , _folder_opener(std::move(services.folder_opener))
    , _save_folder(*_folder_opener)
    , _compositor_detector(std::move(services.compositor_detector))
    , _engine_slot(std::move(services.create_screen_grabber), std::move(services.create_change_source))
    , _profiles(settings_manager)
    , _shortcut(std::move(services.keyboard_listener), _event_log)
    , _intermittent(_engine_slot, _event_log)
    , _capture(_engine_slot, _event_log, nullptr, countdown_period_ms)
    , _status_line(_capture, _intermittent)
{
}

ApplicationCore::~ApplicationCore() = default;

bool ApplicationCore::shut_down()
{
    _shortcut.stop_listener();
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
