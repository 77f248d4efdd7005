#pragma once

#include "core/capture_controller.h"
#include "core/desktop_shortcut.h"
#include "core/engine_slot.h"
#include "core/event_log.h"
#include "core/global_shortcut.h"
#include "core/intermittent_controller.h"
#include "core/page_exporter.h"
#include "core/profile_controller.h"
#include "core/save_folder.h"
#include "core/status_line.h"
#include "core/user_messages.h"
#include "platform/platform_services.h"

#include <QObject>

#include <chrono>
#include <optional>

class SettingsManager;

// The application's behaviour with no front end: every controller, the event
// log and the platform's facilities, owned here for the life of the process.
// A window, a command line or a bus interface drives the same objects.
class ApplicationCore : public QObject
{
    Q_OBJECT

public:
    // How long leaving waits for monitoring loops to end.
    static constexpr std::chrono::milliseconds quit_wait = MonitorLoops::quit_wait;

    // countdown_period_ms is one second of the auto-stop countdown.
    ApplicationCore(SettingsManager& settings_manager, PlatformServices services, QObject* parent = nullptr,
        int countdown_period_ms = 1000);
    ~ApplicationCore() override;

    EventLog& event_log() { return _event_log; }
    EngineSlot& engine_slot() { return _engine_slot; }
    CaptureController& capture() { return _capture; }
    IntermittentController& intermittent() { return _intermittent; }
    GlobalShortcut& shortcut() { return _shortcut; }
    ProfileController& profiles() { return _profiles; }
    StatusLine& status_line() { return _status_line; }
    // The capture controllers' warnings and errors, for a front end to show.
    UserMessages& messages() { return _messages; }
    // The exports of screenshots to a PDF or notes, one at a time, for
    // every front end.
    PageExporter& exporter() { return _exporter; }
    SettingsManager& settings_manager() { return _settings_manager; }
    FolderOpener& folder_opener() { return *_folder_opener; }
    SaveFolder& save_folder() { return _save_folder; }
    CompositorDetector& compositor_detector() { return *_compositor_detector; }
    Notifier& notifier() { return *_notifier; }
    DesktopShortcut& desktop_shortcut() { return _desktop_shortcut; }
    AreaSpace area_space() const { return _area_space; }

    // The sensitivity slider moved: a running capture restarts with the new
    // value, a paused one at its resume. Not while a profile loads: its end
    // restarts capture with every value of the profile, the slider's among
    // them.
    void change_sensitivity(int value, const CaptureRequest& request);

    // Stops the listener and every monitoring loop, waiting up to quit_wait
    // for the loops. False when one still runs: the caller must then leave
    // without running static destructors under it.
    bool shut_down();
    // The process's last step: shut_down, then status. When a loop is still
    // running it logs why and ends the process on the spot with status,
    // since static destructors must not run under a live thread.
    int leave(int status);

private:
    // A capture under way goes on with the profile just loaded, all of it.
    void _follow_loaded_profile(const ProfileForm& shown);

    SettingsManager& _settings_manager;
    std::unique_ptr<FolderOpener> _folder_opener;
    SaveFolder _save_folder;
    std::unique_ptr<CompositorDetector> _compositor_detector;
    std::unique_ptr<Notifier> _notifier;
    DesktopShortcut _desktop_shortcut;
    AreaSpace _area_space;
    EventLog _event_log;
    UserMessages _messages;
    EngineSlot _engine_slot;
    ProfileController _profiles;
    GlobalShortcut _shortcut;
    IntermittentController _intermittent;
    // Declared after what it uses, so that its loops stop while the engine
    // slot still stands; only the status line that watches it goes first.
    CaptureController _capture;
    StatusLine _status_line;
    // Last, so that it is the first member gone: an export under way is
    // cancelled and waited for while the rest still stands.
    PageExporter _exporter;
};
