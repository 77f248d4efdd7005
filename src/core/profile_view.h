#pragma once

#include "utils/profile_form.h"

#include <QString>
#include <QStringList>

#include <optional>

/**
 * What the profile flows need from a front end: showing profiles, gathering
 * the user's values, and asking and telling the user things.
 */
class ProfileView
{
public:
    virtual ~ProfileView() = default;

    /** Replaces the list of names, loading none of them. */
    virtual void show_profile_names(const QStringList& names) = 0;
    /** The selected name, or empty. */
    virtual QString selected_profile() const = 0;
    /**
     * Selects name, which loads it through ProfileController::load_profile
     * as the user's own choice does. After show_profile_names no name is
     * selected, so the selection always loads.
     */
    virtual void select_profile(const QString& name) = 0;
    virtual void load_profile_data(const ProfileForm& form) = 0;
    virtual ProfileForm get_current_settings() const = 0;
    /** The name for a new profile, as typed; none when the user cancelled. */
    virtual std::optional<QString> ask_profile_name() = 0;
    virtual bool confirm_delete(const QString& name) = 0;
    virtual void show_error(const QString& message) = 0;
    virtual void show_success(const QString& message) = 0;
    /** A problem the user should know of that stops nothing. */
    virtual void show_warning(const QString& message) = 0;
};
