#pragma once

#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QObject>
#include <QString>

class ProfileView;

// The profile flows between the settings store and a front end: filling the
// list, loading a profile, and New, Save and Delete. Holds no dialog; it asks
// its view.
class ProfileController : public QObject
{
    Q_OBJECT

public:
    explicit ProfileController(SettingsManager& settings_manager, QObject* parent = nullptr);

    void set_view(ProfileView* view) { _view = view; }
    ProfileView* view() const { return _view; }
    SettingsManager& settings_manager() { return _settings_manager; }

    // Shows the stored names with the store's current profile selected,
    // which the view loads as it loads any selection.
    void update_profile_list();
    // A name that the store lacks loads nothing.
    void load_profile(const QString& name);
    void load_current_profile();
    // Tells the view once what the store could not use as stored at start.
    void report_load_problem();
    void new_profile();
    void save_profile();
    void delete_profile();

    // True while a profile's values go into the view: a control that
    // changes then is changed by the load, not by the user.
    bool loading() const { return _loading; }

Q_SIGNALS:
    // Every value of a profile is in the view; shown is what it now holds.
    void profile_loaded(const ProfileForm& shown);

private:
    void _load(const Profile& profile);
    // Gathers the view's values and stores them under name; the view says
    // why when a field does not parse or the file cannot be written.
    bool _store_current_settings(const QString& name);

    SettingsManager& _settings_manager;
    ProfileView* _view = nullptr;
    bool _load_problem_reported = false;
    bool _loading = false;
};
