#include "core/application_core.h"

ApplicationCore::ApplicationCore(
    SettingsManager& settings_manager, PlatformServices services, QObject* parent, int countdown_period_ms)
    : QObject(parent)
    , _settings_manager(settings_manager)
    , _folder_opener(std::move(services.folder_opener))
    , _compositor_detector(std::move(services.compositor_detector))
    , _engine_slot(std::move(services.create_screen_grabber))
    , _profiles(settings_manager)
    , _shortcut(std::move(services.keyboard_listener), _event_log)
    , _intermittent(_engine_slot, _event_log)
    , _capture(_engine_slot, _event_log, nullptr, countdown_period_ms)
{
}

ApplicationCore::~ApplicationCore() = default;

bool ApplicationCore::shut_down()
{
    _shortcut.stop_listener();
    return _capture.stop_all_loops(quit_wait);
}
