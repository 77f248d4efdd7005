#include "utils/settings_manager.h"

#include <QtTest>

#include <stdexcept>

namespace {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList profile_names(const SettingsManager& store)
{
    QStringList names;
    const SettingsDocument profiles = store.get_profiles();
    for (const auto& item : profiles.items())
        names << QString::fromStdString(item.key());
    return names;
}

const char* const two_profiles = R"({
    "profiles": {
        "B": {"save_path": "/b", "sensitivity": 70},
        "A": {"save_path": "/a", "sensitivity": 30}
    },
    "current_profile": "A"
})";

} // namespace

class TestSettingsManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _file;

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.isValid());
        _file = _dir.filePath("support/settings.json");
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        qputenv("HOME", _dir.path().toUtf8());
    }

    void first_start_writes_the_default_document()
    {
        SettingsManager store(_file);
        QByteArray expected = R"({
    "profiles": {
        "SETTING 1": {
            "save_path": "@HOME@/Pictures/Screenshots",
            "screenshot_area": "990,481,2133,1256",
            "monitor_area": "990,481,2133,1256",
            "sensitivity": 50,
            "min_interval": 1.0,
            "auto_stop": {
                "enabled": true,
                "duration": 60.0
            },
            "intermittent": {
                "interval": 5.0,
                "duration": 10.0
            },
            "shortcut": {
                "ctrl": true,
                "alt": true,
                "shift": true,
                "key": "C"
            }
        }
    },
    "current_profile": "SETTING 1",
    "window_state": {
        "x": 100,
        "y": 100,
        "width": 800,
        "height": 600
    }
})";
        expected.replace("@HOME@", _dir.path().toUtf8());
        QCOMPARE(read_file(_file), expected);
        QCOMPARE(store.settings(), store.get_default_settings());
    }

    void round_trip_keeps_member_order_and_escapes_non_ascii()
    {
        QDir().mkpath(QFileInfo(_file).path());
        const QByteArray original = R"({
    "window_state": {
        "y": 1,
        "x": 2,
        "height": 3,
        "width": 4
    },
    "profiles": {
        "zeta": {
            "shortcut": {
                "key": "J",
                "ctrl": false
            },
            "save_path": "/home/\u00e9l\u00e8ve/\ud83d\udcf7",
            "min_interval": 2.0
        },
        "alpha": {
            "sensitivity": 10,
            "window": {}
        }
    },
    "current_profile": "zeta"
})";
        write_file(_file, original);
        SettingsManager store(_file);
        store.save_settings();
        QCOMPARE(read_file(_file), original);
        QCOMPARE(profile_names(store), QStringList({"zeta", "alpha"}));
        QCOMPARE(QString::fromStdString(store.get_profile()["save_path"].get<std::string>()),
                 QString::fromUtf8("/home/\xc3\xa9l\xc3\xa8ve/\xf0\x9f\x93\xb7"));
    }

    void unusable_documents_load_as_default_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept_as_backup");
        QTest::newRow("empty profiles") << QByteArray(R"({"profiles": {}})") << false;
        QTest::newRow("no profiles") << QByteArray(R"({"current_profile": "x"})") << false;
        QTest::newRow("profiles not an object") << QByteArray(R"({"profiles": [1, 2]})") << false;
        QTest::newRow("invalid json") << QByteArray(R"({"profiles": {"A": {},}})") << true;
        QTest::newRow("top level array") << QByteArray("[1, 2, 3]") << true;
        QTest::newRow("empty file") << QByteArray("") << true;
    }

    void unusable_documents_load_as_default()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept_as_backup);
        QDir().mkpath(QFileInfo(_file).path());
        write_file(_file, content);

        SettingsManager store(_file);
        QCOMPARE(store.settings(), store.get_default_settings());
        QCOMPARE(read_file(_file), content);
        QVERIFY(!QFile::exists(_file + ".bak"));

        store.save_profile("New", Profile{{"save_path", "/n"}});
        QCOMPARE(QFile::exists(_file + ".bak"), kept_as_backup);
        if (kept_as_backup)
            QCOMPARE(read_file(_file + ".bak"), content);
        QCOMPARE(profile_names(SettingsManager(_file)), QStringList({"SETTING 1", "New"}));
    }

    void get_profile_falls_back_to_the_default_profile()
    {
        QDir().mkpath(QFileInfo(_file).path());
        write_file(_file, two_profiles);
        SettingsManager store(_file);
        QCOMPARE(store.get_profile()["save_path"], "/a");
        QCOMPARE(store.get_profile("B")["save_path"], "/b");
        const Profile fallback = store.get_profile("missing");
        QCOMPARE(fallback, store.get_default_settings()["profiles"]["SETTING 1"]);
        QCOMPARE(profile_names(store), QStringList({"B", "A"}));

        write_file(_file, R"({"profiles": {"B": {"save_path": "/b"}}})");
        SettingsManager without_current(_file);
        QCOMPARE(without_current.get_profile(), store.get_default_settings()["profiles"]["SETTING 1"]);
    }

    void save_profile_appends_new_names_and_keeps_positions()
    {
        QDir().mkpath(QFileInfo(_file).path());
        write_file(_file, two_profiles);
        SettingsManager store(_file);
        store.save_profile("C", Profile{{"sensitivity", 1}});
        store.save_profile("B", Profile{{"sensitivity", 2}});
        SettingsManager reread(_file);
        QCOMPARE(profile_names(reread), QStringList({"B", "A", "C"}));
        QCOMPARE(reread.get_profile("B")["sensitivity"], 2);
        QCOMPARE(reread.settings()["current_profile"], "B");
        QVERIFY(!read_file(_file).endsWith('\n'));
    }

    void delete_profile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("current");
        QTest::newRow("current") << "A" << true << QStringList{"B"} << "B";
        QTest::newRow("not current") << "B" << true << QStringList{"A"} << "A";
        QTest::newRow("absent") << "Z" << false << QStringList{"B", "A"} << "A";
    }

    void delete_profile()
    {
        QFETCH(QString, name);
        QFETCH(bool, deleted);
        QFETCH(QStringList, remaining);
        QFETCH(QString, current);
        QDir().mkpath(QFileInfo(_file).path());
        write_file(_file, two_profiles);
        SettingsManager store(_file);
        QCOMPARE(store.delete_profile(name), deleted);
        if (!deleted) {
            QCOMPARE(read_file(_file), QByteArray(two_profiles));
            return;
        }
        SettingsManager reread(_file);
        QCOMPARE(profile_names(reread), remaining);
        QCOMPARE(QString::fromStdString(reread.settings()["current_profile"].get<std::string>()), current);
    }

    void deleting_the_last_profile_drops_the_current_name()
    {
        SettingsManager store(_file);
        QVERIFY(store.delete_profile("SETTING 1"));
        QVERIFY(!store.settings().contains("current_profile"));
        QCOMPARE(store.get_profile(), store.get_default_settings()["profiles"]["SETTING 1"]);
    }

    void window_state()
    {
        SettingsManager store(_file);
        WindowState state = store.get_window_state();
        QCOMPARE(QList<int>({state.x, state.y, state.width, state.height}), QList<int>({100, 100, 800, 600}));
        store.save_window_state(5, 6, 900, 700);
        state = SettingsManager(_file).get_window_state();
        QCOMPARE(QList<int>({state.x, state.y, state.width, state.height}), QList<int>({5, 6, 900, 700}));

        QDir().mkpath(QFileInfo(_file).path());
        write_file(_file, R"({"profiles": {"A": {}}, "window_state": {"x": "left", "y": 7}})");
        state = SettingsManager(_file).get_window_state();
        QCOMPARE(QList<int>({state.x, state.y, state.width, state.height}), QList<int>({100, 7, 800, 600}));
    }

    void a_failed_write_keeps_the_old_file()
    {
        SettingsManager store(_file);
        const QByteArray before = read_file(_file);
        // A folder where the temporary file would go makes the write fail
        // even for root.
        const QString parent = QFileInfo(_file).path();
        QVERIFY(QDir(parent).removeRecursively());
        write_file(parent, "not a folder");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.save_profile("X", Profile::object()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.delete_profile("SETTING 1"));
        // What could not be stored is not kept in memory either.
        QCOMPARE(profile_names(store), QStringList({"SETTING 1"}));
        QCOMPARE(store.settings()["current_profile"], "SETTING 1");
        QFile::remove(parent);
        QDir().mkpath(parent);
        write_file(_file, before);

        // A full disk: the old file stays whole.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=16k", "tmpfs", parent}) != 0)
            QSKIP("cannot mount a small tmpfs here");
        write_file(_file, before);
        SettingsManager small(_file);
        const QByteArray huge(64 * 1024, 'x');
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, small.save_profile(QString::fromLatin1(huge), Profile::object()));
        QCOMPARE(read_file(_file), before);
        QCOMPARE(QDir(parent).entryList(QDir::Files | QDir::Hidden), QStringList({"settings.json"}));
        QProcess::execute("umount", {parent});
    }
};

QTEST_GUILESS_MAIN(TestSettingsManager)
#include "test_settings_manager.moc"
