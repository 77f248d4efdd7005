#pragma once

#include "core/capture_state.h"
#include "core/profile_view.h"
#include "ui/main_window_controls.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ApplicationCore;
class AreaActions;
class ExportActions;
class FromRecording;
class CaptureRequest;

// The control window: builds the controls, hands the user's actions to the
// core and shows what the core reports. It keeps no state of its own beyond
// what its widgets show.
class MainWindow : public QMainWindow, public ProfileView
{
    Q_OBJECT

public:
    explicit MainWindow(ApplicationCore& core, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Asks where a PDF goes, proposing a path; none when the user cancels.
    // The toolkit's save dialog unless another is given (as tests do).
    using SavePathProvider = std::function<std::optional<QString>(QWidget* parent, const QString& proposed)>;
    void set_pdf_path_provider(SavePathProvider provider) { _pdf_path_provider = std::move(provider); }
    // Asks where the notes go, as the PDF's path is asked.
    void set_notes_path_provider(SavePathProvider provider) { _notes_path_provider = std::move(provider); }
    // "From Recording…", which saves a recording's slides with the form's
    // folder and options: for the tray, and for tests to script its picker.
    FromRecording& from_recording() { return *_from_recording; }

    // Start-up and small actions.
    void browse_save_path();
    void same_as_screenshot();
    void reset_counter();
    void open_folder();
    void export_pdf();
    void export_notes();
    void shrink_window();
    void grow_window();
    void show_warning(const QString& message) override;
    // Shows the window, restored, in front of the others: for the tray's
    // Show Window and for a second start of the program.
    void bring_to_front();

    // Profiles.
    void update_profile_list();
    void load_profile(const QString& name);
    void load_current_profile();
    void new_profile();
    void save_profile();
    void delete_profile();

    // Capture.
    void start_capture();
    void stop_capture();
    void pause_capture();
    void single_shot();
    void start_intermittent();
    void stop_intermittent();

    // Areas.
    // kind is "screenshot", "monitor" or "ignore"; an ignore area drawn is
    // added to the others.
    void set_area(const QString& kind);
    void clear_ignore_areas();
    void show_area();
    void apply_slides_preset();

    // What the profile flows ask of the window.
    void show_profile_names(const QStringList& names) override;
    QString selected_profile() const override;
    void select_profile(const QString& name) override;
    void load_profile_data(const ProfileForm& form) override;
    ProfileForm get_current_settings() const override;
    std::optional<QString> ask_profile_name() override;
    bool confirm_delete(const QString& name) override;
    void show_error(const QString& message) override;
    void show_success(const QString& message) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _connect_controls();
    void _connect_core();
    CaptureRequest _capture_request() const;
    void _show_capture_state(CaptureState state);
    void _show_intermittent_running(bool running);
    void _handle_sensitivity_change(int value);
    void _update_shortcut_label();
    void _setup_keyboard_shortcut();
    void _show_shortcut_advice();
    void _log_event(const QString& message);
    // Tells the event log and the status line when this window lies over the
    // monitor area of the capture just started.
    void _warn_if_over_monitor_area();

    ApplicationCore& _core;
    MainWindowControls _ui;
    SavePathProvider _pdf_path_provider;
    SavePathProvider _notes_path_provider;
    // The loaded profile's language for reading text, which no control
    // shows: kept so that a Save writes it back.
    QString _ocr_language;
    std::unique_ptr<ExportActions> _exports;
    std::unique_ptr<AreaActions> _areas;
    // After the exports, which it hands its PDF to.
    std::unique_ptr<FromRecording> _from_recording;
};
