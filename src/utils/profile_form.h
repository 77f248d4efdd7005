#pragma once

#include "utils/settings_manager.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// A profile as the control window shows it: texts for the text fields, ticks
// for the check boxes, the slider's number, and the window geometry when the
// profile holds a usable one. Knows every profile member, its type and the
// value it takes when absent, so the window only moves values to and from its
// widgets.
class ProfileForm
{
public:
    QString save_path;
    QString screenshot_area;
    QString monitor_area;
    // As stored; the slider clamps it, the label shows it unclamped.
    qint64 sensitivity = 50;
    QString min_interval = QStringLiteral("1.0");
    bool auto_stop_enabled = true;
    QString auto_stop_duration = QStringLiteral("60.0");
    QString intermittent_interval = QStringLiteral("5.0");
    QString intermittent_duration = QStringLiteral("10.0");
    bool shortcut_ctrl = true;
    bool shortcut_alt = true;
    bool shortcut_shift = true;
    QString shortcut_key = QStringLiteral("J");
    bool shortcut_enabled = true;
    // Set when both members are present and non-zero.
    std::optional<QSize> window_size;
    // Set when both members are present; zero counts.
    std::optional<QPoint> window_position;
    bool close_on_finish = false;
    // The slide options; each member is written only when it differs from
    // its default, so a profile that uses none stays as it always was.
    bool wait_until_still = false;
    QString still_time = QStringLiteral("2.0");
    bool skip_repeats = false;
    bool save_first_picture = false;
    // Area texts of the parts of the monitor area where changes never count;
    // written only when there is one, and read as none when the member, or
    // any of its entries, is not what it should be.
    QStringList ignore_areas;
    // Parts of the monitor area that keep moving do not count; written only
    // when ticked.
    bool ignore_moving = false;
    // Tesseract's name of the language the exports read the pictures in
    // ("deu", "eng+fra"); empty for the locale's. Written only when set.
    QString ocr_language;

    // A member that is absent, or of the wrong JSON type, takes its absent
    // value; numbers take their display form.
    static ProfileForm from_profile(const Profile& profile);

    // The members in the order the settings file keeps them. The number
    // texts must parse as decimal numbers; otherwise throws
    // std::invalid_argument naming the field. The window member is written
    // only when both its size and position are set. Members of stored that
    // the form does not know, at any level, are kept after the known ones,
    // so that a file from a newer version loses nothing.
    Profile to_profile(const Profile& stored = Profile()) const;
};
