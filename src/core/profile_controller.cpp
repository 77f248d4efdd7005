#include "core/profile_controller.h"

#include "core/profile_view.h"
#include "utils/settings_manager.h"

#include <QScopedValueRollback>

#include <exception>

namespace {

QString reason_of(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

ProfileController::ProfileController(SettingsManager& settings_manager, QObject* parent)
    : QObject(parent)
    , _settings_manager(settings_manager)
{
}

void ProfileController::update_profile_list()
{
    const SettingsDocument profiles = _settings_manager.get_profiles();
    QStringList names;
    for (auto it = profiles.begin(); it != profiles.end(); ++it)
        names.append(QString::fromStdString(it.key()));
    _view->show_profile_names(names);
    // The current profile, not the first: at start its values are the ones
    // loaded, and Save stores them under the name selected.
    _view->select_profile(_settings_manager.current_profile_name());
}

void ProfileController::load_profile(const QString& name)
{
    if (name.isEmpty())
        return;
    // get_profile would hand back the default profile for a name the store
    // lacks; such a name loads nothing instead.
    const SettingsDocument profiles = _settings_manager.get_profiles();
    const auto it = profiles.find(name.toStdString());
    if (it == profiles.end() || !it->is_object() || it->empty())
        return;
    _load(*it);
}

void ProfileController::load_current_profile()
{
    // A current name that the store lacks resolves to the first stored
    // profile, as it does for the list's selection, so both show the same one.
    const Profile profile = _settings_manager.get_profile();
    if (profile.is_object() && !profile.empty())
        _load(profile);
}

void ProfileController::_load(const Profile& profile)
{
    {
        const QScopedValueRollback<bool> loading(_loading, true);
        _view->load_profile_data(ProfileForm::from_profile(profile));
    }
    Q_EMIT profile_loaded(_view->get_current_settings());
}

void ProfileController::report_load_problem()
{
    if (_load_problem_reported)
        return;
    _load_problem_reported = true;
    if (const std::optional<QString> problem = _settings_manager.load_problem())
        _view->show_warning(*problem);
}

bool ProfileController::_store_current_settings(const QString& name)
{
    Profile profile;
    try {
        const SettingsDocument& stored = _settings_manager.get_profiles();
        const auto earlier = stored.find(name.toStdString());
        profile = _view->get_current_settings().to_profile(earlier == stored.end() ? Profile() : *earlier);
    } catch (const std::exception& error) {
        _view->show_error(reason_of(error));
        return false;
    }
    try {
        _settings_manager.save_profile(name, profile);
    } catch (const std::exception& error) {
        _view->show_error(QStringLiteral("Failed to save settings: %1").arg(reason_of(error)));
        return false;
    }
    return true;
}

void ProfileController::new_profile()
{
    const std::optional<QString> name = _view->ask_profile_name();
    if (!name || name->isEmpty())
        return;
    if (_settings_manager.get_profiles().contains(name->toStdString())) {
        _view->show_error(QStringLiteral("Profile '%1' already exists.").arg(*name));
        return;
    }
    // Stored, the new name is the current profile, which the list selects.
    if (_store_current_settings(*name))
        update_profile_list();
}

void ProfileController::save_profile()
{
    const QString name = _view->selected_profile();
    if (name.isEmpty()) {
        _view->show_error(QStringLiteral("Please select or create a profile first."));
        return;
    }
    if (!_store_current_settings(name))
        return;
    _view->show_success(QStringLiteral("Settings saved successfully."));
}

void ProfileController::delete_profile()
{
    const QString name = _view->selected_profile();
    if (name.isEmpty()) {
        _view->show_error(QStringLiteral("Please select or create a profile first."));
        return;
    }
    // With no profile left the store would fall back to the default profile
    // at the next start, which the user did not ask for.
    if (_settings_manager.get_profiles().size() <= 1) {
        _view->show_error(QStringLiteral("Cannot delete the last profile."));
        return;
    }
    if (!_view->confirm_delete(name))
        return;
    try {
        _settings_manager.delete_profile(name);
    } catch (const std::exception& error) {
        // A failed write leaves the store's document as it was, so the
        // profile is still listed and still in the file.
        _view->show_error(QStringLiteral("Failed to delete profile: %1").arg(reason_of(error)));
    }
    update_profile_list();
}
