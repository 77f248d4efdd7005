/*
 * Checks that the main window's profile controls and the settings file behind them agree when
 * profiles are loaded, saved, added, deleted or found damaged. A test builds a settings document,
 * or none for a first start, opens a window on it, works the controls, and then compares the
 * fields, the message boxes caught by the watcher and the bytes on disk. The setup slot prepares
 * just the folder and the watcher, so a test must open its window before it touches a control.
 * Answers for dialogs have to be given to the watcher before the click that opens them.
 */
#include "core/application_core.h"
#include "support/modal_watcher.h"
#include "support/test_platform.h"
#include "ui/main_window.h"
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QtTest>

#include <memory>

// Lets std::optional<QString> be a test data column for addColumn and QFETCH. An empty optional
// stands for a name dialog that was cancelled.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The save test compares a stored profile with this one as text, so the member names, their order
// and the form of the numbers (7.0, not 7) count. A member added to what "Save" stores would have
// to be added here too.
Profile profile_with(const char* save_path, int sensitivity, double min_interval, const char* key)
{
    Profile profile;
    profile["save_path"] = save_path;
    // The two areas hold different numbers so that a mix-up between their fields would show.
    profile["screenshot_area"] = "1,2,3,4";
    profile["monitor_area"] = "5,6,7,8";
    profile["sensitivity"] = sensitivity;
    profile["min_interval"] = min_interval;
    profile["auto_stop"] = { { "enabled", false }, { "duration", 15.0 } };
    profile["intermittent"] = { { "interval", 2.5 }, { "duration", 3.0 } };
    profile["shortcut"]
        = { { "ctrl", false }, { "alt", true }, { "shift", false }, { "key", key }, { "enabled", false } };
    profile["close_on_finish"] = true;
    return profile;
}

// Writes with an indent of 4. Tests that expect an untouched file compare its bytes with the same
// dump(4), so the indent must match in both places. The file is closed when the QFile goes out of
// scope, before the store opens it.
void write_file(const QString& path, const SettingsDocument& document)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(document.dump(4)));
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestProfiles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ApplicationCore> _core;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ModalWatcher> _modals;

    QString settings_file() const { return _dir->filePath("settings.json"); }

    // A window on a store that starts with the given document, or on a first
    // start when there is none.
    void open_window(const SettingsDocument& document = SettingsDocument())
    {
        // A default-constructed document is JSON null. Nothing is written then, and the store
        // meets a path with no file.
        if (!document.is_null())
            write_file(settings_file(), document);
        open_window_on(settings_file());
    }

    // Expects the file to be as the test wants it already. start_up_problem() comes here directly
    // because one of its inputs is broken JSON, which no SettingsDocument could hold.
    void open_window_on(const QString& file)
    {
        _store = std::make_unique<SettingsManager>(file);
        _core = std::make_unique<ApplicationCore>(*_store, TestPlatform::desktop());
        _window = std::make_unique<MainWindow>(*_core);
    }

    // Ends the whole run with the control's name if it is not found, so callers can use the result
    // without a null check.
    template <typename Control> Control* ui(const char* name) const
    {
        Control* found = control<Control>(_window.get(), name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }

    QComboBox* combo() const { return ui<QComboBox>("profile_combo"); }

    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < combo()->count(); ++i)
            names << combo()->itemText(i);
        return names;
    }

    // B is current although A comes first, so a window that merely selected the first row would
    // fail. The two differ in path, sensitivity, interval, key and two ticks, which tells whose
    // values the fields hold.
    static SettingsDocument two_profiles()
    {
        SettingsDocument document;
        document["profiles"]["A"] = profile_with("/a", 20, 1.5, "A");
        document["profiles"]["B"] = profile_with("/b", 80, 7.0, "B");
        document["profiles"]["B"]["auto_stop"]["enabled"] = true;
        document["profiles"]["B"]["shortcut"]["ctrl"] = true;
        document["current_profile"] = "B";
        return document;
    }

    // Every profile-bound control, as text, in one line.
    QString controls() const
    {
        const auto text = [this](const char* name) { return ui<QLineEdit>(name)->text(); };
        const auto tick = [this](const char* name) { return ui<QCheckBox>(name)->isChecked() ? "x" : "-"; };
        // The expected strings in the tests follow this order. For B the end "x | x | - | B | - |
        // x" reads: Ctrl and Alt ticked, Shift not, key B, shortcut off, close on finish on.
        return QStringList { text("save_path_input"), text("screenshot_area_input"), text("monitor_area_input"),
            QString::number(ui<QSlider>("sensitivity_slider")->value()), ui<QLabel>("sensitivity_label")->text(),
            text("min_interval_input"), tick("auto_stop_check"), text("stop_after_input"), text("interval_input"),
            text("duration_input"), tick("ctrl_check"), tick("alt_check"), tick("shift_check"), text("key_input"),
            tick("enable_shortcut_check"), tick("close_on_finish_check") }
            .join(" | ");
    }

    // Loads a profile with a window member into a window of 800 x 600 at
    // (300, 200).
    void load_window_member(const Profile& window_member)
    {
        open_window();
        // Fixes a known starting point before loading. Rows that leave out a size or a position
        // expect 800 x 600 or (300, 200) to remain.
        _window->setGeometry(300, 200, 800, 600);
        Profile profile = _store->get_profile();
        profile["window"] = window_member;
        // Hands the form straight to the window without storing it, so the geometry logic is
        // tested apart from saving.
        _window->load_profile_data(ProfileForm::from_profile(profile));
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        // The default save path lies under HOME, so first_start_shows_the_default_profile() can
        // expect it inside the temporary folder.
        qputenv("HOME", _dir->path().toUtf8());
        _modals = std::make_unique<ModalWatcher>();
    }

    void cleanup()
    {
        // The window goes first and the store after the core, since each was built on the next one
        // down.
        _window.reset();
        _core.reset();
        _store.reset();
        _modals.reset();
        _dir.reset();
    }

    void first_start_shows_the_default_profile()
    {
        open_window();
        QCOMPARE(listed(), QStringList { "SETTING 1" });
        QCOMPARE(combo()->currentText(), QStringLiteral("SETTING 1"));
        const QString pictures = QDir(_dir->path()).filePath("Pictures/Screenshots");
        QCOMPARE(controls(),
            pictures
                + " | 990,481,2133,1256 | 990,481,2133,1256 | 50 | 50% | 1.0 | x | 60.0 | 5.0 | 10.0"
                  " | x | x | x | C | x | -");
        // Alt is written as Option in the label; with the three ticks and the key C from the line
        // above this gives Ctrl+Option+Shift+C.
        QCOMPARE(ui<QLabel>("current_shortcut_label")->text(), QStringLiteral("Current Shortcut: Ctrl+Option+Shift+C"));
        QVERIFY(!ui<QCheckBox>("cmd_check")->isChecked());
        // No window member: the window keeps its size and place.
        _window->setGeometry(300, 200, 850, 650);
        // Loads the default profile a second time, now that the window has a size and place that
        // differ from those it opened with.
        _window->load_current_profile();
        QCOMPARE(_window->geometry(), QRect(300, 200, 850, 650));
        QCOMPARE(_modals->boxes.size(), 0);
    }

    // The list selects the profile whose values the fields hold, so that
    // "Save" stores them under their own name and leaves the others alone.
    void list_shows_the_current_profile()
    {
        open_window(two_profiles());
        QCOMPARE(listed(), QStringList({ "A", "B" }));
        QCOMPARE(combo()->currentText(), QStringLiteral("B"));
        const QString b_shown
            = QStringLiteral("/b | 1,2,3,4 | 5,6,7,8 | 80 | 80% | 7.0 | x | 15.0 | 2.5 | 3.0 | x | x | - | B | - | x");
        QCOMPARE(controls(), b_shown);

        QTest::mouseClick(ui<QPushButton>("save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Information);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Success"));
        QCOMPARE(_modals->boxes[0].text, QStringLiteral("Settings saved successfully."));

        // Parsed from the file rather than asked of the store, so the check covers what was really
        // written.
        const SettingsDocument saved = SettingsDocument::parse(file_bytes(settings_file()).toStdString());
        QCOMPARE(QString::fromStdString(saved["current_profile"].get<std::string>()), QStringLiteral("B"));
        // A was not on screen, so its stored text must come through the save unchanged.
        QCOMPARE(QString::fromStdString(saved["profiles"]["A"].dump()),
            QString::fromStdString(two_profiles()["profiles"]["A"].dump()));
        Profile b = saved["profiles"]["B"];
        // "Save" adds the window's size and position, which the original B did not have. It is
        // taken out so that the rest can be compared as text.
        QVERIFY(b.contains("window"));
        b.erase("window");
        QCOMPARE(QString::fromStdString(b.dump()), QString::fromStdString(two_profiles()["profiles"]["B"].dump()));
        // The file keeps the profiles in their stored order: saving B must not move it ahead of A.
        QCOMPARE(QString::fromStdString(saved["profiles"].begin().key()), QStringLiteral("A"));

        // Refilled, the list selects the current profile again, whichever
        // one the user was looking at.
        combo()->setCurrentIndex(0);
        // Picking row 0 loaded A into the fields but left B current in the store, so the refill
        // has to go back to B.
        _window->update_profile_list();
        QCOMPARE(combo()->currentText(), QStringLiteral("B"));
        QCOMPARE(controls(), b_shown);
    }

    // What the store could not use as stored is told in one warning box once
    // the window is on screen, and only once, however often it is shown.
    void start_up_problem_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("save_path");

        // The text breaks off after 19 characters, so the parser meets the end of input at column
        // 20.
        QTest::newRow("unreadable file")
            << QByteArray("{\"profiles\": {\"A\": ")
            << "The settings file {file} could not be read (not valid JSON near line 1, column 20); it was kept as "
               "{file}.bak and the default settings are used."
            << "{home}/Pictures/Screenshots";
        // The file itself is valid here; only the name of the current profile leads nowhere. The
        // first profile, A, is shown, hence the expected path "/a".
        SettingsDocument missing_current = two_profiles();
        missing_current["current_profile"] = "Gone";
        QTest::newRow("current profile missing")
            << QByteArray::fromStdString(missing_current.dump(4))
            << "The settings file {file} names \"Gone\" as the current profile but holds no profile by that "
               "name; profile \"A\" is shown instead."
            << "/a";
    }

    void start_up_problem()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, box);
        QFETCH(QString, save_path);
        // Qt Test runs the data function before init(), when the temporary folder does not exist
        // yet. The rows therefore carry placeholders, which are filled in here.
        box.replace("{file}", settings_file());
        save_path.replace("{home}", _dir->path());

        QFile file(settings_file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
        file.close();
        open_window_on(settings_file());
        // Building the window must not raise the box by itself; it is due when the window is first
        // shown.
        QCOMPARE(_modals->boxes.size(), 0);
        _window->show();
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Warning"));
        QCOMPARE(_modals->boxes[0].text, box);
        _window->hide();
        _window->show();
        // Gives a second box time to appear before the count is checked again.
        QTest::qWait(200);
        QCOMPARE(_modals->boxes.size(), 1);

        // The list and the fields show the same profile, so a Save keeps
        // every stored profile's values.
        QCOMPARE(combo()->currentText(), listed().first());
        QCOMPARE(ui<QLineEdit>("save_path_input")->text(), save_path);
    }

    void selecting_a_profile_loads_it()
    {
        open_window(two_profiles());
        // The window opens on B at index 1, so index 0 is a real change. A combo box sends no
        // change signal when the index stays the same.
        combo()->setCurrentIndex(0);
        // Loads the profile that was just picked once more, this time by a direct call; the path
        // must still be A's.
        _window->load_profile(QStringLiteral("A"));
        QCOMPARE(ui<QLineEdit>("save_path_input")->text(), QStringLiteral("/a"));
        combo()->setCurrentIndex(1);
        QCOMPARE(ui<QLineEdit>("save_path_input")->text(), QStringLiteral("/b"));
        QCOMPARE(ui<QLabel>("sensitivity_label")->text(), QStringLiteral("80%"));
        // Loading changes nothing in the store.
        QCOMPARE(file_bytes(settings_file()), QByteArray::fromStdString(two_profiles().dump(4)));
    }

    // The real name dialog and boxes; which names are refused and what is
    // stored is the controller's test.
    void new_profile_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("names");

        // A new name goes to the end of the list, and the test relies on that when it takes
        // names.last() as the name just made.
        QTest::newRow("new name") << std::optional<QString>("C") << "" << QStringList { "A", "B", "C" };
        QTest::newRow("existing name") << std::optional<QString>("A") << "Profile 'A' already exists."
                                       << QStringList { "A", "B" };
        QTest::newRow("cancelled") << std::optional<QString>() << "" << QStringList { "A", "B" };
    }

    void new_profile()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, box);
        QFETCH(QStringList, names);

        open_window(two_profiles());
        const QByteArray before = file_bytes(settings_file());
        // Typed but not saved, so these values exist nowhere but in the fields. A new profile
        // copied from the stored B would show "/b" and 7.0 instead.
        ui<QLineEdit>("save_path_input")->setText(QStringLiteral("/typed"));
        ui<QLineEdit>("min_interval_input")->setText(QStringLiteral("2"));
        _modals->input_answers = { answer };
        QTest::mouseClick(ui<QPushButton>("new_button"), Qt::LeftButton);
        // The watcher's queue becomes empty once the dialog has been answered, which also covers
        // the cancelled case, where no box follows to wait for.
        QTRY_VERIFY(_modals->input_answers.isEmpty());

        QCOMPARE(listed(), names);
        if (!box.isEmpty()) {
            QVERIFY(_modals->wait_for_boxes(1));
            QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
            QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
            QCOMPARE(_modals->boxes[0].text, box);
        } else {
            QCOMPARE(_modals->boxes.size(), 0);
        }
        // Two names mean that nothing was added. The file must then be byte for byte the same, and
        // B stays selected even though its fields were edited.
        if (names.size() == 2) {
            QCOMPARE(file_bytes(settings_file()), before);
            QCOMPARE(combo()->currentText(), QStringLiteral("B"));
            return;
        }
        // Stored, made current, selected, and loaded with what was gathered.
        const QString name = names.last();
        QCOMPARE(combo()->currentText(), name);
        QCOMPARE(ui<QLineEdit>("save_path_input")->text(), QStringLiteral("/typed"));
        // The typed "2" was read as a floating-point number and comes back as "2.0".
        QCOMPARE(ui<QLineEdit>("min_interval_input")->text(), QStringLiteral("2.0"));
        const SettingsDocument saved = SettingsDocument::parse(file_bytes(settings_file()).toStdString());
        QCOMPARE(QString::fromStdString(saved["current_profile"].get<std::string>()), name);
        // The JSON form tells the number's type: a stored integer would be dumped as "2".
        QCOMPARE(QString::fromStdString(saved["profiles"][name.toStdString()]["min_interval"].dump()),
            QStringLiteral("2.0"));
    }

    // Each number field is read from its own control: one that does not
    // parse ends "Save" and "New" with a warning naming it and no success
    // box. A file that cannot be written is the controller's test.
    void cannot_store_data()
    {
        // True clicks "New", false clicks "Save". Between them the four rows spoil each of the
        // four number fields once.
        QTest::addColumn<bool>("new_button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");

        QTest::newRow("save, min interval") << false << "min_interval_input"
                                            << "Min Interval (s) is not a number: could not convert 'ten' to a number";
        QTest::newRow("save, stop after")
            << false << "stop_after_input"
            << "Stop after (minutes) is not a number: could not convert 'ten' to a number";
        QTest::newRow("new, every") << true << "interval_input"
                                    << "Every (seconds) is not a number: could not convert 'ten' to a number";
        QTest::newRow("new, duration")
            << true << "duration_input"
            << "Intermittent duration (minutes) is not a number: could not convert 'ten' to a number";
    }

    void cannot_store()
    {
        QFETCH(bool, new_button);
        QFETCH(QString, field);
        QFETCH(QString, message);

        open_window(two_profiles());
        ui<QLineEdit>(qPrintable(field))->setText(QStringLiteral("ten"));

        // Provides a name in case "New" asks for one; "Save" has no use for it.
        _modals->input_answers = { QStringLiteral("C") };
        QTest::mouseClick(ui<QPushButton>(new_button ? "new_button" : "save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        // Leaves time for an unwanted further box, such as the success message, so that the count
        // of 1 below means something.
        QTest::qWait(100);
        QCOMPARE(_modals->boxes.size(), 1);
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(_modals->boxes[0].text, message);
        // A number that fails to parse must stop the action before anything is written, even
        // though the other fields are valid.
        QCOMPARE(file_bytes(settings_file()), QByteArray::fromStdString(two_profiles().dump(4)));
        QCOMPARE(listed(), QStringList({ "A", "B" }));
    }

    void window_geometry_data()
    {
        QTest::addColumn<QString>("window_member");
        QTest::addColumn<QRect>("geometry");

        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // The expected rectangles below are worked out for this screen size and would be wrong on
        // another one.
        QVERIFY(screen == QSize(1920, 1080));
        // The window is pulled back until it fits: x = 1920 - 800 = 1120 and y = 1080 - 600 = 480.
        QTest::newRow("far beyond the screen")
            << R"({"size": {"width": 800, "height": 600}, "position": {"x": 5000, "y": 5000}})"
            << QRect(1120, 480, 800, 600);
        // A negative x becomes 0, while y = 20 already fits and is kept.
        QTest::newRow("left of the screen")
            << R"({"size": {"width": 800, "height": 600}, "position": {"x": -50, "y": 20}})" << QRect(0, 20, 800, 600);
        // The size has to be applied before the position is limited: 1920 - 1000 = 920, whereas
        // the old width of 800 would give 1120. y = -3 becomes 0.
        QTest::newRow("clamped with the new size")
            << R"({"size": {"width": 1000, "height": 700}, "position": {"x": 5000, "y": -3}})"
            << QRect(920, 0, 1000, 700);
        // 100 x 100 is raised to 800 x 600, and the position is limited with that raised size: x =
        // 1500 becomes 1120, y = 10 stays.
        QTest::newRow("size below the minimum")
            << R"({"size": {"width": 100, "height": 100}, "position": {"x": 1500, "y": 10}})"
            << QRect(1120, 10, 800, 600);
        // One unusable number discards the size as a whole, so the height of 900 is not taken
        // either. The position is still applied.
        QTest::newRow("zero width keeps the size")
            << R"({"size": {"width": 0, "height": 900}, "position": {"x": 0, "y": 0}})" << QRect(0, 0, 800, 600);
        // Size and position are judged separately: the new size is used, but half a position moves
        // the window in neither direction.
        QTest::newRow("position without y stays")
            << R"({"size": {"width": 900, "height": 650}, "position": {"x": 7}})" << QRect(300, 200, 900, 650);
        QTest::newRow("empty window member") << "{}" << QRect(300, 200, 800, 600);
    }

    void window_geometry()
    {
        QFETCH(QString, window_member);
        QFETCH(QRect, geometry);
        load_window_member(Profile::parse(window_member.toStdString()));
        QCOMPARE(QRect(_window->pos(), _window->size()), geometry);
    }

    void restored_on_a_shown_window()
    {
        // On the 1920 x 1080 screen the corner ends up at 1920 - 850 = 1070 and 1080 - 640 = 440.
        load_window_member(
            Profile::parse(R"({"size": {"width": 850, "height": 640}, "position": {"x": 5000, "y": 5000}})"));
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Retries for a while, since a window on screen may reach its final place some time after
        // show().
        QTRY_COMPARE(_window->geometry(), QRect(1070, 440, 850, 640));
        // Gathered back as it is now.
        _window->move(12, 34);
        QTest::mouseClick(ui<QPushButton>("save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        const Profile saved = _store->get_profile();
        // Compared as text, so "size" has to be stored before "position". The values are those
        // after the move, not the 5000 that was loaded.
        QCOMPARE(QString::fromStdString(saved["window"].dump()),
            QStringLiteral(R"({"size":{"width":850,"height":640},"position":{"x":12,"y":34}})"));
    }

    // Each row puts one member into an otherwise empty profile and names the control to read. The
    // members left out show that a sparse profile still loads.
    void stored_values_shown_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");

        // The slider stops at its upper end of 100, while the label in the next row goes on
        // showing the stored 150%.
        QTest::newRow("sensitivity 150: slider") << "sensitivity"
                                                 << "150"
                                                 << "sensitivity_slider"
                                                 << "100";
        QTest::newRow("sensitivity 150: label") << "sensitivity"
                                                << "150"
                                                << "sensitivity_label"
                                                << "150%";
        // The same split at the lower end: the slider cannot go below 1, but the label says 0%.
        QTest::newRow("sensitivity 0: slider") << "sensitivity"
                                               << "0"
                                               << "sensitivity_slider"
                                               << "1";
        QTest::newRow("sensitivity 0: label") << "sensitivity"
                                              << "0"
                                              << "sensitivity_label"
                                              << "0%";
        // Just the first character of a longer key is shown.
        QTest::newRow("key AB") << "shortcut"
                                << R"({"key": "AB"})"
                                << "key_input"
                                << "A";
        // An empty key is a valid text and stays empty; it is not replaced by the fallback "J".
        QTest::newRow("key empty") << "shortcut"
                                   << R"({"key": ""})"
                                   << "key_input"
                                   << "";
        // The field follows the form of the stored number: 60.0 keeps its decimal, while the
        // integer 60 in the next row is shown without one.
        QTest::newRow("60.0") << "min_interval"
                              << "60.0"
                              << "min_interval_input"
                              << "60.0";
        QTest::newRow("60") << "min_interval"
                            << "60"
                            << "min_interval_input"
                            << "60";
        QTest::newRow("2.5") << "auto_stop"
                             << R"({"duration": 2.5})"
                             << "stop_after_input"
                             << "2.5";
        // 0.1 has no exact binary form, so this guards against a long run of digits in the field.
        QTest::newRow("0.1") << "intermittent"
                             << R"({"interval": 0.1})"
                             << "interval_input"
                             << "0.1";
        QTest::newRow("whole duration") << "intermittent"
                                        << R"({"duration": 10})"
                                        << "duration_input"
                                        << "10";
        // A text is not converted, even when it reads as a number: "2" gives way to the fallback
        // 1.0.
        QTest::newRow("wrong type: text for a number") << "min_interval"
                                                       << R"("2")"
                                                       << "min_interval_input"
                                                       << "1.0";
        QTest::newRow("wrong type: text for sensitivity") << "sensitivity"
                                                          << R"("80")"
                                                          << "sensitivity_label"
                                                          << "50%";
        // The fallback for a path is empty, not the Pictures/Screenshots folder that a first start
        // shows.
        QTest::newRow("wrong type: number for a path") << "save_path"
                                                       << "7"
                                                       << "save_path_input"
                                                       << "";
        // The fallback for a single bad key is "J", which differs from the "C" of the default
        // profile on a first start.
        QTest::newRow("wrong type: number for a key") << "shortcut"
                                                      << R"({"key": 7})"
                                                      << "key_input"
                                                      << "J";
    }

    void stored_values_shown()
    {
        QFETCH(QString, member);
        QFETCH(QString, json);
        QFETCH(QString, control);
        QFETCH(QString, shown);

        SettingsDocument document;
        // Made an object explicitly, so that P starts out as an empty profile rather than as null.
        document["profiles"]["P"] = Profile::object();
        document["profiles"]["P"][member.toStdString()] = Profile::parse(json.toStdString());
        document["current_profile"] = "P";
        open_window(document);
        // Asked for as a plain QWidget because its type varies by row; the casts below sort it
        // out. A new row may name a slider, a label or a line edit.
        QWidget* widget = ui<QWidget>(qPrintable(control));
        QString actual;
        if (auto* slider = qobject_cast<QSlider*>(widget))
            actual = QString::number(slider->value());
        else if (auto* label = qobject_cast<QLabel*>(widget))
            actual = label->text();
        else
            actual = qobject_cast<QLineEdit*>(widget)->text();
        QCOMPARE(actual, shown);
    }

    void cmd_box_is_neither_loaded_nor_saved()
    {
        open_window(two_profiles());
        ui<QCheckBox>("cmd_check")->setChecked(true);
        combo()->setCurrentIndex(1);
        combo()->setCurrentIndex(0);
        // Loading A into the fields has left the tick as the user set it.
        QVERIFY(ui<QCheckBox>("cmd_check")->isChecked());
        QTest::mouseClick(ui<QPushButton>("save_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        // A is the profile selected at the time of saving, so it is the one to inspect. Searching
        // its whole dump finds "cmd" at any depth, also inside the shortcut member.
        QVERIFY(!QString::fromStdString(_store->get_profile("A").dump()).contains("cmd"));
    }

    // The real question box, and the list refilled with the current profile
    // loaded; which profile becomes current is the controller's test.
    void delete_profile_data()
    {
        QTest::addColumn<QString>("current");
        // The row to pick before deleting, which need not be the current profile: in the first
        // case A at index 0 is deleted while B is current.
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("shown");

        QTest::newRow("first, confirmed") << "B" << 0 << int(QMessageBox::Yes) << QStringList { "B", "C" } << "B";
        // Deleting the current profile makes another one current, here A. In the other confirmed
        // rows the current profile outlives the deletion and must be shown again.
        QTest::newRow("current, confirmed") << "B" << 1 << int(QMessageBox::Yes) << QStringList { "A", "C" } << "A";
        QTest::newRow("before the current, confirmed")
            << "C" << 0 << int(QMessageBox::Yes) << QStringList { "B", "C" } << "C";
        QTest::newRow("declined") << "B" << 1 << int(QMessageBox::No) << QStringList { "A", "B", "C" } << "B";
    }

    void delete_profile()
    {
        QFETCH(QString, current);
        QFETCH(int, selected);
        QFETCH(int, answer);
        QFETCH(QStringList, names);
        QFETCH(QString, shown);

        SettingsDocument document = two_profiles();
        // The path is "/" plus the name in lower case, as for A and B. The check after the
        // deletion builds the expected path from the name in that way.
        document["profiles"]["C"] = profile_with("/c", 33, 4.0, "C");
        document["current_profile"] = current.toStdString();
        open_window(document);
        combo()->setCurrentIndex(selected);
        // Read before the click, because the list is refilled after a deletion and the index may
        // then point at another name.
        const QString name = combo()->currentText();
        // Kept as an int in the table, a type Qt Test can already store, and turned back into a
        // button here. It must be set before the click that raises the question.
        _modals->question_answer = QMessageBox::StandardButton(answer);
        QTest::mouseClick(ui<QPushButton>("delete_button"), Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Question);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Delete Profile"));
        QCOMPARE(_modals->boxes[0].text, QStringLiteral("Delete profile '%1'?").arg(name));

        QCOMPARE(listed(), names);
        const SettingsDocument saved = SettingsDocument::parse(file_bytes(settings_file()).toStdString());
        // The file is checked as well as the list, so a deletion that changed nothing but the
        // display would fail.
        QCOMPARE(int(saved["profiles"].size()), names.size());
        if (answer == QMessageBox::Yes) {
            // The list is refilled with the current profile selected and loaded.
            QCOMPARE(combo()->currentText(), shown);
            QCOMPARE(ui<QLineEdit>("save_path_input")->text(), "/" + shown.toLower());
            QCOMPARE(_store->current_profile_name(), shown);
        } else {
            // After a "No" the list still holds the three names and the picked one stays selected.
            QCOMPARE(combo()->currentText(), name);
        }
    }
};

// Creates the application object and runs the private slots as tests; init() and cleanup()
// surround each row of a table, not just each function.
QTEST_MAIN(TestProfiles)
#include "test_profiles.moc"
