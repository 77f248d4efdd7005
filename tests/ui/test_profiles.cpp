#include "support/idle_keyboard_listener.h"
#include "support/modal_watcher.h"
#include "ui/main_window.h"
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

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

std::unique_ptr<KeyboardListener> idle_listener()
{
    return std::make_unique<IdleKeyboardListener>();
}

Profile profile_with(const char* save_path, int sensitivity, double min_interval, const char* key)
{
    Profile profile;
    profile["save_path"] = save_path;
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

void write_file(const QString& path, const SettingsDocument& document)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(document.dump(4)));
}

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
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ModalWatcher> _modals;

    QString settings_file() const { return _dir->filePath("settings.json"); }

    // A window on a store that starts with the given document, or on a first
    // start when there is none.
    void open_window(const SettingsDocument& document = SettingsDocument())
    {
        if (!document.is_null())
            write_file(settings_file(), document);
        _store = std::make_unique<SettingsManager>(settings_file());
        _window = std::make_unique<MainWindow>(*_store, &idle_listener);
    }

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
        const auto tick = [](const QCheckBox* box) { return box->isChecked() ? "x" : "-"; };
        const MainWindow& w = *_window;
        return QStringList { w.save_path_input->text(), w.screenshot_area_input->text(), w.monitor_area_input->text(),
            QString::number(w.sensitivity_slider->value()), w.sensitivity_label->text(), w.min_interval_input->text(),
            tick(w.auto_stop_check), w.stop_after_input->text(), w.interval_input->text(), w.duration_input->text(),
            tick(w.ctrl_check), tick(w.alt_check), tick(w.shift_check), w.key_input->text(),
            tick(w.enable_shortcut_check), tick(w.close_on_finish_check) }
            .join(" | ");
    }

    // Loads a profile with a window member into a window of 800 x 600 at
    // (300, 200).
    void load_window_member(const Profile& window_member)
    {
        open_window();
        _window->setGeometry(300, 200, 800, 600);
        Profile profile = _store->get_profile();
        profile["window"] = window_member;
        _window->load_profile_data(profile);
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        qputenv("HOME", _dir->path().toUtf8());
        _modals = std::make_unique<ModalWatcher>();
    }

    void cleanup()
    {
        _window.reset();
        _store.reset();
        _modals.reset();
        _dir.reset();
    }

    void first_start_shows_the_default_profile()
    {
        open_window();
        QCOMPARE(_window->profile_combo->count(), 1);
        QCOMPARE(_window->profile_combo->currentText(), QStringLiteral("SETTING 1"));
        const QString pictures = QDir(_dir->path()).filePath("Pictures/Screenshots");
        QCOMPARE(controls(),
            pictures
                + " | 990,481,2133,1256 | 990,481,2133,1256 | 50 | 50% | 1.0 | x | 60.0 | 5.0 | 10.0"
                  " | x | x | x | C | x | -");
        QCOMPARE(_window->current_shortcut_label->text(), QStringLiteral("Current Shortcut: Ctrl+Option+Shift+C"));
        QVERIFY(!_window->cmd_check->isChecked());
        // No window member: the window keeps its size and place.
        _window->setGeometry(300, 200, 850, 650);
        _window->load_current_profile();
        QCOMPARE(_window->geometry(), QRect(300, 200, 850, 650));
        QCOMPARE(_modals->boxes.size(), 0);
    }

    void list_shows_the_first_while_controls_hold_the_current()
    {
        open_window(two_profiles());
        QCOMPARE(_window->profile_combo->count(), 2);
        QCOMPARE(_window->profile_combo->itemText(1), QStringLiteral("B"));
        QCOMPARE(_window->profile_combo->currentText(), QStringLiteral("A"));
        QCOMPARE(controls(),
            QStringLiteral("/b | 1,2,3,4 | 5,6,7,8 | 80 | 80% | 7.0 | x | 15.0 | 2.5 | 3.0"
                           " | x | x | - | B | - | x"));

        // "Save" stores what the controls hold under the selected name.
        QTest::mouseClick(_window->save_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Information);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Success"));
        QCOMPARE(_modals->boxes[0].text, QStringLiteral("Settings saved successfully."));

        const SettingsDocument saved = SettingsDocument::parse(file_bytes(settings_file()).toStdString());
        QCOMPARE(QString::fromStdString(saved["current_profile"].get<std::string>()), QStringLiteral("A"));
        Profile a = saved["profiles"]["A"];
        const Profile b = two_profiles()["profiles"]["B"];
        QVERIFY(a.contains("window"));
        a.erase("window");
        QCOMPARE(QString::fromStdString(a.dump()), QString::fromStdString(b.dump()));
        // The profile left alone keeps its values and its place.
        QCOMPARE(saved["profiles"].begin().key(), std::string("A"));
        QCOMPARE(QString::fromStdString(saved["profiles"]["B"].dump()),
            QString::fromStdString(two_profiles()["profiles"]["B"].dump()));
    }

    void selecting_a_profile_loads_it()
    {
        open_window(two_profiles());
        _window->profile_combo->setCurrentIndex(0);
        _window->load_profile(QStringLiteral("A"));
        QCOMPARE(_window->save_path_input->text(), QStringLiteral("/a"));
        _window->profile_combo->setCurrentIndex(1);
        QCOMPARE(_window->save_path_input->text(), QStringLiteral("/b"));
        QCOMPARE(_window->sensitivity_label->text(), QStringLiteral("80%"));
        // Loading changes nothing in the store.
        QCOMPARE(file_bytes(settings_file()), QByteArray::fromStdString(two_profiles().dump(4)));

        // A name the store lacks and an empty one load nothing.
        _window->load_profile(QStringLiteral("nobody"));
        _window->load_profile(QString());
        QCOMPARE(_window->save_path_input->text(), QStringLiteral("/b"));
    }

    void new_profile_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("new name") << std::optional<QString>("C") << "" << QStringList { "A", "B", "C" };
        QTest::newRow("name with blanks, used as typed")
            << std::optional<QString>(" C ") << "" << QStringList { "A", "B", " C " };
        QTest::newRow("existing name") << std::optional<QString>("A") << "Profile 'A' already exists."
                                       << QStringList { "A", "B" };
        QTest::newRow("empty name") << std::optional<QString>("") << "" << QStringList { "A", "B" };
        QTest::newRow("cancelled") << std::optional<QString>() << "" << QStringList { "A", "B" };
    }

    void new_profile()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, box);
        QFETCH(QStringList, names);

        open_window(two_profiles());
        const QByteArray before = file_bytes(settings_file());
        _window->save_path_input->setText(QStringLiteral("/typed"));
        _window->min_interval_input->setText(QStringLiteral("2"));
        _modals->input_answers = { answer };
        QTest::mouseClick(_window->new_button, Qt::LeftButton);
        QTRY_VERIFY(_modals->input_answers.isEmpty());

        QStringList listed;
        for (int i = 0; i < _window->profile_combo->count(); ++i)
            listed << _window->profile_combo->itemText(i);
        QCOMPARE(listed, names);
        if (!box.isEmpty()) {
            QVERIFY(_modals->wait_for_boxes(1));
            QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
            QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
            QCOMPARE(_modals->boxes[0].text, box);
        } else {
            QCOMPARE(_modals->boxes.size(), 0);
        }
        if (names.size() == 2) {
            QCOMPARE(file_bytes(settings_file()), before);
            QCOMPARE(_window->profile_combo->currentText(), QStringLiteral("A"));
            return;
        }
        // Stored, made current, selected, and loaded with what was gathered.
        const QString name = names.last();
        QCOMPARE(_window->profile_combo->currentText(), name);
        QCOMPARE(_window->save_path_input->text(), QStringLiteral("/typed"));
        QCOMPARE(_window->min_interval_input->text(), QStringLiteral("2.0"));
        const SettingsDocument saved = SettingsDocument::parse(file_bytes(settings_file()).toStdString());
        QCOMPARE(QString::fromStdString(saved["current_profile"].get<std::string>()), name);
        QCOMPARE(saved["profiles"][name.toStdString()]["min_interval"].dump(), std::string("2.0"));
    }

    // Numbers that do not parse, and a file that cannot be written, end
    // "Save" and "New" with a warning and no success box.
    void cannot_store_data()
    {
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
        QTest::newRow("save, file blocked") << false << ""
                                            << "Failed to save settings: could not create folder ";
        QTest::newRow("new, file blocked") << true << ""
                                           << "Failed to save settings: could not create folder ";
    }

    void cannot_store()
    {
        QFETCH(bool, new_button);
        QFETCH(QString, field);
        QFETCH(QString, message);

        // The store lives in a folder of its own, so that a file can take
        // the folder's place.
        const QString folder = _dir->filePath("support");
        QVERIFY(QDir().mkpath(folder));
        write_file(folder + "/settings.json", two_profiles());
        _store = std::make_unique<SettingsManager>(folder + "/settings.json");
        _window = std::make_unique<MainWindow>(*_store, &idle_listener);
        if (field.isEmpty()) {
            QVERIFY(QDir(folder).removeRecursively());
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            _window->findChild<QLineEdit*>(field)->setText(QStringLiteral("ten"));
        }

        _modals->input_answers = { QStringLiteral("C") };
        QTest::mouseClick(new_button ? _window->new_button : _window->save_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QTest::qWait(100);
        QCOMPARE(_modals->boxes.size(), 1);
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
        QVERIFY2(_modals->boxes[0].text.startsWith(message), qPrintable(_modals->boxes[0].text));
        if (!field.isEmpty()) {
            QCOMPARE(file_bytes(folder + "/settings.json"), QByteArray::fromStdString(two_profiles().dump(4)));
            QCOMPARE(_window->profile_combo->count(), 2);
        }
    }

    void save_needs_a_selected_profile()
    {
        open_window(two_profiles());
        _window->profile_combo->clear();
        QTest::mouseClick(_window->save_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(_modals->boxes[0].text, QStringLiteral("Please select or create a profile first."));
    }

    void window_geometry_data()
    {
        QTest::addColumn<QString>("window_member");
        QTest::addColumn<QRect>("geometry");

        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QVERIFY(screen == QSize(1920, 1080));
        QTest::newRow("far beyond the screen")
            << R"({"size": {"width": 800, "height": 600}, "position": {"x": 5000, "y": 5000}})"
            << QRect(1120, 480, 800, 600);
        QTest::newRow("left of the screen")
            << R"({"size": {"width": 800, "height": 600}, "position": {"x": -50, "y": 20}})" << QRect(0, 20, 800, 600);
        QTest::newRow("clamped with the new size")
            << R"({"size": {"width": 1000, "height": 700}, "position": {"x": 5000, "y": -3}})"
            << QRect(920, 0, 1000, 700);
        QTest::newRow("size below the minimum")
            << R"({"size": {"width": 100, "height": 100}, "position": {"x": 1500, "y": 10}})"
            << QRect(1120, 10, 800, 600);
        QTest::newRow("zero width keeps the size")
            << R"({"size": {"width": 0, "height": 900}, "position": {"x": 0, "y": 0}})" << QRect(0, 0, 800, 600);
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
        load_window_member(
            Profile::parse(R"({"size": {"width": 850, "height": 640}, "position": {"x": 5000, "y": 5000}})"));
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTRY_COMPARE(_window->geometry(), QRect(1070, 440, 850, 640));
        // Gathered back as it is now.
        _window->move(12, 34);
        QTest::mouseClick(_window->save_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        const Profile saved = _store->get_profile();
        QCOMPARE(QString::fromStdString(saved["window"].dump()),
            QStringLiteral(R"({"size":{"width":850,"height":640},"position":{"x":12,"y":34}})"));
    }

    void stored_values_shown_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");

        QTest::newRow("sensitivity 150: slider") << "sensitivity"
                                                 << "150"
                                                 << "sensitivity_slider"
                                                 << "100";
        QTest::newRow("sensitivity 150: label") << "sensitivity"
                                                << "150"
                                                << "sensitivity_label"
                                                << "150%";
        QTest::newRow("sensitivity 0: slider") << "sensitivity"
                                               << "0"
                                               << "sensitivity_slider"
                                               << "1";
        QTest::newRow("sensitivity 0: label") << "sensitivity"
                                              << "0"
                                              << "sensitivity_label"
                                              << "0%";
        QTest::newRow("key AB") << "shortcut"
                                << R"({"key": "AB"})"
                                << "key_input"
                                << "A";
        QTest::newRow("key empty") << "shortcut"
                                   << R"({"key": ""})"
                                   << "key_input"
                                   << "";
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
        QTest::newRow("0.1") << "intermittent"
                             << R"({"interval": 0.1})"
                             << "interval_input"
                             << "0.1";
        QTest::newRow("whole duration") << "intermittent"
                                        << R"({"duration": 10})"
                                        << "duration_input"
                                        << "10";
        QTest::newRow("wrong type: text for a number") << "min_interval"
                                                       << R"("2")"
                                                       << "min_interval_input"
                                                       << "1.0";
        QTest::newRow("wrong type: text for sensitivity") << "sensitivity"
                                                          << R"("80")"
                                                          << "sensitivity_label"
                                                          << "50%";
        QTest::newRow("wrong type: number for a path") << "save_path"
                                                       << "7"
                                                       << "save_path_input"
                                                       << "";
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
        document["profiles"]["P"] = Profile::object();
        document["profiles"]["P"][member.toStdString()] = Profile::parse(json.toStdString());
        document["current_profile"] = "P";
        open_window(document);
        QWidget* widget = _window->findChild<QWidget*>(control);
        QVERIFY(widget);
        QString actual;
        if (auto* slider = qobject_cast<QSlider*>(widget))
            actual = QString::number(slider->value());
        else if (auto* label = qobject_cast<QLabel*>(widget))
            actual = label->text();
        else
            actual = qobject_cast<QLineEdit*>(widget)->text();
        QCOMPARE(actual, shown);
    }

    void empty_profile_loads_nothing()
    {
        open_window();
        _window->save_path_input->setText(QStringLiteral("/kept"));
        _window->load_profile_data(Profile::object());
        _window->load_profile_data(Profile());
        _window->load_profile_data(Profile::parse("[1, 2]"));
        QCOMPARE(_window->save_path_input->text(), QStringLiteral("/kept"));
    }

    void cmd_box_is_neither_loaded_nor_saved()
    {
        open_window(two_profiles());
        _window->cmd_check->setChecked(true);
        _window->profile_combo->setCurrentIndex(1);
        _window->profile_combo->setCurrentIndex(0);
        QVERIFY(_window->cmd_check->isChecked());
        QTest::mouseClick(_window->save_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QVERIFY(!QString::fromStdString(_store->get_profile("A").dump()).contains("cmd"));
    }

    void delete_profile_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("current");

        QTest::newRow("first, confirmed") << 0 << int(QMessageBox::Yes) << QStringList { "B", "C" } << "B";
        QTest::newRow("current, confirmed") << 1 << int(QMessageBox::Yes) << QStringList { "A", "C" } << "A";
        QTest::newRow("last in the list, confirmed") << 2 << int(QMessageBox::Yes) << QStringList { "A", "B" } << "B";
        QTest::newRow("declined") << 1 << int(QMessageBox::No) << QStringList { "A", "B", "C" } << "B";
    }

    void delete_profile()
    {
        QFETCH(int, selected);
        QFETCH(int, answer);
        QFETCH(QStringList, names);
        QFETCH(QString, current);

        SettingsDocument document = two_profiles();
        document["profiles"]["C"] = profile_with("/c", 33, 4.0, "C");
        open_window(document);
        _window->profile_combo->setCurrentIndex(selected);
        const QString name = _window->profile_combo->currentText();
        _modals->question_answer = QMessageBox::StandardButton(answer);
        QTest::mouseClick(_window->delete_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Question);
        QCOMPARE(_modals->boxes[0].text, QStringLiteral("Delete profile '%1'?").arg(name));

        QStringList listed;
        for (int i = 0; i < _window->profile_combo->count(); ++i)
            listed << _window->profile_combo->itemText(i);
        QCOMPARE(listed, names);
        const SettingsDocument saved = SettingsDocument::parse(file_bytes(settings_file()).toStdString());
        QCOMPARE(int(saved["profiles"].size()), names.size());
        QCOMPARE(QString::fromStdString(saved["current_profile"].get<std::string>()), current);
        if (answer == QMessageBox::Yes) {
            // The list is refilled and the profile now selected is loaded.
            const QString first = names.first();
            QCOMPARE(_window->profile_combo->currentText(), first);
            QCOMPARE(_window->save_path_input->text(), "/" + first.toLower());
        } else {
            QCOMPARE(_window->profile_combo->currentText(), name);
        }
    }

    void delete_refuses_the_last_profile()
    {
        open_window();
        const QByteArray before = file_bytes(settings_file());
        QTest::mouseClick(_window->delete_button, Qt::LeftButton);
        QVERIFY(_modals->wait_for_boxes(1));
        QTest::qWait(100);
        QCOMPARE(_modals->boxes.size(), 1);
        QCOMPARE(_modals->boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(_modals->boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(_modals->boxes[0].text, QStringLiteral("Cannot delete the last profile."));
        QCOMPARE(file_bytes(settings_file()), before);
        QCOMPARE(_window->profile_combo->count(), 1);
    }
};

QTEST_MAIN(TestProfiles)
#include "test_profiles.moc"
