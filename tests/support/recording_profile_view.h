#pragma once

#include "core/profile_view.h"

#include <QStringList>

#include <optional>

// Stands in for the window in the profile flows: each call the controller
// makes is recorded as a line, in order; questions are answered from fields
// the test sets, and the gathered values are a form the test fills in.
// Showing names selects the first, as the window does, but loads nothing:
// the lines then hold only what the controller itself asked for.
class RecordingProfileView : public ProfileView
{
public:
    // "names: A, B", "select: B", "load: <save path>", "ask name",
    // "confirm: B", "error: <message>", "success: <message>",
    // "warning: <message>".
    QStringList calls;
    QStringList names;
    QString selected;
    ProfileForm form;
    std::optional<QString> name_answer;
    bool delete_answer = true;

    void show_profile_names(const QStringList& shown) override;
    QString selected_profile() const override { return selected; }
    void select_profile(const QString& name) override;
    void load_profile_data(const ProfileForm& loaded) override;
    ProfileForm get_current_settings() const override { return form; }
    std::optional<QString> ask_profile_name() override;
    bool confirm_delete(const QString& name) override;
    void show_error(const QString& message) override;
    void show_success(const QString& message) override;
    void show_warning(const QString& message) override;
};
