#pragma once

#include "ui/engine_registry.h"
#include "ui/shortcut_matcher.h"
#include "utils/settings_manager.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;

class AreaSelector;
class FolderOpener;
class KeyboardListener;
class ScreenCapture;
struct KeyEvent;

// The control window. Its behaviour is spread over several files by concern:
// main_window.cpp (construction and the small actions), main_window_profiles.cpp,
// main_window_capture.cpp, main_window_single_shot.cpp,
// main_window_intermittent.cpp, main_window_shortcut.cpp, main_window_areas.cpp.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    using ListenerFactory = std::function<std::unique_ptr<KeyboardListener>()>;

    // The listener factory stands in for the platform's listener; tests use
    // it to show a listener that cannot start.
    explicit MainWindow(SettingsManager& settings_manager, ListenerFactory listener_factory = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up and small actions.
    void browse_save_path();
    void same_as_screenshot();
    void reset_counter();
    void open_folder();
    void shrink_window();
    void grow_window();
    void show_warning(const QString& message);

    // Profiles.
    void update_profile_list();
    void load_profile(const QString& name);
    void load_current_profile();
    void load_profile_data(const Profile& profile);
    void new_profile();
    void save_profile();
    void delete_profile();

    // Automatic capture.
    void start_capture();
    void stop_capture();
    void pause_capture();

    // Single shot.
    void single_shot();

    // Intermittent capture.
    void start_intermittent();
    void stop_intermittent();

    // Areas.
    void set_area(const QString& kind);
    void show_area();

    SettingsManager& settings_manager;

Q_SIGNALS:
    // Every line of the event log, as written to standard output.
    void event_logged(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_controls();
    void _log_event(const QString& message);
    // Shows "Please set {what} first." when text is empty; true when it was.
    bool _is_missing(const QString& text, const QString& what);
    int _captures() const;
    void _set_captures(int count);

    // Profiles.
    Profile _get_current_settings();
    // Gathers the controls and stores them under name; a box says why when
    // a field does not parse or the file cannot be written.
    bool _store_current_settings(const QString& name);

    // Automatic capture.
    void _update_timer();
    void _update_timer_display();
    void _handle_sensitivity_change(int value);
    void _handle_screenshot_taken(const QString& path);

    // Intermittent capture.
    void _take_intermittent_shot();

    // Shortcut.
    void _connect_shortcut_controls();
    void _update_shortcut_label();
    void _setup_keyboard_shortcut();
    void _setup_keyboard_listener();
    void _on_key_press(const KeyEvent& key);
    void _on_key_release(const KeyEvent& key);
    bool _is_shortcut_match(const QString& key_text);
    void _toggle_shortcut_capture(bool state);
    void _trigger_single_shot();

    // Areas.
    void _handle_area_selected(const QString& kind, int x1, int y1, int x2, int y2);
    void _handle_selection_cancelled();

public:
    // Controls, named as their objectName.
    QComboBox* profile_combo = nullptr;
    QPushButton* new_button = nullptr;
    QPushButton* delete_button = nullptr;
    QLineEdit* save_path_input = nullptr;
    QPushButton* browse_button = nullptr;
    QLineEdit* screenshot_area_input = nullptr;
    QPushButton* set_screenshot_area_button = nullptr;
    QLineEdit* monitor_area_input = nullptr;
    QPushButton* set_monitor_area_button = nullptr;
    QPushButton* same_as_screenshot_button = nullptr;
    QSlider* sensitivity_slider = nullptr;
    QLabel* sensitivity_label = nullptr;
    QLineEdit* min_interval_input = nullptr;
    QCheckBox* auto_stop_check = nullptr;
    QLineEdit* stop_after_input = nullptr;
    QLabel* time_left_label = nullptr;
    QCheckBox* close_on_finish_check = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* single_shot_button = nullptr;
    QPushButton* show_area_button = nullptr;
    QLineEdit* interval_input = nullptr;
    QLineEdit* duration_input = nullptr;
    QPushButton* start_intermittent_button = nullptr;
    QPushButton* stop_intermittent_button = nullptr;
    QCheckBox* ctrl_check = nullptr;
    QCheckBox* alt_check = nullptr;
    QCheckBox* shift_check = nullptr;
    QCheckBox* cmd_check = nullptr;
    QLineEdit* key_input = nullptr;
    QLabel* current_shortcut_label = nullptr;
    QCheckBox* enable_shortcut_check = nullptr;
    QLabel* captures_label = nullptr;
    QPushButton* reset_counter_button = nullptr;
    QPushButton* open_folder_button = nullptr;
    QPushButton* shrink_button = nullptr;
    QPushButton* grow_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* close_button = nullptr;

    // Capture state.
    std::shared_ptr<ScreenCapture> screen_capture;
    std::shared_ptr<std::thread> monitor_thread;
    QTimer* auto_stop_timer = nullptr;
    int time_remaining = 0;
    QTimer* intermittent_timer = nullptr;
    bool intermittent_running = false;

    // Shortcut state.
    std::set<std::string> required_modifiers;
    QString required_key;
    std::unique_ptr<KeyboardListener> keyboard_listener;

private:
    ListenerFactory _listener_factory;
    std::unique_ptr<FolderOpener> _folder_opener;
    std::set<std::string> _pressed_modifiers;
    // The armed shortcut as the listener thread sees it.
    ShortcutMatcher _shortcut_matcher;
    // Listener thread: whether the key being matched is a modifier, which the log may name.
    bool _key_is_modifier = false;
    QTimer* _intermittent_deadline = nullptr;
    // The monitoring loops started here; declared last, so that it is the
    // first member gone and stops them while the rest still stands.
    EngineRegistry _engine_registry{this};
};
