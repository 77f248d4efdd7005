/*
 * Drives the real main window through its widgets, which are found by object name, and compares
 * what they show with what the core reports. A settings store, a core and a window are built on
 * top of one another before a test runs and are taken down in reverse order after it. A test that
 * needs another desktop hands its own services to _open_window(), which replaces core and window
 * but keeps the store. Clicks go through QTest, message boxes and folder dialogs through
 * ModalWatcher, and log lines through a QSignalSpy, so watcher and spy have to exist before the
 * click they observe.
 */
#include "core/application_core.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/settings_manager.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

#include <memory>

// Makes the enum known to Qt's meta-type system, without which it could not be a column type in
// addColumn() and QFETCH below.
Q_DECLARE_METATYPE(QAccessible::Text)

namespace {

// A desktop on which no program opens folders.
class NoFolderOpener : public FolderOpener
{
public:
    // False tells the window that the folder was not shown, which is what leads to its warning.
    bool open_folder(const QString&) override { return false; }
};

// Records the folders it is asked to show; how they reach the desktop is
// the opener's own test.
class RecordingFolderOpener : public FolderOpener
{
public:
    // Keeps a reference, not a copy: the list belongs to the test, which reads it after the click,
    // and it has to exist whenever open_folder() is called.
    explicit RecordingFolderOpener(QStringList& opened)
        : _opened(opened)
    {
    }
    bool open_folder(const QString& path) override
    {
        // The path is stored as it came, so a test can compare it character for character. True
        // reports success.
        _opened << path;
        return true;
    }

private:
    QStringList& _opened;
};

// The visible texts of a layout's widgets, in layout order: group boxes as
// "[title]", line edits as "<name>", sliders and combo boxes by name.
void collect_texts(QLayout* layout, QStringList& texts)
{
    // Walks depth first, so the contents of a nested layout or container land in the list at the
    // place where that container stands. Hidden widgets are collected too, since visibility is not
    // looked at.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // A nested layout is flattened without a marker: moving a row into a sub-layout of its own
        // leaves the list as it was, as long as the order stays.
        if (item->layout()) {
            collect_texts(item->layout(), texts);
            continue;
        }
        QWidget* widget = item->widget();
        // Spacers and stretches have neither a layout nor a widget and leave no trace in the list.
        if (!widget)
            continue;
        // Has to come before the test for a layout further down, because a group box has a layout
        // as well and would otherwise be listed as "[frame]" without its title.
        if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            texts << "[" + group->title() + "]";
            collect_texts(group->layout(), texts);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label with no text still adds an empty string, so its place in the order is
            // checked as well.
            texts << label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            // QAbstractButton is the common base of push buttons and check boxes, so one branch
            // serves both.
            texts << button->text();
        } else if (widget->layout()) {
            // A plain container has no text of its own. The marker records where it begins;
            // nothing records where it ends.
            texts << "[frame]";
            collect_texts(widget->layout(), texts);
        } else {
            // What is left has no fixed text to show, so the object name stands in for it. A
            // widget without a name would appear as "<>".
            texts << "<" + widget->objectName() + ">";
        }
    }
}

} // namespace

// QtTest calls the private slots as tests, in the order of their declaration. A slot whose name
// ends in _data fills the table for the slot of the same name without that ending, and init() and
// cleanup() run around every row of it, so a row begins with a fresh window.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Belongs to the test object and so lasts for the whole run: files that one test writes here
    // are still there for the next.
    QTemporaryDir _dir;
    // Declared before the core, and the core before the window, so that destruction in reverse
    // order would also take down the dependent object first.
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;

    // Finds a control of the window by object name. The result can be used without a null check,
    // because qFatal() ends the whole test program when there is none. QVERIFY cannot be used
    // here: it leaves the function with a plain return, which a function with a result does not
    // allow.
    template <typename T> T* ui(const char* name)
    {
        T* widget = control<T>(_window.get(), name);
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }

    // Takes the services by value because they hold unique pointers and can just be moved in.
    // Pointers obtained from ui() before this call belong to the destroyed window, so controls
    // have to be looked up again afterwards.
    void _open_window(PlatformServices services)
    {
        // The window goes first, since it was built on the core. Both old objects are gone before
        // the new core is made, so two cores never share the store.
        _window.reset();
        _core.reset();
        _core = std::make_unique<ApplicationCore>(*_store, std::move(services));
        _window = std::make_unique<MainWindow>(*_core);
        _window->show();
        // Clicks and sizes are dependable once the window system has shown the window. A failure
        // here marks the test as failed but returns from this helper alone.
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

private Q_SLOTS:
    void init()
    {
        // Set before the store, core and window are made, so that a home folder looked up by them
        // is the temporary one and not that of the user running the tests.
        qputenv("HOME", _dir.path().toUtf8());
        _store = std::make_unique<SettingsManager>(_dir.filePath("settings.json"));
        _open_window(TestPlatform::desktop());
    }

    void cleanup()
    {
        // The same order as in _open_window(), with the store last because the core was given a
        // reference to it.
        _window.reset();
        _core.reset();
        _store.reset();
    }

    void window_has_every_control_in_order()
    {
        QCOMPARE(_window->windowTitle(), QStringLiteral("Tarnwick Mac"));
        QCOMPARE(_window->minimumSize(), QSize(800, 600));
        // The list is compared as a whole, so a control added, removed, renamed or moved makes the
        // test fail. The text of the current shortcut is read from its own label, which means that
        // its place is checked here but not its wording.
        QStringList texts;
        collect_texts(_window->centralWidget()->layout(), texts);
        // clang-format off
        const QStringList expected = {
            "[Settings]", "Selected Setting:", "<profile_combo>", "New", "Delete",
            "Save Path:", "<save_path_input>", "Browse",
            "Screenshot Area:", "<screenshot_area_input>", "", "Set",
            "Monitor Area:", "<monitor_area_input>", "", "Set", "Same as Screenshot",
            "Ignore Areas:", "<ignore_areas_input>", "Add Ignore Area", "Clear", "Ignore what keeps moving",
            "[Auto Capture]", "Sensitivity:", "<sensitivity_slider>", "50%", "<change_meter>", "Slides",
            "Min Interval (s):", "<min_interval_input>",
            "Wait until still for", "<still_time_input>", "s", "Skip repeats", "Save the first picture",
            "Enable", "Stop after:", "<stop_after_input>", "minutes", "Time left: --:--:--", "Close app when finished",
            "[Controls]", "Start", "Stop", "Pause", "Single Shot", "Show Area",
            "[Intermittent Capture]", "Every", "<interval_input>", "seconds for", "<duration_input>", "minutes",
            "Start Intermittent", "Stop Intermittent",
            "[Manual Screen Shot Shortcut Key]", "Ctrl", "Option", "Shift", "Cmd", "Key:", "<key_input>",
            ui<QLabel>("current_shortcut_label")->text(), "Enable Shortcut Key Capture",
            "[frame]", "Captures:", "0", "Repeats skipped: 0", "Reset Counter", "Open Folder", "Idle", "",
            "[frame]", "Export Notes\u2026", "Searchable (recognise text)", "Export PDF\u2026", "From Recording\u2026",
            "-", "+", "Save", "Close",
        };
        // clang-format on
        QCOMPARE(texts, expected);
        // Everything fits at the minimum size, without overlapping.
        QVERIFY2(_window->centralWidget()->minimumSizeHint().height() <= 600,
            qPrintable(QString::number(_window->centralWidget()->minimumSizeHint().height())));
        // The size hint is the least room the layout needs. As long as it stays within 800 by 600,
        // the window's minimum size, the layout never has to squeeze a control below its own
        // minimum.
        QVERIFY(_window->centralWidget()->minimumSizeHint().width() <= 800);
        // menuWidget() and findChild() merely look. QMainWindow's menuBar() and statusBar() would
        // create the very thing that is meant to be absent.
        QVERIFY(_window->menuWidget() == nullptr);
        QVERIFY(_window->findChild<QStatusBar*>() == nullptr);
    }

    void controls_start_with_their_values_data()
    {
        // One row for each control: its object name, the text it shows, whether it can be used,
        // and its fixed width in pixels. A width of 0 means that the width is not checked.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("fixed_width");
        // clang-format off
        QTest::newRow("min interval") << "min_interval_input" << "1.0" << true << 100;
        QTest::newRow("stop after") << "stop_after_input" << "60.0" << true << 100;
        QTest::newRow("every") << "interval_input" << "5.0" << true << 100;
        QTest::newRow("for") << "duration_input" << "10.0" << true << 100;
        QTest::newRow("key, from the default profile") << "key_input" << "C" << true << 50;
        QTest::newRow("sensitivity") << "sensitivity_label" << "50%" << true << 0;
        QTest::newRow("time left") << "time_left_label" << "Time left: --:--:--" << true << 0;
        QTest::newRow("captures") << "captures_label" << "0" << true << 0;
        QTest::newRow("start") << "start_button" << "Start" << true << 0;
        // Nothing is running at the start, so Stop and Pause are disabled while Start is enabled.
        // The intermittent pair below follows the same rule.
        QTest::newRow("stop") << "stop_button" << "Stop" << false << 0;
        QTest::newRow("pause") << "pause_button" << "Pause" << false << 0;
        QTest::newRow("start intermittent") << "start_intermittent_button" << "Start Intermittent" << true << 0;
        QTest::newRow("stop intermittent") << "stop_intermittent_button" << "Stop Intermittent" << false << 0;
        QTest::newRow("show area") << "show_area_button" << "Show Area" << true << 0;
        QTest::newRow("auto stop") << "auto_stop_check" << "Enable" << true << 0;
        QTest::newRow("close on finish") << "close_on_finish_check" << "Close app when finished" << true << 0;
        QTest::newRow("option") << "alt_check" << "Option" << true << 0;
        QTest::newRow("cmd") << "cmd_check" << "Cmd" << true << 0;
        QTest::newRow("enable shortcut") << "enable_shortcut_check" << "Enable Shortcut Key Capture" << true << 0;
        QTest::newRow("wait until still") << "wait_until_still_check" << "Wait until still for" << true << 0;
        QTest::newRow("still time") << "still_time_input" << "2.0" << true << 50;
        QTest::newRow("skip repeats") << "skip_repeats_check" << "Skip repeats" << true << 0;
        QTest::newRow("save the first picture") << "save_first_picture_check" << "Save the first picture" << true << 0;
        QTest::newRow("repeats skipped") << "repeats_skipped_label" << "Repeats skipped: 0" << true << 0;
        QTest::newRow("export pdf") << "export_pdf_button" << "Export PDF\u2026" << true << 0;
        QTest::newRow("export notes") << "export_notes_button" << "Export Notes\u2026" << true << 0;
        QTest::newRow("from recording") << "from_recording_button" << "From Recording\u2026" << true << 0;
        QTest::newRow("ignore what keeps moving") << "ignore_moving_check" << "Ignore what keeps moving" << true << 0;
        QTest::newRow("ignore areas, none at first") << "ignore_areas_input" << "" << true << 0;
        QTest::newRow("add ignore area") << "add_ignore_area_button" << "Add Ignore Area" << true << 0;
        QTest::newRow("clear ignore areas") << "clear_ignore_areas_button" << "Clear" << true << 0;
        QTest::newRow("slides") << "slides_preset_button" << "Slides" << true << 0;
        // clang-format on
    }

    void controls_start_with_their_values()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(int, fixed_width);
        // Looked up directly and not through ui(), so that a missing control fails its own row and
        // the other rows still run.
        QWidget* widget = _window->findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        // Stays empty for a widget that is none of the three kinds below, so a row that expects a
        // text fails for such a widget.
        QString shown;
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
            shown = edit->text();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            shown = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            shown = button->text();
        QCOMPARE(shown, text);
        QCOMPARE(widget->isEnabled(), enabled);
        if (fixed_width) {
            // A fixed width is a minimum and a maximum that are equal. For the minimum interval
            // both have to be 100.
            QCOMPARE(widget->minimumWidth(), fixed_width);
            QCOMPARE(widget->maximumWidth(), fixed_width);
        }
    }

    // Covers what the table above cannot express: check states, the range of the slider and the
    // length of the key field.
    void checks_slider_and_key_field_limits()
    {
        QVERIFY(ui<QCheckBox>("auto_stop_check")->isChecked());
        QVERIFY(!ui<QCheckBox>("close_on_finish_check")->isChecked());
        QVERIFY(!ui<QCheckBox>("cmd_check")->isChecked());
        QVERIFY(ui<QCheckBox>("enable_shortcut_check")->isChecked());
        auto* slider = ui<QSlider>("sensitivity_slider");
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        QCOMPARE(slider->minimum(), 1);
        QCOMPARE(slider->maximum(), 100);
        // Agrees with the "50%" that the sensitivity label shows at the start; the two are
        // separate widgets and have to match.
        QCOMPARE(slider->value(), 50);
        QCOMPARE(ui<QLineEdit>("key_input")->maxLength(), 1);
    }

    void fields_are_announced_by_their_labels_data()
    {
        // Pairs a field with the label that is its buddy, the link by which Qt gives the field a
        // name for screen readers and moves the focus from the label.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        // clang-format off
        QTest::newRow("profile") << "profile_combo" << "Selected Setting:";
        QTest::newRow("save path") << "save_path_input" << "Save Path:";
        QTest::newRow("screenshot area") << "screenshot_area_input" << "Screenshot Area:";
        QTest::newRow("monitor area") << "monitor_area_input" << "Monitor Area:";
        QTest::newRow("ignore areas") << "ignore_areas_input" << "Ignore Areas:";
        QTest::newRow("sensitivity") << "sensitivity_slider" << "Sensitivity:";
        QTest::newRow("min interval") << "min_interval_input" << "Min Interval (s):";
        QTest::newRow("stop after") << "stop_after_input" << "Stop after:";
        // This row and the next read as one sentence, "Every 5.0 seconds for 10.0 minutes", and a
        // field belongs to the words before it, not to the unit after it.
        QTest::newRow("every") << "interval_input" << "Every";
        QTest::newRow("for") << "duration_input" << "seconds for";
        QTest::newRow("key") << "key_input" << "Key:";
        // clang-format on
    }

    void fields_are_announced_by_their_labels()
    {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QWidget* field = _window->findChild<QWidget*>(name);
        QVERIFY(field);
        // The link is stored in the label and a field does not know its label, so all labels are
        // searched. With two labels for one field, the last one found would be compared.
        QLabel* buddy_of = nullptr;
        for (QLabel* candidate : _window->findChildren<QLabel*>())
            if (candidate->buddy() == field)
                buddy_of = candidate;
        QVERIFY2(buddy_of, qPrintable(name));
        QCOMPARE(buddy_of->text(), label);
    }

    void ambiguous_controls_have_accessible_names_data()
    {
        QTest::addColumn<QString>("name");
        // Says which accessible text is read, because the profile list is checked by its
        // description and the other controls by their name.
        QTest::addColumn<QAccessible::Text>("kind");
        QTest::addColumn<QString>("accessible_name");
        // Shortens the rows; it is the kind of text, not the column called "name".
        const QAccessible::Text name = QAccessible::Name;
        // clang-format off
        QTest::newRow("set screenshot area") << "set_screenshot_area_button" << name << "Set screenshot area";
        QTest::newRow("set monitor area") << "set_monitor_area_button" << name << "Set monitor area";
        QTest::newRow("clear ignore areas") << "clear_ignore_areas_button" << name << "Clear ignore areas";
        QTest::newRow("slides") << "slides_preset_button" << name << "Settings for slides";
        QTest::newRow("auto-stop") << "auto_stop_check" << name << "Enable auto-stop";
        QTest::newRow("every") << "interval_input" << name << "Intermittent period in seconds";
        QTest::newRow("for") << "duration_input" << name << "Intermittent duration in minutes";
        // On Linux Qt names a drop-down list by its current item.
        QTest::newRow("profile list") << "profile_combo" << QAccessible::Description << "Selected Setting";
        // A value label is named by its value, which is how it is heard.
        QTest::newRow("captures") << "captures_label" << name << "0";
        // The button shows just "-" and its neighbour "+", which say nothing when read aloud.
        QTest::newRow("shrink") << "shrink_button" << name << "Shrink window";
        QTest::newRow("grow") << "grow_button" << name << "Grow window";
        // clang-format on
    }

    // Read as a screen reader reads them, through the accessibility
    // interface; the visible texts stay as they were (see the layout test).
    void ambiguous_controls_have_accessible_names()
    {
        QFETCH(QString, name);
        QFETCH(QAccessible::Text, kind);
        QFETCH(QString, accessible_name);
        QWidget* widget = _window->findChild<QWidget*>(name);
        QVERIFY(widget);
        // The interface is owned by Qt's accessibility cache and must not be deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(kind), accessible_name);
    }

    void controls_without_a_plain_text_have_tooltips_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name :
            { "profile_combo", "new_button", "delete_button", "browse_button", "set_screenshot_area_button",
                "set_monitor_area_button", "same_as_screenshot_button", "sensitivity_slider", "change_meter",
                "min_interval_input", "auto_stop_check", "stop_after_input", "single_shot_button", "show_area_button",
                "interval_input", "duration_input", "alt_check", "cmd_check", "key_input", "captures_label",
                "reset_counter_button", "open_folder_button", "shrink_button", "grow_button", "save_button",
                "wait_until_still_check", "still_time_input", "skip_repeats_check", "save_first_picture_check",
                "repeats_skipped_label", "export_pdf_button", "export_notes_button", "searchable_check",
                "ignore_areas_input", "add_ignore_area_button", "clear_ignore_areas_button", "slides_preset_button" })
            QTest::newRow(name) << name;
    }

    void controls_without_a_plain_text_have_tooltips()
    {
        QFETCH(QString, name);
        QWidget* widget = _window->findChild<QWidget*>(name);
        QVERIFY(widget);
        // The wording is left open; a tooltip merely has to exist.
        QVERIFY(!widget->toolTip().isEmpty());
    }

    void resize_buttons()
    {
        auto* shrink = ui<QPushButton>("shrink_button");
        auto* grow = ui<QPushButton>("grow_button");
        // Starts from the minimum size, so that the first click on shrink has no room left and
        // must change nothing.
        _window->resize(800, 600);
        QTest::mouseClick(shrink, Qt::LeftButton);
        QCOMPARE(_window->size(), QSize(800, 600));
        QTest::mouseClick(grow, Qt::LeftButton);
        QCOMPARE(_window->size(), QSize(850, 650));
        // Goes one step further and back, from 850 by 650 to 900 by 700 and down again. Without
        // this the test would not show that shrinking works at all.
        QTest::mouseClick(grow, Qt::LeftButton);
        QTest::mouseClick(shrink, Qt::LeftButton);
        QCOMPARE(_window->size(), QSize(850, 650));
    }

    void same_as_screenshot_copies_the_text_unchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("valid") << "10,20,30,40";
        // Spaces at both ends and words instead of numbers: a copy that parsed or trimmed the text
        // would alter it.
        QTest::newRow("invalid") << " not,an area ";
        QTest::newRow("empty") << "";
    }

    void same_as_screenshot_copies_the_text_unchanged()
    {
        QFETCH(QString, text);
        ui<QLineEdit>("screenshot_area_input")->setText(text);
        // Differs from all the rows, so a button that did nothing would be noticed, with the empty
        // text as well.
        ui<QLineEdit>("monitor_area_input")->setText("1,1,2,2");
        QTest::mouseClick(ui<QPushButton>("same_as_screenshot_button"), Qt::LeftButton);
        QCOMPARE(ui<QLineEdit>("monitor_area_input")->text(), text);
    }

    void reset_counter()
    {
        // A real shot of the X server's screen makes the count one to reset.
        ui<QLineEdit>("save_path_input")->setText(_dir.filePath("shots"));
        ui<QLineEdit>("screenshot_area_input")->setText("0,0,10,10");
        QTest::mouseClick(ui<QPushButton>("single_shot_button"), Qt::LeftButton);
        // Read straight after the click without waiting, so the shot has to be taken and counted
        // before the click returns.
        QCOMPARE(_core->capture().captures(), 1);
        QCOMPARE(ui<QLabel>("captures_label")->text(), QStringLiteral("1"));

        QTest::mouseClick(ui<QPushButton>("reset_counter_button"), Qt::LeftButton);
        QCOMPARE(_core->capture().captures(), 0);
        // The label shows the core's counter in a widget of its own, so a reset has to reach both.
        QCOMPARE(ui<QLabel>("captures_label")->text(), QStringLiteral("0"));
    }

    void open_folder_hands_the_path_to_the_desktop()
    {
        QStringList opened;
        PlatformServices services = TestPlatform::desktop();
        services.folder_opener = std::make_unique<RecordingFolderOpener>(opened);
        // The window from init() already has the default services, which are given at
        // construction, so another opener needs a new core and window.
        _open_window(std::move(services));
        auto* path = ui<QLineEdit>("save_path_input");
        auto* button = ui<QPushButton>("open_folder_button");

        path->setText("");
        QTest::mouseClick(button, Qt::LeftButton);
        // An empty path must not reach the opener at all. The single entry expected further down
        // confirms this once more.
        QVERIFY(opened.isEmpty());

        // A folder not made yet is made first, so that the browser has
        // something to show.
        const QString folder = _dir.filePath("not made yet/-rf");
        path->setText(folder);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(opened, QStringList({ folder }));
        QVERIFY(QFileInfo(folder).isDir());
    }

    void open_folder_says_so_when_nothing_opens_folders()
    {
        PlatformServices services = TestPlatform::desktop();
        services.folder_opener = std::make_unique<NoFolderOpener>();
        _open_window(std::move(services));
        ui<QLineEdit>("save_path_input")->setText(_dir.path());
        ModalWatcher watcher;
        // A spy records from its construction on, so lines logged while the window was opening are
        // not in it.
        QSignalSpy logged(&_core->event_log(), &EventLog::event_logged);
        QTest::mouseClick(ui<QPushButton>("open_folder_button"), Qt::LeftButton);
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Warning"));
        const QString message = QStringLiteral("No program could open the folder %1.").arg(_dir.path());
        QCOMPARE(watcher.boxes[0].text, message);
        // The first argument of the first signal. value() gives an empty default when nothing was
        // logged, so the comparison fails instead of reading past the end.
        QCOMPARE(logged.value(0).value(0).toString(), "Warning: " + message);
    }

    void browse_replaces_the_save_path_unless_cancelled()
    {
        ModalWatcher watcher;
        auto* path = ui<QLineEdit>("save_path_input");
        path->setText("/before");
        // An answer without a value stands for a cancelled dialog, which has to leave the path
        // alone.
        watcher.folder_answers << std::nullopt;
        QTest::mouseClick(ui<QPushButton>("browse_button"), Qt::LeftButton);
        QCOMPARE(path->text(), QStringLiteral("/before"));

        watcher.folder_answers << _dir.path();
        QTest::mouseClick(ui<QPushButton>("browse_button"), Qt::LeftButton);
        QCOMPARE(path->text(), _dir.path());
    }

    void browse_opens_at_the_current_save_folder()
    {
        // No answers are queued here, since it is the folder where the dialog starts that matters.
        // The path is unchanged at the end, as after a cancelled dialog.
        ModalWatcher watcher;
        QVERIFY(QDir().mkpath(_dir.filePath("shots/today")));
        auto* path = ui<QLineEdit>("save_path_input");
        path->setText(_dir.filePath("shots/today"));
        QTest::mouseClick(ui<QPushButton>("browse_button"), Qt::LeftButton);
        // One not made yet: its nearest folder that is.
        path->setText(_dir.filePath("shots/tomorrow/morning"));
        QTest::mouseClick(ui<QPushButton>("browse_button"), Qt::LeftButton);
        // Of shots/tomorrow/morning neither of the last two levels exists, so the second dialog
        // starts at shots, which does.
        QCOMPARE(watcher.folder_starts, QStringList({ _dir.filePath("shots/today"), _dir.filePath("shots") }));
        QCOMPARE(path->text(), _dir.filePath("shots/tomorrow/morning"));
    }

    void close_button_closes_the_window()
    {
        QSignalSpy logged(&_core->event_log(), &EventLog::event_logged);
        // Checked first, so that the same question after closing shows a change and not a shortcut
        // that was off from the start.
        QVERIFY(_core->shortcut().listening());
        QTest::mouseClick(ui<QPushButton>("close_button"), Qt::LeftButton);
        // The closed window is still owned by _window and is asked here, so closing must hide it
        // and not delete it; cleanup() would otherwise delete it a second time.
        QVERIFY(!_window->isVisible());
        QVERIFY(!_core->shortcut().listening());
        // Compares the beginning of the line alone, as details of the error may follow it.
        for (const QList<QVariant>& line : logged)
            QVERIFY(!line.at(0).toString().startsWith("Error during window close"));
    }

    void show_warning_logs_and_shows_a_box()
    {
        ModalWatcher watcher;
        QSignalSpy logged(&_core->event_log(), &EventLog::event_logged);
        _window->show_warning("Something is off.");
        QCOMPARE(watcher.boxes.size(), 1);
        QCOMPARE(watcher.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(watcher.boxes[0].title, QStringLiteral("Warning"));
        QCOMPARE(watcher.boxes[0].text, QStringLiteral("Something is off."));
        // The log line carries the prefix "Warning: ", while the box has the bare text and says
        // the same in its title.
        QCOMPARE(logged.value(0).value(0).toString(), QStringLiteral("Warning: Something is off."));
    }
};

// Supplies main() with the QApplication that widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
