/*
 * Moves settings between the window's widgets and the profiles held by settings_manager, with
 * ProfileForm as the typed step between them. Loading runs from the store through from_profile
 * into the widgets; saving gathers the widgets into a form, which to_profile turns into what the
 * store takes. The combo box ties the two together: its current text names the profile to save or
 * delete, and changing it loads another over what the widgets show. Rebuilding the list can
 * therefore discard unsaved edits, so new_profile stores first and rebuilds afterwards.
 */
#include "ui/main_window.h"

#include "utils/profile_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSlider>

#include <algorithm>
#include <exception>
#include <limits>

namespace {

// Reads what() as UTF-8, the encoding toStdString produces, so a non-ASCII name quoted in a
// message stays readable.
QString reason_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

void MainWindow::update_profile_list()
{
    const SettingsDocument profiles = settings_manager.get_profiles();
    // Each change of the selected text loads that profile, so clearing and
    // refilling loads the first one.
    profile_combo->clear();
    for (auto it = profiles.begin(); it != profiles.end(); ++it)
        profile_combo->addItem(QString::fromStdString(it.key()));
    if (profile_combo->count() > 0)
        profile_combo->setCurrentIndex(0);
}

void MainWindow::load_profile(const QString& name)
{
    // Clearing the combo box leaves its current text empty, so this case comes up during a rebuild
    // of the list.
    if (name.isEmpty())
        return;
    // get_profile would hand back the default profile for a name the store
    // lacks; such a name loads nothing instead.
    const SettingsDocument profiles = settings_manager.get_profiles();
    const auto it = profiles.find(name.toStdString());
    // The empty object makes load_profile_data return at once, leaving the widgets as they were.
    load_profile_data(it != profiles.end() ? *it : Profile::object());
}

// Goes straight to the store's own choice of profile and leaves the combo box's selection alone.
void MainWindow::load_current_profile()
{
    load_profile_data(settings_manager.get_profile());
}

void MainWindow::load_profile_data(const Profile& profile)
{
    if (!profile.is_object() || profile.empty())
        return;
    // The whole form is read before the first widget is touched, so an exception here cannot leave
    // the window half filled.
    const ProfileForm form = ProfileForm::from_profile(profile);

    save_path_input->setText(form.save_path);
    screenshot_area_input->setText(form.screenshot_area);
    monitor_area_input->setText(form.monitor_area);

    // The form's number is wider than the int the slider takes. A stored 3000000000 becomes
    // 2147483647 here instead of wrapping to a negative value, and setValue then limits it to the
    // slider's own range.
    const qint64 slider_value
        = std::clamp<qint64>(form.sensitivity, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    sensitivity_slider->setValue(int(slider_value));
    sensitivity_label->setText(QStringLiteral("%1%").arg(form.sensitivity));

    min_interval_input->setText(form.min_interval);
    auto_stop_check->setChecked(form.auto_stop_enabled);
    stop_after_input->setText(form.auto_stop_duration);
    interval_input->setText(form.intermittent_interval);
    duration_input->setText(form.intermittent_duration);

    ctrl_check->setChecked(form.shortcut_ctrl);
    alt_check->setChecked(form.shortcut_alt);
    shift_check->setChecked(form.shortcut_shift);
    // The field's length limit keeps the first character.
    key_input->setText(form.shortcut_key);
    enable_shortcut_check->setChecked(form.shortcut_enabled);
    _update_shortcut_label();

    if (form.window_size)
        resize(*form.window_size);
    if (form.window_position) {
        // Clamped with the size the window has now, which the minimum size
        // may have overruled.
        QPoint position = *form.window_position;
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            const QSize screen = primary->geometry().size();
            // On a screen 1920 wide with a window 800 wide, x may be 0 to 1120: 1500 becomes 1120
            // and -50 becomes 0. The max is applied last so that a window wider than the screen,
            // whose upper limit is negative, still starts at 0.
            position.setX(std::max(0, std::min(position.x(), screen.width() - width())));
            position.setY(std::max(0, std::min(position.y(), screen.height() - height())));
        }
        move(position);
    }

    close_on_finish_check->setChecked(form.close_on_finish);
}

// The counterpart of load_profile_data: a setting added to one needs adding to the other, or it
// will not survive a save and reload.
Profile MainWindow::_get_current_settings()
{
    ProfileForm form;
    form.save_path = save_path_input->text();
    form.screenshot_area = screenshot_area_input->text();
    form.monitor_area = monitor_area_input->text();
    form.sensitivity = sensitivity_slider->value();
    form.min_interval = min_interval_input->text();
    form.auto_stop_enabled = auto_stop_check->isChecked();
    form.auto_stop_duration = stop_after_input->text();
    form.intermittent_interval = interval_input->text();
    form.intermittent_duration = duration_input->text();
    form.shortcut_ctrl = ctrl_check->isChecked();
    form.shortcut_alt = alt_check->isChecked();
    form.shortcut_shift = shift_check->isChecked();
    form.shortcut_key = key_input->text();
    form.shortcut_enabled = enable_shortcut_check->isChecked();
    // size() pairs with resize() and pos() with move(), so a saved window does not drift by the
    // width of its frame when restored.
    form.window_size = size();
    form.window_position = pos();
    form.close_on_finish = close_on_finish_check->isChecked();
    return form.to_profile();
}

// Reports a failure to the user itself, so callers simply return on false. Gathering and saving
// are tried separately because a bad setting is shown by its reason alone, while a store failure
// is introduced as one.
bool MainWindow::_store_current_settings(const QString& name)
{
    Profile profile;
    try {
        profile = _get_current_settings();
    } catch (const std::exception& error) {
        QMessageBox::warning(this, QStringLiteral("Error"), reason_of(error));
        return false;
    }
    try {
        settings_manager.save_profile(name, profile);
    } catch (const std::exception& error) {
        QMessageBox::warning(
            this, QStringLiteral("Error"), QStringLiteral("Failed to save settings: %1").arg(reason_of(error)));
        return false;
    }
    return true;
}

void MainWindow::new_profile()
{
    bool accepted = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New Profile"),
        QStringLiteral("Enter profile name:"), QLineEdit::Normal, QString(), &accepted);
    if (!accepted || name.isEmpty())
        return;
    if (settings_manager.get_profiles().contains(name.toStdString())) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Profile '%1' already exists.").arg(name));
        return;
    }

    if (!_store_current_settings(name))
        return;

    update_profile_list();
    // The rebuild has just loaded the first profile over the widgets; selecting the new name
    // brings back the values stored above.
    profile_combo->setCurrentIndex(profile_combo->findText(name));
}

void MainWindow::save_profile()
{
    const QString name = profile_combo->currentText();
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Please select or create a profile first."));
        return;
    }

    // The set of names is unchanged, so the list is not rebuilt, which would move the selection to
    // the first profile.
    if (!_store_current_settings(name))
        return;
    QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("Settings saved successfully."));
}

void MainWindow::delete_profile()
{
    const QString name = profile_combo->currentText();
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Please select or create a profile first."));
        return;
    }
    // With no profile left the store would fall back to the default profile
    // at the next start, which the user did not ask for.
    if (settings_manager.get_profiles().size() <= 1) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Cannot delete the last profile."));
        return;
    }
    const auto answer = QMessageBox::question(this, QStringLiteral("Delete Profile"),
        QStringLiteral("Delete profile '%1'?").arg(name), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // No is the default button and also the answer when the dialog is dismissed, so only an
    // explicit Yes deletes.
    if (answer != QMessageBox::Yes)
        return;

    try {
        settings_manager.delete_profile(name);
    } catch (const std::exception& error) {
        // The store has already dropped the profile from its document; the
        // list below follows the store, and the next save writes the file.
        QMessageBox::warning(
            this, QStringLiteral("Error"), QStringLiteral("Failed to delete profile: %1").arg(reason_of(error)));
    }
    update_profile_list();
}
