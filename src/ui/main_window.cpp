#include "ui/main_window.h"

#include "core/application_core.h"
#include "core/capture_request.h"
#include "core/intermittent_request.h"
#include "core/save_folder.h"
#include "core/shortcut_matcher.h"
#include "core/slides_preset.h"
#include "core/window_overlap.h"
#include "core/window_placement.h"
#include "ui/area_actions.h"
#include "ui/change_meter_bar.h"
#include "ui/export_actions.h"
#include "ui/from_recording.h"
#include "ui/ignore_areas_field.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHideEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <limits>

namespace {

// The path provider the window starts with; an empty answer from the dialog, a cancel, becomes no
// value.
std::optional<QString> ask_pdf_path(QWidget* parent, const QString& proposed)
{
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Export PDF"), proposed, QStringLiteral("PDF files (*.pdf)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace

MainWindow::MainWindow(ApplicationCore& core, QWidget* parent)
    : QMainWindow(parent)
    , _core(core)
    , _pdf_path_provider(ask_pdf_path)
    , _notes_path_provider(ExportActions::ask_notes_path)
    , _exports(std::make_unique<ExportActions>(
          *this, core, [this] { return _capture_request(); },
          [this](QWidget* over, const QString& proposed) { return _pdf_path_provider(over, proposed); },
          [this](QWidget* over, const QString& proposed) { return _notes_path_provider(over, proposed); }))
    , _areas(std::make_unique<AreaActions>(*this, core, _ui))
    , _from_recording(std::make_unique<FromRecording>(
          *this, [this] { return _capture_request(); },
          [this](const QStringList& pictures, const QString& folder) { _exports->export_pdf_of(pictures, folder); }))
{
    setWindowTitle(QStringLiteral("Tarnwick Mac"));
    setMinimumSize(800, 600);
    _ui.setup(this);
    _connect_controls();
    _connect_core();

    _core.profiles().set_view(this);
    update_profile_list();
    load_current_profile();

    // textChanged rather than textEdited: loading a profile must re-arm too.
    for (QCheckBox* box : { _ui.ctrl_check, _ui.alt_check, _ui.shift_check, _ui.cmd_check })
        connect(box, &QCheckBox::toggled, this, &MainWindow::_setup_keyboard_shortcut);
    connect(_ui.key_input, &QLineEdit::textChanged, this, &MainWindow::_setup_keyboard_shortcut);
    _setup_keyboard_shortcut();
    _show_shortcut_advice();
    _core.shortcut().start_listener();
}

MainWindow::~MainWindow()
{
    // The core is only referred to here and may live on, so it must let go of the window before
    // the window is gone.
    _core.profiles().set_view(nullptr);
}

void MainWindow::_connect_controls()
{
    connect(_ui.profile_combo, &QComboBox::currentTextChanged, this, &MainWindow::load_profile);
    connect(_ui.new_button, &QPushButton::clicked, this, &MainWindow::new_profile);
    connect(_ui.delete_button, &QPushButton::clicked, this, &MainWindow::delete_profile);
    connect(_ui.browse_button, &QPushButton::clicked, this, &MainWindow::browse_save_path);
    _areas->connect_controls();
    connect(_ui.same_as_screenshot_button, &QPushButton::clicked, this, &MainWindow::same_as_screenshot);
    connect(_ui.slides_preset_button, &QPushButton::clicked, this, &MainWindow::apply_slides_preset);
    connect(_ui.sensitivity_slider, &QSlider::valueChanged, this, &MainWindow::_handle_sensitivity_change);
    connect(_ui.sensitivity_slider, &QSlider::valueChanged, this,
        [this](int value) { _ui.change_meter->set_threshold(100.0 - value); });
    _ui.change_meter->set_threshold(100.0 - _ui.sensitivity_slider->value());
    connect(_ui.auto_stop_check, &QCheckBox::toggled, &_core.capture(), &CaptureController::set_auto_stop);
    connect(_ui.close_on_finish_check, &QCheckBox::toggled, &_core.capture(), &CaptureController::set_close_on_finish);
    connect(_ui.start_button, &QPushButton::clicked, this, &MainWindow::start_capture);
    connect(_ui.stop_button, &QPushButton::clicked, this, &MainWindow::stop_capture);
    connect(_ui.pause_button, &QPushButton::clicked, this, &MainWindow::pause_capture);
    connect(_ui.single_shot_button, &QPushButton::clicked, this, &MainWindow::single_shot);
    connect(_ui.start_intermittent_button, &QPushButton::clicked, this, &MainWindow::start_intermittent);
    connect(_ui.stop_intermittent_button, &QPushButton::clicked, this, &MainWindow::stop_intermittent);
    connect(_ui.enable_shortcut_check, &QCheckBox::toggled, &_core.shortcut(), &GlobalShortcut::set_enabled);
    connect(_ui.reset_counter_button, &QPushButton::clicked, this, &MainWindow::reset_counter);
    connect(_ui.open_folder_button, &QPushButton::clicked, this, &MainWindow::open_folder);
    _exports->connect_controls(_ui.export_pdf_button, _ui.searchable_check, _ui.export_notes_button);
    _from_recording->connect_button(_ui.from_recording_button);
    connect(_ui.shrink_button, &QPushButton::clicked, this, &MainWindow::shrink_window);
    connect(_ui.grow_button, &QPushButton::clicked, this, &MainWindow::grow_window);
    connect(_ui.save_button, &QPushButton::clicked, this, &MainWindow::save_profile);
    connect(_ui.close_button, &QPushButton::clicked, this, &QWidget::close);
}

void MainWindow::_connect_core()
{
    CaptureController& capture = _core.capture();
    connect(&capture, &CaptureController::state_changed, this, &MainWindow::_show_capture_state);
    connect(&capture, &CaptureController::time_left_changed, _ui.time_left_label, &QLabel::setText);
    connect(&capture, &CaptureController::captures_changed, this,
        [this](int count) { _ui.captures_label->setText(QString::number(count)); });
    connect(&capture, &CaptureController::repeats_skipped_changed, this,
        [this](int count) { _ui.repeats_skipped_label->setText(QStringLiteral("Repeats skipped: %1").arg(count)); });
    connect(&_core.messages(), &UserMessages::warning, this, &MainWindow::show_error);
    connect(&_core.messages(), &UserMessages::error, this,
        [this](const QString& message) { QMessageBox::critical(this, QStringLiteral("Error"), message); });
    connect(&capture, &CaptureController::close_requested, this, &QWidget::close);
    connect(&capture.change_meter(), &ChangeMeter::measured, _ui.change_meter, &ChangeMeterBar::show_reading);
    connect(&capture.change_meter(), &ChangeMeter::cleared, _ui.change_meter, &ChangeMeterBar::clear);

    StatusLine& status = _core.status_line();
    // The status line may have said something before this window existed, and its signals tell
    // only later changes.
    _ui.status_label->setText(status.status());
    _ui.last_screenshot_label->setText(status.last_screenshot());
    connect(&status, &StatusLine::status_changed, _ui.status_label, &QLabel::setText);
    connect(&status, &StatusLine::last_screenshot_changed, _ui.last_screenshot_label, &QLabel::setText);

    IntermittentController& intermittent = _core.intermittent();
    connect(&intermittent, &IntermittentController::running_changed, this, &MainWindow::_show_intermittent_running);

    // The shortcut fires on the listener's thread; the single shot reads
    // the window, so it is posted here.
    connect(&_core.shortcut(), &GlobalShortcut::triggered, this, &MainWindow::single_shot, Qt::QueuedConnection);
    connect(&_core.shortcut(), &GlobalShortcut::warning, this, &MainWindow::show_warning);
    connect(&_core.save_folder(), &SaveFolder::warning, this, &MainWindow::show_warning);

    // Whatever these boxes hold now, the controllers hold too.
    capture.set_auto_stop(_ui.auto_stop_check->isChecked());
    capture.set_close_on_finish(_ui.close_on_finish_check->isChecked());
}

void MainWindow::_log_event(const QString& message)
{
    _core.event_log().log(message);
}

void MainWindow::show_warning(const QString& message)
{
    // Logged first, because the box below holds this method until it is answered.
    _log_event(QStringLiteral("Warning: %1").arg(message));
    QMessageBox::warning(this, QStringLiteral("Warning"), message);
}

void MainWindow::bring_to_front()
{
    // A minimised window has to be restored first; raising alone only changes the stacking order.
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::browse_save_path()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Select Save Directory"), SaveFolder::browse_start(_ui.save_path_input->text()));
    // A cancelled dialog gives an empty path, and the field then keeps its text.
    if (!folder.isEmpty())
        _ui.save_path_input->setText(folder);
}

void MainWindow::same_as_screenshot()
{
    // Copies the text as it is now; later changes to the screenshot area do not follow. The new
    // text sets off the area check by itself.
    _ui.monitor_area_input->setText(_ui.screenshot_area_input->text());
}

void MainWindow::reset_counter()
{
    _core.capture().reset_captures();
}

void MainWindow::open_folder()
{
    _core.save_folder().open(_ui.save_path_input->text());
}

void MainWindow::export_pdf()
{
    _exports->export_pdf();
}

void MainWindow::export_notes()
{
    _exports->export_notes();
}

void MainWindow::shrink_window()
{
    // Qt stops at the minimum size of 800 by 600: a window of 820 by 620 is asked to become 770 by
    // 570 and ends at 800 by 600.
    resize(width() - 50, height() - 50);
}

void MainWindow::grow_window()
{
    resize(width() + 50, height() + 50);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Queued, so that the box opens over a window already on screen; the
    // controller tells it only once.
    QTimer::singleShot(0, this, [this] { _core.profiles().report_load_problem(); });
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    // A window that never asked for a place is mapped again with none, and
    // a window manager then places it as a new one (openbox: at the top
    // left). Asking for the place it has keeps it there; a minimised window
    // keeps its place by itself.
    if (QWindow* handle = windowHandle(); handle && !event->spontaneous())
        handle->setPosition(handle->position());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A reading ends with the window, and tells no one.
    _from_recording->abandon();
    // An exception must not leave a Qt event handler, so a listener that fails to stop is logged
    // and the window closes all the same.
    try {
        _core.shortcut().stop_listener();
    } catch (const std::exception& error) {
        _log_event(QStringLiteral("Error during window close: %1").arg(QString::fromUtf8(error.what())));
    }
    event->accept();
}

// Profiles.

void MainWindow::update_profile_list()
{
    _core.profiles().update_profile_list();
}

void MainWindow::load_profile(const QString& name)
{
    _core.profiles().load_profile(name);
}

void MainWindow::load_current_profile()
{
    _core.profiles().load_current_profile();
}

void MainWindow::new_profile()
{
    _core.profiles().new_profile();
}

void MainWindow::save_profile()
{
    _core.profiles().save_profile();
}

void MainWindow::delete_profile()
{
    _core.profiles().delete_profile();
}

void MainWindow::show_profile_names(const QStringList& names)
{
    // Each change of the selected text loads that profile; refilled
    // silently and left with none selected, the list loads only the one the
    // controller selects next, and loads it even when it is the first.
    const QSignalBlocker quiet(_ui.profile_combo);
    _ui.profile_combo->clear();
    _ui.profile_combo->addItems(names);
    _ui.profile_combo->setCurrentIndex(-1);
}

QString MainWindow::selected_profile() const
{
    return _ui.profile_combo->currentText();
}

void MainWindow::select_profile(const QString& name)
{
    // A name not in the list leaves the selection alone. One that is already selected changes no
    // text and so does not load the profile again.
    const int index = _ui.profile_combo->findText(name);
    if (index >= 0)
        _ui.profile_combo->setCurrentIndex(index);
}

// The setters send the same signals as a user's edits, so the area checks, the armed shortcut and
// the controllers' switches follow from them. A control that already holds the new value sends
// nothing, which is why some labels are also written directly.
void MainWindow::load_profile_data(const ProfileForm& form)
{
    _ui.save_path_input->setText(form.save_path);
    _ui.screenshot_area_input->setText(form.screenshot_area);
    _ui.monitor_area_input->setText(form.monitor_area);
    _ui.ignore_areas_input->set_areas(form.ignore_areas);

    // The form holds 64 bits and the slider an int. Cast directly, 5000000000 would turn into
    // 705032704; clamped, it becomes the largest int, which the slider then bounds to its own
    // range.
    const qint64 slider_value
        = std::clamp<qint64>(form.sensitivity, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    _ui.sensitivity_slider->setValue(int(slider_value));
    // Written after the slider has moved, since its handler writes the bounded value; the label is
    // to show the number as stored.
    _ui.sensitivity_label->setText(QStringLiteral("%1%").arg(form.sensitivity));

    _ui.min_interval_input->setText(form.min_interval);
    _ui.auto_stop_check->setChecked(form.auto_stop_enabled);
    _ui.stop_after_input->setText(form.auto_stop_duration);
    _ui.interval_input->setText(form.intermittent_interval);
    _ui.duration_input->setText(form.intermittent_duration);

    _ui.ctrl_check->setChecked(form.shortcut_ctrl);
    _ui.alt_check->setChecked(form.shortcut_alt);
    _ui.shift_check->setChecked(form.shortcut_shift);
    // The field's length limit keeps the first character.
    _ui.key_input->setText(form.shortcut_key);
    // Comes after the keys, so that when a later profile switches the shortcut on, its own
    // combination is already armed.
    _ui.enable_shortcut_check->setChecked(form.shortcut_enabled);
    // Needed at the first load, when the keys are not yet connected to the method that also renews
    // the label.
    _update_shortcut_label();

    // The size is set before the position, which is worked out from it. A profile without one of
    // them leaves that part of the window as it stands.
    if (form.window_size)
        resize(*form.window_size);
    if (form.window_position) {
        // Placed with the size the window has now, which the minimum size
        // may have overruled.
        QList<QRect> screens;
        // The primary screen goes first in the list, whatever order Qt gives: with A, B and C, and
        // B the primary one, the list is B, A, C.
        if (const QScreen* primary = QGuiApplication::primaryScreen())
            screens.append(primary->geometry());
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen != QGuiApplication::primaryScreen())
                screens.append(screen->geometry());
        move(WindowPlacement::place(*form.window_position, size(), screens));
    }

    _ui.close_on_finish_check->setChecked(form.close_on_finish);
    _ui.wait_until_still_check->setChecked(form.wait_until_still);
    _ui.still_time_input->setText(form.still_time);
    _ui.skip_repeats_check->setChecked(form.skip_repeats);
    _ui.ignore_moving_check->setChecked(form.ignore_moving);
    _ui.save_first_picture_check->setChecked(form.save_first_picture);
    // No control shows the language, so it is kept here for get_current_settings to give back;
    // otherwise saving a profile would lose it.
    _ocr_language = form.ocr_language;
    // Sets the Searchable tick anew at each load, in place of what the user had chosen; the tick
    // is not part of the form.
    _exports->show_language(form.ocr_language);
}

// The counterpart of load_profile_data: a setting added to one must be added to the other, or
// saving a profile would drop it. Texts are handed on as typed, without a check of whether they
// are valid numbers or areas.
ProfileForm MainWindow::get_current_settings() const
{
    ProfileForm form;
    form.save_path = _ui.save_path_input->text();
    form.screenshot_area = _ui.screenshot_area_input->text();
    form.monitor_area = _ui.monitor_area_input->text();
    form.ignore_areas = _ui.ignore_areas_input->areas();
    // The slider's value and not the label's, so a stored number past the slider's range comes
    // back bounded to it.
    form.sensitivity = _ui.sensitivity_slider->value();
    form.min_interval = _ui.min_interval_input->text();
    form.auto_stop_enabled = _ui.auto_stop_check->isChecked();
    form.auto_stop_duration = _ui.stop_after_input->text();
    form.intermittent_interval = _ui.interval_input->text();
    form.intermittent_duration = _ui.duration_input->text();
    form.shortcut_ctrl = _ui.ctrl_check->isChecked();
    form.shortcut_alt = _ui.alt_check->isChecked();
    form.shortcut_shift = _ui.shift_check->isChecked();
    form.shortcut_key = _ui.key_input->text();
    form.shortcut_enabled = _ui.enable_shortcut_check->isChecked();
    form.window_size = size();
    // pos() counts the window's frame, as move() does when the profile is loaded, so a saved
    // position does not creep by the frame's width.
    form.window_position = pos();
    form.close_on_finish = _ui.close_on_finish_check->isChecked();
    form.wait_until_still = _ui.wait_until_still_check->isChecked();
    form.still_time = _ui.still_time_input->text();
    form.skip_repeats = _ui.skip_repeats_check->isChecked();
    form.ignore_moving = _ui.ignore_moving_check->isChecked();
    form.save_first_picture = _ui.save_first_picture_check->isChecked();
    form.ocr_language = _ocr_language;
    return form;
}

std::optional<QString> MainWindow::ask_profile_name()
{
    bool accepted = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New Profile"),
        QStringLiteral("Enter profile name:"), QLineEdit::Normal, QString(), &accepted);
    // The flag tells a cancel from an empty name that was accepted; the latter is returned as an
    // empty string for the caller to judge.
    if (!accepted)
        return std::nullopt;
    return name;
}

bool MainWindow::confirm_delete(const QString& name)
{
    // No is the default button, so pressing Enter at once deletes nothing.
    return QMessageBox::question(this, QStringLiteral("Delete Profile"),
               QStringLiteral("Delete profile '%1'?").arg(name), QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void MainWindow::show_error(const QString& message)
{
    // Unlike show_warning, this leaves no entry in the event log.
    QMessageBox::warning(this, QStringLiteral("Error"), message);
}

void MainWindow::show_success(const QString& message)
{
    QMessageBox::information(this, QStringLiteral("Success"), message);
}

// Capture.

CaptureRequest MainWindow::_capture_request() const
{
    return CaptureRequest::from_form(get_current_settings());
}

void MainWindow::start_capture()
{
    if (!_areas->capture_areas_on_screen())
        return;
    if (_core.capture().start_capture(_capture_request()))
        _warn_if_over_monitor_area();
}

void MainWindow::_warn_if_over_monitor_area()
{
    std::optional<QString> warning;
    // A Wayland client is not told where its window is.
    const QScreen* on = screen();
    // The comparison makes sense only where areas are given in device pixels, and a hidden or
    // minimised window covers nothing.
    if (_core.area_space() == AreaSpace::device_pixels && isVisible() && !isMinimized() && on) {
        // Qt keeps a screen's top-left corner in device pixels and divides
        // the rest by the screen's ratio.
        const QRect frame = frameGeometry();
        const QPoint origin = on->geometry().topLeft();
        const double ratio = on->devicePixelRatio() > 0 ? on->devicePixelRatio() : 1.0;
        // Scales the distance from the screen's corner and leaves the corner itself alone. With a
        // corner at 1920,0 and a ratio of 2, the point 2020,50 lies 100,50 inside the screen and
        // becomes 2120,100.
        const auto device = [&](const QPoint& point) { return origin + QPointF(point - origin) * ratio; };
        // QRect's bottom right is the last pixel inside, so the edge one past it is scaled and
        // then stepped back. A frame from 0 to 99 at ratio 2 gives 100, then 200, then 199, which
        // is the full 200 pixels; scaling 99 itself would end at 198.
        const QRect in_area_units(
            device(frame.topLeft()).toPoint(), device(frame.bottomRight() + QPoint(1, 1)).toPoint() - QPoint(1, 1));
        warning = WindowOverlap::warning(in_area_units, _ui.monitor_area_input->text());
    }
    if (warning)
        _log_event(QStringLiteral("Warning: %1").arg(*warning));
    // Set at each successful start, also with an empty text, so that a warning from an earlier
    // capture does not stay. The log gets the full sentence and the status line the short form.
    _core.status_line().set_capture_warning(warning ? WindowOverlap::short_form() : QString());
}

void MainWindow::stop_capture()
{
    _core.capture().stop_capture();
}

void MainWindow::pause_capture()
{
    _core.capture().pause_capture();
}

void MainWindow::_show_capture_state(CaptureState state)
{
    // Idle leaves only Start enabled. A running and a paused capture both leave Stop and the pause
    // button, so a paused one has to be resumed or stopped before another can start.
    _ui.start_button->setEnabled(state == CaptureState::idle);
    _ui.stop_button->setEnabled(state != CaptureState::idle);
    _ui.pause_button->setEnabled(state != CaptureState::idle);
    _ui.pause_button->setText(state == CaptureState::paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

void MainWindow::_handle_sensitivity_change(int value)
{
    _ui.sensitivity_label->setText(QStringLiteral("%1%").arg(value));
    // The whole form goes along with the new value, because a capture under way restarts with the
    // fields as they are at this moment.
    _core.change_sensitivity(value, _capture_request());
}

void MainWindow::single_shot()
{
    if (!_areas->screenshot_area_on_screen())
        return;
    _core.capture().single_shot(_ui.save_path_input->text(), _ui.screenshot_area_input->text());
}

void MainWindow::start_intermittent()
{
    if (!_areas->screenshot_area_on_screen())
        return;
    IntermittentRequest request;
    request.save_path = _ui.save_path_input->text();
    request.screenshot_area = _ui.screenshot_area_input->text();
    request.interval = _ui.interval_input->text();
    request.duration = _ui.duration_input->text();
    request.sensitivity = _ui.sensitivity_slider->value();
    _core.intermittent().start_intermittent(request);
}

void MainWindow::stop_intermittent()
{
    _core.intermittent().stop_intermittent();
}

void MainWindow::_show_intermittent_running(bool running)
{
    _ui.start_intermittent_button->setEnabled(!running);
    _ui.stop_intermittent_button->setEnabled(running);
}

// Shortcut.

void MainWindow::_update_shortcut_label()
{
    _ui.current_shortcut_label->setText(ShortcutMatcher::label_text(_ui.ctrl_check->isChecked(),
        _ui.alt_check->isChecked(), _ui.shift_check->isChecked(), _ui.cmd_check->isChecked(), _ui.key_input->text()));
}

void MainWindow::_show_shortcut_advice()
{
    // No advice means that nothing needs explaining here, and the desktop's shortcut is not
    // offered either.
    if (_core.shortcut().advice_instead().isEmpty())
        return;
    _ui.show_shortcut_advice(_core.shortcut().advice_instead());
    DesktopShortcut& desktop = _core.desktop_shortcut();
    if (!desktop.available())
        return;
    _ui.offer_desktop_shortcut(desktop.place());
    _ui.remove_desktop_shortcut_button->setEnabled(desktop.bound());
    // The reference names the core's own object and not a local copy, so the lambda may keep it
    // after this method returns; it relies on the core outliving the button.
    connect(_ui.add_desktop_shortcut_button, &QPushButton::clicked, this, [this, &desktop] {
        try {
            // A combination that cannot be bound throws. The reason is then shown, and the remove
            // button stays as it was.
            desktop.bind(_ui.ctrl_check->isChecked(), _ui.alt_check->isChecked(), _ui.shift_check->isChecked(),
                _ui.cmd_check->isChecked(), _ui.key_input->text());
        } catch (const std::exception& error) {
            show_warning(QString::fromUtf8(error.what()));
            return;
        }
        _ui.remove_desktop_shortcut_button->setEnabled(true);
        // Takes what follows the first colon and space of the label, so "Name: Ctrl+K" gives
        // "Ctrl+K". It depends on the label keeping that form.
        const QString keys = _ui.current_shortcut_label->text().section(QStringLiteral(": "), 1);
        QMessageBox::information(this, QStringLiteral("Keyboard Shortcut"),
            QStringLiteral("%1 now takes a single shot, set in %2.").arg(keys, desktop.place()));
    });
    connect(_ui.remove_desktop_shortcut_button, &QPushButton::clicked, this, [this, &desktop] {
        desktop.unbind();
        // Asked again and not assumed, so the button stays usable if the shortcut is still bound.
        _ui.remove_desktop_shortcut_button->setEnabled(desktop.bound());
    });
}

void MainWindow::_setup_keyboard_shortcut()
{
    // One changed part arms the whole combination again, and the label is then written from the
    // same boxes, so the two agree.
    _core.shortcut().arm(_ui.ctrl_check->isChecked(), _ui.alt_check->isChecked(), _ui.shift_check->isChecked(),
        _ui.cmd_check->isChecked(), _ui.key_input->text());
    _update_shortcut_label();
}

// Areas.

void MainWindow::set_area(const QString& kind)
{
    _areas->set_area(kind);
}

void MainWindow::clear_ignore_areas()
{
    _areas->clear_ignore_areas();
}

void MainWindow::show_area()
{
    _areas->show_area();
}

void MainWindow::apply_slides_preset()
{
    // The preset is applied to a copy of the form and only the controls below are written back, so
    // a setting added to the preset needs a line here too. Loading the whole form would also set
    // the window's size and place and the Searchable tick.
    ProfileForm form = get_current_settings();
    SlidesPreset::apply_to(form);
    _ui.wait_until_still_check->setChecked(form.wait_until_still);
    _ui.still_time_input->setText(form.still_time);
    _ui.skip_repeats_check->setChecked(form.skip_repeats);
    _ui.save_first_picture_check->setChecked(form.save_first_picture);
    // Last: a running capture restarts at a new sensitivity with the fields
    // as they are then, the preset's among them.
    _ui.sensitivity_slider->setValue(int(form.sensitivity));
    // A stored value past the slider's range left the label showing it.
    _ui.sensitivity_label->setText(QStringLiteral("%1%").arg(form.sensitivity));
}
