#pragma once

#include <QString>

class ProfileView;
class SettingsManager;

// The profile flows between the settings store and a front end: filling the
// list, loading a profile, and New, Save and Delete. Holds no dialog; it asks
// its view.
class ProfileController
{
public:
    explicit ProfileController(SettingsManager& settings_manager);

    void set_view(ProfileView* view) { _view = view; }
    SettingsManager& settings_manager() { return _settings_manager; }

    void update_profile_list();
    // A name that the store lacks loads nothing.
    void load_profile(const QString& name);
    void load_current_profile();
    // Tells the view once what the store could not use as stored at start.
    void report_load_problem();
    void new_profile();
    void save_profile();
    void delete_profile();

private:
    // Gathers the view's values and stores them under name; the view says
    // why when a field does not parse or the file cannot be written.
    bool _store_current_settings(const QString& name);

    SettingsManager& _settings_manager;
    ProfileView* _view = nullptr;
    bool _load_problem_reported = false;
};
