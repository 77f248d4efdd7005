/*
 * Writes each request down as a line in calls, then either updates the small state a selection
 * list would have or returns an answer set beforehand. The names last shown decide which later
 * selections succeed.
 */
#include "support/recording_profile_view.h"

void RecordingProfileView::show_profile_names(const QStringList& shown)
{
    calls << QStringLiteral("names: %1").arg(shown.join(QStringLiteral(", ")));
    names = shown;
    // value(0) gives an empty string for an empty list, where first() would fail.
    selected = shown.value(0);
}

void RecordingProfileView::select_profile(const QString& name)
{
    calls << QStringLiteral("select: %1").arg(name);
    // A name the list lacks leaves nothing selected, as in a combo box.
    selected = names.contains(name) ? name : QString();
}

void RecordingProfileView::load_profile_data(const ProfileForm& loaded)
{
    // Only the save path is noted. form stays as it was, so get_current_settings() does not return
    // what was loaded here.
    calls << QStringLiteral("load: %1").arg(loaded.save_path);
}

std::optional<QString> RecordingProfileView::ask_profile_name()
{
    calls << QStringLiteral("ask name");
    return name_answer;
}

bool RecordingProfileView::confirm_delete(const QString& name)
{
    calls << QStringLiteral("confirm: %1").arg(name);
    return delete_answer;
}

void RecordingProfileView::show_error(const QString& message)
{
    calls << QStringLiteral("error: %1").arg(message);
}

void RecordingProfileView::show_success(const QString& message)
{
    calls << QStringLiteral("success: %1").arg(message);
}

void RecordingProfileView::show_warning(const QString& message)
{
    calls << QStringLiteral("warning: %1").arg(message);
}
