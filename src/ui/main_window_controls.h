#pragma once

class ChangeMeterBar;
class IgnoreAreasField;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QSlider;
class QString;

// The control window's widgets, built and laid out in one place, each named
// as its objectName. Holds no behaviour: the window connects and drives them.
class MainWindowControls
{
public:
    // Builds every control into window's central area.
    void setup(QMainWindow* window);
    // Shows advice in the shortcut group in place of its settings, for a
    // desktop on which no program can hear keys system-wide.
    void show_shortcut_advice(const QString& advice);
    // Where the desktop lets the program bind the shortcut's keys, the
    // buttons that do it and undo it, under the advice.
    void offer_desktop_shortcut(const QString& place);

    QComboBox* profile_combo = nullptr;
    QPushButton* new_button = nullptr;
    QPushButton* delete_button = nullptr;
    QLineEdit* save_path_input = nullptr;
    QPushButton* browse_button = nullptr;
    QLineEdit* screenshot_area_input = nullptr;
    QPushButton* set_screenshot_area_button = nullptr;
    // Shown, with the problem as its tooltip, while the area cannot be grabbed.
    QLabel* screenshot_area_warning = nullptr;
    QLineEdit* monitor_area_input = nullptr;
    QPushButton* set_monitor_area_button = nullptr;
    QLabel* monitor_area_warning = nullptr;
    QPushButton* same_as_screenshot_button = nullptr;
    IgnoreAreasField* ignore_areas_input = nullptr;
    QPushButton* add_ignore_area_button = nullptr;
    QPushButton* clear_ignore_areas_button = nullptr;
    QCheckBox* ignore_moving_check = nullptr;
    QSlider* sensitivity_slider = nullptr;
    QLabel* sensitivity_label = nullptr;
    ChangeMeterBar* change_meter = nullptr;
    QPushButton* slides_preset_button = nullptr;
    QLineEdit* min_interval_input = nullptr;
    QCheckBox* wait_until_still_check = nullptr;
    QLineEdit* still_time_input = nullptr;
    QCheckBox* skip_repeats_check = nullptr;
    QCheckBox* save_first_picture_check = nullptr;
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
    // Only once show_shortcut_advice has made it.
    QLabel* shortcut_advice_label = nullptr;
    QPushButton* add_desktop_shortcut_button = nullptr;
    QPushButton* remove_desktop_shortcut_button = nullptr;
    QLabel* captures_label = nullptr;
    QLabel* repeats_skipped_label = nullptr;
    QPushButton* reset_counter_button = nullptr;
    QPushButton* open_folder_button = nullptr;
    QPushButton* export_notes_button = nullptr;
    // Whether Export PDF reads the text into the PDF.
    QCheckBox* searchable_check = nullptr;
    QPushButton* export_pdf_button = nullptr;
    QPushButton* from_recording_button = nullptr;
    QLabel* status_label = nullptr;
    QLabel* last_screenshot_label = nullptr;
    QPushButton* shrink_button = nullptr;
    QPushButton* grow_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* close_button = nullptr;

private:
    QGroupBox* _shortcut_group = nullptr;
};
