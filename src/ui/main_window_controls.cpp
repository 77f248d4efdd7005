/*
 * Builds the main window's form in code and keeps pointers to its controls. setup comes first: it
 * fills one vertical layout from top to bottom, passing the controls through small helpers that
 * give them object names, tooltips and captions, and tightens margins and spacing at the end, when
 * the layouts exist. The two methods after it add widgets to the shortcut group that setup made,
 * so they need it to have run. No signal is connected here, and the widgets are owned through Qt's
 * parents.
 */
#include "ui/main_window_controls.h"

#include "ui/change_meter_bar.h"
#include "ui/ignore_areas_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

// Hands the same widget back, so that a control can be created, named and stored in one
// expression. The template keeps the concrete type, so the result fits a QPushButton* or
// QLineEdit* member without a cast. The name is what findChild and style sheet selectors look a
// widget up by.
template <typename Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Hidden until the field's area cannot be grabbed.
QLabel* warning_sign(const char* name)
{
    auto* sign = named(new QLabel, name);
    // The size comes from the style rather than from a fixed number, so the sign matches the other
    // small icons of the desktop's theme.
    const int size = sign->style()->pixelMetric(QStyle::PM_SmallIconSize);
    sign->setPixmap(sign->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
    // A widget hidden explicitly stays hidden when its window is shown, and a layout gives it no
    // room, so the field beside it has the full width until the sign is needed.
    sign->hide();
    return sign;
}

// For a control whose visible text says too little out of context: what a
// screen reader calls it, and what the pointer's tooltip explains.
template <typename Widget> Widget* described(Widget* widget, const QString& accessible_name, const QString& tooltip)
{
    // An empty name means that the visible text will do: the accessible name stays unset, and Qt
    // falls back to a button's own text or to the caption whose buddy the control is.
    if (!accessible_name.isEmpty())
        widget->setAccessibleName(accessible_name);
    widget->setToolTip(tooltip);
    return widget;
}

// Makes the caption of a control. The buddy relation gives a control without an accessible name of
// its own the caption's text as its name, so the control has to exist before its caption. The
// label has no parent yet; the layout that takes it provides one.
QLabel* label_for(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// Meant to be called once per window. A second call would replace the central widget, which
// deletes the first set of controls, and would point the members at new ones that lack any
// connection made to the old.
void MainWindowControls::setup(QMainWindow* window)
{
    // A QMainWindow has a layout of its own for its bars and docks, so the form cannot be laid out
    // on the window itself; it goes into a central widget, which the window then owns.
    auto* central = new QWidget(window);
    window->setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);

    // Settings.
    auto* settings_group = new QGroupBox(QStringLiteral("Settings"));
    auto* settings_layout = new QVBoxLayout(settings_group);

    auto* profile_row = new QHBoxLayout;
    profile_combo = named(new QComboBox, "profile_combo");
    new_button = named(new QPushButton(QStringLiteral("New")), "new_button");
    delete_button = named(new QPushButton(QStringLiteral("Delete")), "delete_button");
    described(profile_combo, QStringLiteral("Selected Setting"),
        QStringLiteral("The profile whose settings the window shows; Save stores them in it"));
    // On Linux Qt gives a drop-down list's current item as its name, and the
    // name set here only on other systems: the description says it there.
    profile_combo->setAccessibleDescription(QStringLiteral("Selected Setting"));
    described(new_button, QString(), QStringLiteral("Make a new profile from the settings shown"));
    described(delete_button, QString(), QStringLiteral("Delete the selected profile"));
    profile_row->addWidget(label_for(QStringLiteral("Selected Setting:"), profile_combo));
    profile_row->addWidget(profile_combo);
    auto* profile_buttons = new QHBoxLayout;
    profile_buttons->addWidget(new_button);
    profile_buttons->addWidget(delete_button);
    profile_row->addLayout(profile_buttons);
    // The row's widgets were created without a parent. Adding the row to a layout that already
    // sits on the group box makes the box their parent and so their owner; a row that is never
    // added would leave its widgets without one.
    settings_layout->addLayout(profile_row);

    auto* save_path_row = new QHBoxLayout;
    save_path_input = named(new QLineEdit, "save_path_input");
    browse_button = named(new QPushButton(QStringLiteral("Browse")), "browse_button");
    described(browse_button, QString(), QStringLiteral("Choose the folder the screenshots are saved in"));
    save_path_row->addWidget(label_for(QStringLiteral("Save Path:"), save_path_input));
    save_path_row->addWidget(save_path_input);
    save_path_row->addWidget(browse_button);
    settings_layout->addLayout(save_path_row);

    auto* areas_block = new QVBoxLayout;
    auto* screenshot_row = new QHBoxLayout;
    screenshot_area_input = named(new QLineEdit, "screenshot_area_input");
    set_screenshot_area_button = named(new QPushButton(QStringLiteral("Set")), "set_screenshot_area_button");
    // Both area rows have a button that reads just "Set", so each gets an accessible name of its
    // own to tell the two apart.
    described(set_screenshot_area_button, QStringLiteral("Set screenshot area"),
        QStringLiteral("Draw the screenshot area on the screen"));
    screenshot_row->addWidget(label_for(QStringLiteral("Screenshot Area:"), screenshot_area_input));
    screenshot_row->addWidget(screenshot_area_input);
    screenshot_area_warning = warning_sign("screenshot_area_warning");
    screenshot_row->addWidget(screenshot_area_warning);
    screenshot_row->addWidget(set_screenshot_area_button);
    areas_block->addLayout(screenshot_row);

    auto* monitor_row = new QHBoxLayout;
    monitor_area_input = named(new QLineEdit, "monitor_area_input");
    set_monitor_area_button = named(new QPushButton(QStringLiteral("Set")), "set_monitor_area_button");
    same_as_screenshot_button
        = named(new QPushButton(QStringLiteral("Same as Screenshot")), "same_as_screenshot_button");
    described(set_monitor_area_button, QStringLiteral("Set monitor area"),
        QStringLiteral("Draw the monitor area on the screen"));
    described(same_as_screenshot_button, QString(), QStringLiteral("Copy the screenshot area into the monitor area"));
    monitor_row->addWidget(label_for(QStringLiteral("Monitor Area:"), monitor_area_input));
    monitor_row->addWidget(monitor_area_input);
    monitor_area_warning = warning_sign("monitor_area_warning");
    monitor_row->addWidget(monitor_area_warning);
    monitor_row->addWidget(set_monitor_area_button);
    monitor_row->addWidget(same_as_screenshot_button);
    areas_block->addLayout(monitor_row);

    auto* ignore_row = new QHBoxLayout;
    ignore_areas_input = named(new IgnoreAreasField, "ignore_areas_input");
    described(ignore_areas_input, QString(),
        QStringLiteral("Parts of the monitor area where changes never count, such as a camera or a clock"));
    add_ignore_area_button = named(new QPushButton(QStringLiteral("Add Ignore Area")), "add_ignore_area_button");
    described(
        add_ignore_area_button, QString(), QStringLiteral("Draw a part of the monitor area where changes never count"));
    clear_ignore_areas_button = named(new QPushButton(QStringLiteral("Clear")), "clear_ignore_areas_button");
    described(
        clear_ignore_areas_button, QStringLiteral("Clear ignore areas"), QStringLiteral("Remove every ignore area"));
    ignore_row->addWidget(label_for(QStringLiteral("Ignore Areas:"), ignore_areas_input));
    ignore_row->addWidget(ignore_areas_input);
    ignore_row->addWidget(add_ignore_area_button);
    ignore_row->addWidget(clear_ignore_areas_button);
    ignore_moving_check = named(new QCheckBox(QStringLiteral("Ignore what keeps moving")), "ignore_moving_check");
    described(ignore_moving_check, QString(),
        QStringLiteral("Changes in parts of the area that move all the time, such as a camera or a clock, do not "
                       "count"));
    // A spacer is an item of the row, not the row's spacing, so these 12 pixels stay when the
    // spacing is tightened at the end of setup.
    ignore_row->addSpacing(12);
    ignore_row->addWidget(ignore_moving_check);
    areas_block->addLayout(ignore_row);
    settings_layout->addLayout(areas_block);
    layout->addWidget(settings_group);

    // Auto Capture.
    auto* auto_group = new QGroupBox(QStringLiteral("Auto Capture"));
    auto* auto_layout = new QVBoxLayout(auto_group);

    auto* sensitivity_row = new QHBoxLayout;
    sensitivity_slider = named(new QSlider(Qt::Horizontal), "sensitivity_slider");
    // The slider clamps to this range, so a sensitivity of 0 cannot be chosen. The label below is
    // given the matching 50% by hand, because nothing connected here copies the slider's value to
    // it.
    sensitivity_slider->setRange(1, 100);
    sensitivity_slider->setValue(50);
    described(sensitivity_slider, QString(),
        QStringLiteral("At 50% a screenshot is saved when more than half of the monitor area changes; at 100% "
                       "any change counts"));
    sensitivity_label = named(new QLabel(QStringLiteral("50%")), "sensitivity_label");
    sensitivity_row->addWidget(label_for(QStringLiteral("Sensitivity:"), sensitivity_slider));
    sensitivity_row->addWidget(sensitivity_slider);
    sensitivity_row->addWidget(sensitivity_label);
    change_meter = named(new ChangeMeterBar, "change_meter");
    sensitivity_row->addWidget(change_meter);
    slides_preset_button = named(new QPushButton(QStringLiteral("Slides")), "slides_preset_button");
    described(slides_preset_button, QStringLiteral("Settings for slides"),
        QStringLiteral("Sensitivity 100%, wait until still for 1 s, skip repeats and save the first picture: the "
                       "settings for slides"));
    sensitivity_row->addWidget(slides_preset_button);
    auto_layout->addLayout(sensitivity_row);

    auto* interval_row = new QHBoxLayout;
    // The text is only a starting value. No validator is set, so the field can hold any text, and
    // judging it falls to the code that parses it, as start_capture does.
    min_interval_input = named(new QLineEdit(QStringLiteral("1.0")), "min_interval_input");
    min_interval_input->setFixedWidth(100);
    described(min_interval_input, QString(), QStringLiteral("Seconds at least between two automatic screenshots"));
    interval_row->addWidget(label_for(QStringLiteral("Min Interval (s):"), min_interval_input));
    interval_row->addWidget(min_interval_input);
    // The slide options share the row: the window has no height to spare.
    wait_until_still_check = named(new QCheckBox(QStringLiteral("Wait until still for")), "wait_until_still_check");
    described(wait_until_still_check, QString(),
        QStringLiteral("After a change, save the screenshot once the monitor area has stayed still this long, so "
                       "that a slide that builds up is saved finished"));
    still_time_input = named(new QLineEdit(QStringLiteral("2.0")), "still_time_input");
    still_time_input->setFixedWidth(50);
    // This field follows its check box without a caption of its own, so there is no buddy to take
    // a name from, and the accessible name has to be given here.
    described(still_time_input, QStringLiteral("Still time in seconds"),
        QStringLiteral("Seconds the monitor area must stay still before the screenshot"));
    skip_repeats_check = named(new QCheckBox(QStringLiteral("Skip repeats")), "skip_repeats_check");
    described(skip_repeats_check, QString(),
        QStringLiteral("Do not save a screenshot that matches one already saved in this run"));
    save_first_picture_check
        = named(new QCheckBox(QStringLiteral("Save the first picture")), "save_first_picture_check");
    described(
        save_first_picture_check, QString(), QStringLiteral("Also save what the area shows when Start is pressed"));
    interval_row->addSpacing(12);
    interval_row->addWidget(wait_until_still_check);
    interval_row->addWidget(still_time_input);
    interval_row->addWidget(new QLabel(QStringLiteral("s")));
    interval_row->addSpacing(12);
    interval_row->addWidget(skip_repeats_check);
    interval_row->addSpacing(12);
    interval_row->addWidget(save_first_picture_check);
    // The stretch takes up the width left over, which keeps the fields and boxes packed at the
    // left instead of spread over the row.
    interval_row->addStretch();
    auto_layout->addLayout(interval_row);

    auto* stop_row = new QHBoxLayout;
    auto_stop_check = named(new QCheckBox(QStringLiteral("Enable")), "auto_stop_check");
    // As built, auto-stop is on with 60.0 minutes, so a capture started from an untouched form
    // ends by itself.
    auto_stop_check->setChecked(true);
    described(auto_stop_check, QStringLiteral("Enable auto-stop"),
        QStringLiteral("Stop automatic capture by itself after the minutes given"));
    stop_after_input = named(new QLineEdit(QStringLiteral("60.0")), "stop_after_input");
    stop_after_input->setFixedWidth(100);
    described(stop_after_input, QString(), QStringLiteral("Minutes of automatic capture before it stops by itself"));
    // The same text that stop_capture puts back, so the label looks alike before the first run and
    // after a stop; change the two together.
    time_left_label = named(new QLabel(QStringLiteral("Time left: --:--:--")), "time_left_label");
    close_on_finish_check = named(new QCheckBox(QStringLiteral("Close app when finished")), "close_on_finish_check");
    stop_row->addWidget(auto_stop_check);
    stop_row->addWidget(label_for(QStringLiteral("Stop after:"), stop_after_input));
    stop_row->addWidget(stop_after_input);
    stop_row->addWidget(new QLabel(QStringLiteral("minutes")));
    stop_row->addSpacing(12);
    stop_row->addWidget(time_left_label);
    stop_row->addSpacing(12);
    stop_row->addWidget(close_on_finish_check);
    stop_row->addStretch();
    auto_layout->addLayout(stop_row);
    layout->addWidget(auto_group);

    // Controls.
    auto* controls_group = new QGroupBox(QStringLiteral("Controls"));
    auto* controls_layout = new QHBoxLayout(controls_group);
    start_button = named(new QPushButton(QStringLiteral("Start")), "start_button");
    stop_button = named(new QPushButton(QStringLiteral("Stop")), "stop_button");
    // Start enabled, Stop and Pause disabled is the idle state that stop_capture also restores.
    // The Pause button's text is part of that state: pause_capture compares it with "Pause" to
    // choose between pausing and resuming, so rewording it here alone would break the choice.
    stop_button->setEnabled(false);
    pause_button = named(new QPushButton(QStringLiteral("Pause")), "pause_button");
    pause_button->setEnabled(false);
    single_shot_button = named(new QPushButton(QStringLiteral("Single Shot")), "single_shot_button");
    show_area_button = named(new QPushButton(QStringLiteral("Show Area")), "show_area_button");
    described(single_shot_button, QString(), QStringLiteral("Save the screenshot area now"));
    described(show_area_button, QString(), QStringLiteral("Outline both areas on the screen for three seconds"));
    // The list's order is the order from left to right. With no stretch after them, the five
    // buttons share the whole width of the row.
    for (QPushButton* button : { start_button, stop_button, pause_button, single_shot_button, show_area_button })
        controls_layout->addWidget(button);
    layout->addWidget(controls_group);

    // Intermittent Capture.
    auto* intermittent_group = new QGroupBox(QStringLiteral("Intermittent Capture"));
    auto* intermittent_layout = new QVBoxLayout(intermittent_group);
    auto* every_row = new QHBoxLayout;
    // With these starting values, a picture every 5 seconds for 10 minutes, or 600 seconds, comes
    // to about 120 pictures.
    interval_input = named(new QLineEdit(QStringLiteral("5.0")), "interval_input");
    interval_input->setFixedWidth(100);
    duration_input = named(new QLineEdit(QStringLiteral("10.0")), "duration_input");
    duration_input->setFixedWidth(100);
    // The row reads as one sentence, "Every 5.0 seconds for 10.0 minutes", whose pieces say little
    // by themselves. The accessible names therefore spell out what each field holds and in which
    // unit.
    described(interval_input, QStringLiteral("Intermittent period in seconds"),
        QStringLiteral("Seconds between two intermittent screenshots"));
    described(duration_input, QStringLiteral("Intermittent duration in minutes"),
        QStringLiteral("Minutes for which intermittent capture runs"));
    every_row->addWidget(label_for(QStringLiteral("Every"), interval_input));
    every_row->addWidget(interval_input);
    every_row->addWidget(label_for(QStringLiteral("seconds for"), duration_input));
    every_row->addWidget(duration_input);
    every_row->addWidget(new QLabel(QStringLiteral("minutes")));
    every_row->addStretch();
    intermittent_layout->addLayout(every_row);
    auto* intermittent_buttons = new QHBoxLayout;
    start_intermittent_button
        = named(new QPushButton(QStringLiteral("Start Intermittent")), "start_intermittent_button");
    stop_intermittent_button = named(new QPushButton(QStringLiteral("Stop Intermittent")), "stop_intermittent_button");
    // Nothing runs yet, so at first only the Start button of this pair can be pressed.
    stop_intermittent_button->setEnabled(false);
    intermittent_buttons->addWidget(start_intermittent_button);
    intermittent_buttons->addWidget(stop_intermittent_button);
    intermittent_buttons->addStretch();
    intermittent_layout->addLayout(intermittent_buttons);
    layout->addWidget(intermittent_group);

    // Manual Screen Shot Shortcut Key.
    auto* shortcut_group = new QGroupBox(QStringLiteral("Manual Screen Shot Shortcut Key"));
    // Kept in a member because the group's contents can still change after setup: advice may take
    // the place of the key controls, and buttons for the desktop's own shortcut may join them.
    _shortcut_group = shortcut_group;
    auto* shortcut_layout = new QVBoxLayout(shortcut_group);
    auto* keys_row = new QHBoxLayout;
    ctrl_check = named(new QCheckBox(QStringLiteral("Ctrl")), "ctrl_check");
    alt_check = named(new QCheckBox(QStringLiteral("Option")), "alt_check");
    shift_check = named(new QCheckBox(QStringLiteral("Shift")), "shift_check");
    cmd_check = named(new QCheckBox(QStringLiteral("Cmd")), "cmd_check");
    key_input = named(new QLineEdit, "key_input");
    // Longer text is cut to its first character, whether it is typed or set from code. The field
    // may still be empty, so whoever reads it has to allow for no key at all.
    key_input->setMaxLength(1);
    key_input->setFixedWidth(50);
    // The captions Option and Cmd differ from the key names in these tooltips, so these two boxes
    // get an explanation, while Ctrl and Shift need none.
    described(alt_check, QString(), QStringLiteral("The Alt key"));
    described(cmd_check, QString(), QStringLiteral("The Super (Windows) key"));
    described(key_input, QString(), QStringLiteral("The shortcut's key: one character"));
    for (QCheckBox* box : { ctrl_check, alt_check, shift_check, cmd_check })
        keys_row->addWidget(box);
    keys_row->addWidget(label_for(QStringLiteral("Key:"), key_input));
    keys_row->addWidget(key_input);
    keys_row->addStretch();
    shortcut_layout->addLayout(keys_row);
    current_shortcut_label = named(new QLabel(QStringLiteral("Current Shortcut: None")), "current_shortcut_label");
    shortcut_layout->addWidget(current_shortcut_label);
    enable_shortcut_check
        = named(new QCheckBox(QStringLiteral("Enable Shortcut Key Capture")), "enable_shortcut_check");
    enable_shortcut_check->setChecked(true);
    shortcut_layout->addWidget(enable_shortcut_check);
    layout->addWidget(shortcut_group);

    // Captures counter.
    auto* counter_frame = new QFrame;
    auto* counter_layout = new QHBoxLayout(counter_frame);
    captures_label = named(new QLabel(QStringLiteral("0")), "captures_label");
    reset_counter_button = named(new QPushButton(QStringLiteral("Reset Counter")), "reset_counter_button");
    open_folder_button = named(new QPushButton(QStringLiteral("Open Folder")), "open_folder_button");
    repeats_skipped_label = named(new QLabel(QStringLiteral("Repeats skipped: 0")), "repeats_skipped_label");
    described(repeats_skipped_label, QString(),
        QStringLiteral("Screenshots not saved because they matched one already saved in the run"));
    export_pdf_button = named(new QPushButton(QStringLiteral("Export PDF\u2026")), "export_pdf_button");
    described(export_pdf_button, QString(),
        QStringLiteral("Save the screenshots of this run, or of the last one, as one PDF"));
    export_notes_button = named(new QPushButton(QStringLiteral("Export Notes\u2026")), "export_notes_button");
    described(export_notes_button, QString(),
        QStringLiteral("Save the screenshots of this run, or of the last one, with their text as Markdown notes"));
    searchable_check = named(new QCheckBox(QStringLiteral("Searchable (recognise text)")), "searchable_check");
    // The box's own text serves as its accessible name, and this longer text is added as the
    // description. No tooltip is set, so someone using the pointer sees the caption alone.
    searchable_check->setAccessibleDescription(QStringLiteral("Export PDF puts the text read in the screenshots "
                                                              "under them, so that viewers find and select it"));
    from_recording_button = named(new QPushButton(QStringLiteral("From Recording\u2026")), "from_recording_button");
    described(from_recording_button, QString(),
        QStringLiteral("Save the slides of a recorded talk into the folder, with this profile's options"));
    // A label's text reaches a screen reader only as its name, so the count
    // is the name; the caption is tied to it as its labelled-by relation.
    described(captures_label, QString(), QStringLiteral("Screenshots taken since the start or the last reset"));
    described(reset_counter_button, QString(), QStringLiteral("Set the count of captures back to 0"));
    described(open_folder_button, QString(), QStringLiteral("Show the save folder in the file browser"));
    counter_layout->addWidget(label_for(QStringLiteral("Captures:"), captures_label));
    counter_layout->addWidget(captures_label);
    counter_layout->addWidget(repeats_skipped_label);
    counter_layout->addWidget(reset_counter_button);
    counter_layout->addWidget(open_folder_button);
    counter_layout->addStretch();
    // The running state shares the counter's row: the window has no status
    // bar, and no height to spare at its minimum size.
    status_label = named(new QLabel(QStringLiteral("Idle")), "status_label");
    last_screenshot_label = named(new QLabel, "last_screenshot_label");
    // The row's last word, and the one the window's narrowest width gives
    // up first: the time of the last screenshot is cut short rather than
    // the window widened.
    last_screenshot_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    counter_layout->addWidget(status_label);
    counter_layout->addWidget(last_screenshot_label);
    layout->addWidget(counter_frame);

    // Window buttons.
    // In a widget of its own, as the counter's row is: its layout is what
    // the buttons' parent holds.
    auto* window_frame = new QWidget;
    auto* window_row = new QHBoxLayout(window_frame);
    // This widget draws no frame, so the style's margins would only indent the row and cost it
    // width.
    window_row->setContentsMargins(0, 0, 0, 0);
    shrink_button = named(new QPushButton(QStringLiteral("-")), "shrink_button");
    // A screen reader can make little of a bare minus or plus sign, so the accessible name and the
    // tooltip both state the action.
    described(shrink_button, QStringLiteral("Shrink window"), QStringLiteral("Shrink window"));
    grow_button = named(new QPushButton(QStringLiteral("+")), "grow_button");
    described(grow_button, QStringLiteral("Grow window"), QStringLiteral("Grow window"));
    save_button = named(new QPushButton(QStringLiteral("Save")), "save_button");
    described(save_button, QString(), QStringLiteral("Store all settings in the selected profile"));
    close_button = named(new QPushButton(QStringLiteral("Close")), "close_button");
    // The exports share the window's row: the counter's has no width to
    // spare at the window's narrowest.
    for (QWidget* export_control : std::initializer_list<QWidget*> {
             export_notes_button, searchable_check, export_pdf_button, from_recording_button })
        window_row->addWidget(export_control);
    // The stretch splits the row: the exports stay at the left edge and the window's own buttons
    // go to the right.
    window_row->addStretch();
    // These four pointers have one type, so a plain brace list is enough. The list above mixes a
    // check box with buttons, from which no common type can be deduced, and so has to spell out
    // its element type.
    for (QPushButton* button : { shrink_button, grow_button, save_button, close_button })
        window_row->addWidget(button);
    // A sign each: a button as wide as a word would take the width the
    // exports beside them need at the window's narrowest.
    for (QPushButton* button : { shrink_button, grow_button })
        button->setFixedWidth(button->sizeHint().height() * 3 / 2);
    layout->addWidget(window_frame);

    // The style's default margins and spacing need more than the 600 pixels
    // of the minimum height; tighter ones keep the controls from overlapping
    // when the window is at its minimum size.
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    // This finds the group boxes because adding them to the central widget's layout made them its
    // children. It must stay after the last of them is added; a group added later would keep the
    // style's wider margins.
    for (QGroupBox* group : central->findChildren<QGroupBox*>()) {
        // The order is left, top, right, bottom: 8 pixels at the sides, 4 above and below.
        group->layout()->setContentsMargins(8, 4, 8, 4);
        group->layout()->setSpacing(4);
    }
    // Its row is the widest: only the group boxes' frames need the inset.
    counter_layout->setContentsMargins(0, 0, 0, 0);
    // Sets the spacing of the rows that sit on plain widgets, such as the counter's and the window
    // buttons'. The central layout is left out, having its spacing already. Rows nested in a group
    // box are left out too, since parentWidget() gives the box for them as well; they need
    // nothing, because a nested layout without a spacing of its own takes its parent layout's,
    // here the 4 set just above.
    for (QLayout* row : central->findChildren<QLayout*>())
        if (row->parent() != central && !qobject_cast<QGroupBox*>(row->parentWidget()))
            row->setSpacing(4);
    // The caption and the buttons have a stretch of 0, so the drop-down list gets the extra width.
    // The call works only for a widget already in this layout.
    profile_row->setStretchFactor(profile_combo, 1);
}

// Puts a text in the place of the shortcut controls. It hides what the group holds at that moment
// and adds the label afterwards, so the new text is not hidden with the rest. A second call would
// hide the first text in the same way and leave shortcut_advice_label pointing at the newer one.
void MainWindowControls::show_shortcut_advice(const QString& advice)
{
    // Hidden, the settings still hold the profile's combination for a
    // desktop where it works.
    for (QWidget* setting : _shortcut_group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        setting->hide();
    // Spans between backticks are commands to type, shown as code.
    const QStringList parts = advice.split(QLatin1Char('`'));
    QString html;
    for (int i = 0; i < parts.size(); ++i) {
        // Each part is escaped before any tag is put around it, so a < or & in the advice shows as
        // typed. Escaping the finished string instead would turn the code tags themselves into
        // visible text.
        const QString escaped = parts[i].toHtmlEscaped();
        // Odd parts lie between two backticks: "Run `x` now" splits into three, and part 1, "x",
        // becomes code. An odd part that is also the last had no closing backtick: "Run `x" splits
        // into two, 1 + 1 < 2 is false, and "x" stays plain text. A span that ends the advice
        // still counts, since the split leaves an empty part after it.
        html += i % 2 == 1 && i + 1 < parts.size() ? QStringLiteral("<code>%1</code>").arg(escaped) : escaped;
    }
    shortcut_advice_label = named(new QLabel(html), "shortcut_advice_label");
    // Without this the label guesses the format from its text, and advice with escaped characters
    // but no code tag could be taken for plain text and show its entities.
    shortcut_advice_label->setTextFormat(Qt::RichText);
    // A label that does not wrap asks for the width of its whole line, which would force the
    // window wider.
    shortcut_advice_label->setWordWrap(true);
    // Lets the user select a command in the advice and copy it instead of typing it out.
    shortcut_advice_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A screen reader gets the advice without tags or backticks. The text is copied first because
    // remove() changes the string it is called on, and advice is const.
    shortcut_advice_label->setAccessibleName(QString(advice).remove(QLatin1Char('`')));
    _shortcut_group->layout()->addWidget(shortcut_advice_label);
}

// Adds a pair of buttons below what the shortcut group already holds; place is the name shown to
// the user in their texts. If advice is shown as well, it has to come first, because
// show_shortcut_advice hides the widgets it finds in the group, these buttons included. Each call
// adds another pair and moves the two members to it.
void MainWindowControls::offer_desktop_shortcut(const QString& place)
{
    add_desktop_shortcut_button
        = named(new QPushButton(QStringLiteral("Add to %1").arg(place)), "add_desktop_shortcut_button");
    described(add_desktop_shortcut_button, QString(),
        QStringLiteral("Bind this profile's key combination to a single shot in %1").arg(place));
    remove_desktop_shortcut_button = named(new QPushButton(QStringLiteral("Remove")), "remove_desktop_shortcut_button");
    described(
        remove_desktop_shortcut_button, QString(), QStringLiteral("Take the single-shot binding out of %1").arg(place));
    auto* row = new QHBoxLayout;
    row->addWidget(add_desktop_shortcut_button);
    row->addWidget(remove_desktop_shortcut_button);
    row->addStretch();
    // layout() returns a plain QLayout, which has addWidget but no addLayout, hence the cast. It
    // holds because setup gives the group a QVBoxLayout; with a grid or form layout there, this
    // line would have to change too.
    static_cast<QBoxLayout*>(_shortcut_group->layout())->addLayout(row);
}
