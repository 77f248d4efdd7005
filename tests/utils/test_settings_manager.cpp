/*
 * Drives SettingsManager against real files and checks both what it holds in memory and the bytes
 * on disk. Loading happens in the constructor: a usable document is taken as it is, a missing one
 * is written with defaults, and one that cannot be read is kept under a .bak name while defaults
 * are shown. Saves then replace the file, but must fail rather than lose a file that was not kept.
 * Most tests write a file, build a store, save through it and read the result with a second store,
 * as after a restart. The tests share one folder, which init empties before each of them.
 */
#include "utils/profile_form.h"
#include "utils/settings_manager.h"

#include <QtTest>

#include <sys/stat.h>

#include <stdexcept>

namespace {

// A file that cannot be opened reads as empty, just as an empty one does; tests that must tell the
// two apart ask whether the file exists.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The folder must exist already. A failed check here returns from this helper alone: the failure
// is recorded, but the calling test goes on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QStringList profile_names(const SettingsManager& store)
{
    QStringList names;
    // Held in a variable because items() refers to the document and does not own it; it must live
    // as long as the loop.
    const SettingsDocument profiles = store.get_profiles();
    for (const auto& item : profiles.items())
        names << QString::fromStdString(item.key());
    return names;
}

// A document whose profile "A" holds arrays nested so that the whole
// document is depth levels deep.
QByteArray nested_document(int depth)
{
    // The outer object, "profiles" and "A" are three levels, and the arrays supply the rest: a
    // depth of 65 takes 62 arrays.
    const int arrays = depth - 3;
    return R"({"profiles": {"A": {"save_path": "/a", "deep": )" + QByteArray(arrays, '[') + QByteArray(arrays, ']')
        + "}}}";
}

// Profiles p0 ... p(count - 1) in a shuffled order, two of them given a
// second time: past the size where a reader may stop searching members one
// by one.
QByteArray many_profiles(int count)
{
    // Maps a position to a name. 37 shares no factor with 300, so for that count each name comes
    // up once: position 0 is p0, 1 is p37 and 9 is 333 % 300, p33. Another count must share no
    // factor with 37 either.
    const auto name = [count](int i) { return "\"p" + QByteArray::number(i * 37 % count) + "\": "; };
    QByteArray text = R"({"profiles": {)";
    for (int i = 0; i < count; ++i) {
        text += name(i) + "{\"sensitivity\": " + QByteArray::number(i) + "}, ";
        // name takes a position, so with 300 profiles this repeats p259 (7 * 37 % 300) after
        // position 100, long after its first place. The one repeated at the end is p150, from
        // position 150.
        if (i == count / 3)
            text += name(7) + R"({"save_path": "/again"}, )";
    }
    return text + name(count / 2) + R"({"save_path": "/last"}}, "current_profile": "p7"})";
}

// "B" is stored first while "A" is current, so a test can tell the first profile from the current
// one. The profiles stand on one line each, unlike in a file the store writes, so any rewrite
// changes the bytes.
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
    // Lives as long as the test object and is therefore shared by all tests.
    QTemporaryDir _dir;
    QString _file;

    // The name under which a file is kept: ".bak" for 0, then ".bak.1", ".bak.2" and so on.
    QString kept(int number = 0) const { return _file + ".bak" + (number ? "." + QString::number(number) : ""); }
    // Not made by init; a test that writes the file itself has to create it first.
    QString folder() const { return QFileInfo(_file).path(); }

private Q_SLOTS:
    // Qt Test calls this before each test and before each row of a test with data, so no row sees
    // the files of another.
    void init()
    {
        QVERIFY(_dir.isValid());
        _file = _dir.filePath("support/settings.json");
        // This removes the folder itself as well, hence the mkpath after it.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        // The default save path lies below the home folder. Pointing HOME here makes it
        // predictable, and it has to happen before a store is built.
        qputenv("HOME", _dir.path().toUtf8());
    }

    void first_start_writes_the_default_document()
    {
        // The folder of the settings file does not exist yet, so the constructor has to create it
        // along with the file.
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
        // A missing file is a normal first start and gives the user no warning.
        QCOMPARE(store.load_problem().value_or("none"), "none");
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
        QCOMPARE(profile_names(store), QStringList({ "zeta", "alpha" }));
        // In memory the escapes are plain UTF-8: the pair becomes the four bytes f0 9f 93 b7.
        QCOMPARE(QString::fromStdString(store.get_profile()["save_path"].get<std::string>()),
            QString::fromUtf8("/home/\xc3\xa9l\xc3\xa8ve/\xf0\x9f\x93\xb7"));
        QCOMPARE(store.load_problem().value_or("none"), "none");
    }

    // The store reads members the way nlohmann's parser does: a name given
    // twice keeps its first place and takes its last value.
    void duplicate_members_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("current");
        QTest::newRow("top level") << QByteArray(
            R"({"current_profile": "A", "profiles": {"A": {}, "B": {}}, "current_profile": "B"})")
                                   << QStringList { "A", "B" } << "B";
        // The second "A" replaces the first and is not merged with it: it ends with the save path
        // alone, yet stays ahead of "B".
        QTest::newRow("profile") << QByteArray(
            R"({"profiles": {"A": {"sensitivity": 1}, "B": {}, "A": {"save_path": "/2"}},)"
            R"( "current_profile": "A"})")
                                 << QStringList { "A", "B" } << "A";
        QStringList many;
        // The same mapping as in many_profiles. The two repeated names add nothing to the list,
        // since each keeps its first place.
        for (int i = 0; i < 300; ++i)
            many << "p" + QString::number((i * 37) % 300);
        QTest::newRow("many profiles") << many_profiles(300) << many << "p7";
    }

    void duplicate_members()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QFETCH(QString, current);
        QDir().mkpath(folder());
        write_file(_file, content);
        SettingsManager store(_file);
        // The library's own parser gives the expected document, so the store's reading has to
        // agree with it in every value.
        QCOMPARE(store.settings(), SettingsDocument::parse(content.toStdString()));
        QCOMPARE(profile_names(store), names);
        QCOMPARE(store.current_profile_name(), current);
    }

    void unusable_documents_load_as_default_data()
    {
        QTest::addColumn<QByteArray>("content");
        // False for a well-formed object that merely has no usable profiles: it is replaced by
        // defaults without a warning or a copy. True for content that cannot be read as a settings
        // object.
        QTest::addColumn<bool>("kept_as_backup");
        QTest::newRow("empty profiles") << QByteArray(R"({"profiles": {}})") << false;
        QTest::newRow("no profiles") << QByteArray(R"({"current_profile": "x"})") << false;
        QTest::newRow("profiles not an object") << QByteArray(R"({"profiles": [1, 2]})") << false;
        QTest::newRow("invalid json") << QByteArray(R"({"profiles": {"A": {},}})") << true;
        QTest::newRow("top level array") << QByteArray("[1, 2, 3]") << true;
        QTest::newRow("empty file") << QByteArray("") << true;
        QTest::newRow("nested one level too deep") << nested_document(SettingsManager::max_depth + 1) << true;
        // Deep enough to overflow the stack of a reader or a copy that
        // recurses.
        QTest::newRow("nested 100000 levels") << nested_document(100000) << true;
    }

    // What cannot be read is copied aside at once, so that the warning can
    // say where; the file itself stays until a save replaces it.
    void unusable_documents_load_as_default()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept_as_backup);
        QDir().mkpath(QFileInfo(_file).path());
        write_file(_file, content);

        SettingsManager store(_file);
        // What the window asks for at start.
        QCOMPARE(store.get_profile(), store.get_default_settings()["profiles"]["SETTING 1"]);
        QCOMPARE(store.settings(), store.get_default_settings());
        // Loading alone leaves the file as it was, even where a copy has been made.
        QCOMPARE(read_file(_file), content);
        QCOMPARE(QFile::exists(kept()), kept_as_backup);
        QCOMPARE(store.load_problem().has_value(), kept_as_backup);

        // The first save replaces the file. It must neither alter the copy made at loading nor
        // make one for the rows that had none.
        store.save_profile("New", Profile { { "save_path", "/n" } });
        QCOMPARE(QFile::exists(kept()), kept_as_backup);
        if (kept_as_backup)
            QCOMPARE(read_file(kept()), content);
        QCOMPARE(profile_names(SettingsManager(_file)), QStringList({ "SETTING 1", "New" }));
    }

    void nesting_at_the_limit_loads()
    {
        QDir().mkpath(folder());
        const SettingsDocument document = SettingsDocument::parse(nested_document(SettingsManager::max_depth));
        // Written through the store's own form, so writing is held to the deepest allowed document
        // as well as reading.
        write_file(_file, QByteArray::fromStdString(SettingsManager::to_file_form(document)));
        SettingsManager store(_file);
        QCOMPARE(store.load_problem().value_or("none"), "none");
        QCOMPARE(store.settings(), document);
    }

    // A file that is not read at all is moved aside rather than copied: a
    // folder or a pipe cannot be copied, and a huge file need not be.
    void files_that_are_not_read_are_moved_aside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("named pipe") << "pipe";
        QTest::newRow("larger than 16 MiB") << "large";
    }

    void files_that_are_not_read_are_moved_aside()
    {
        QFETCH(QString, kind);
        QDir().mkpath(folder());
        // Well-formed JSON, so its size alone keeps it from being read: the value is 16 MiB, and
        // the text around it adds 38 bytes.
        const QByteArray large
            = "{\"profiles\": {\"A\": {\"save_path\": \"" + QByteArray(16 * 1024 * 1024, 'x') + "\"}}}";
        // The entry inside shows later that the folder was moved with its contents. Opening a pipe
        // that has no writer would block, so a store that tried to read it would hang here.
        if (kind == "folder")
            QVERIFY(QDir().mkpath(_file + "/inside"));
        else if (kind == "pipe")
            QCOMPARE(mkfifo(QFile::encodeName(_file).constData(), 0600), 0);
        else
            write_file(_file, large);

        SettingsManager store(_file);
        QCOMPARE(store.settings(), store.get_default_settings());
        QVERIFY(store.load_problem().has_value());
        // Unlike a file that was copied, this one is gone from its place as soon as the store is
        // built.
        QVERIFY(!QFileInfo::exists(_file));
        const QFileInfo moved(kept());
        if (kind == "folder")
            QVERIFY(QFileInfo::exists(kept() + "/inside"));
        else if (kind == "pipe")
            QVERIFY(moved.exists() && !moved.isFile() && !moved.isDir());
        else
            QCOMPARE(moved.size(), qint64(large.size()));

        store.save_profile("New", Profile { { "save_path", "/n" } });
        QCOMPARE(profile_names(SettingsManager(_file)), QStringList({ "SETTING 1", "New" }));
    }

    // An earlier copy, or anything else in the way, is never replaced.
    void a_taken_copy_name_is_skipped_data()
    {
        QTest::addColumn<bool>("folder_in_the_way");
        QTest::newRow("folder") << true;
        QTest::newRow("earlier copy") << false;
    }

    void a_taken_copy_name_is_skipped()
    {
        QFETCH(bool, folder_in_the_way);
        QDir().mkpath(folder());
        if (folder_in_the_way)
            QVERIFY(QDir().mkpath(kept()));
        else
            write_file(kept(), "earlier");
        write_file(_file, "{");

        SettingsManager store(_file);
        // With .bak taken the copy goes to .bak.1. A folder counts as taken just as an earlier
        // copy does.
        QCOMPARE(read_file(kept(1)), QByteArray("{"));
        store.save_profile("New", Profile::object());
        // The file was kept at loading, so the save leaves the copy as it is.
        QCOMPARE(read_file(kept(1)), QByteArray("{"));
        if (folder_in_the_way)
            QVERIFY(QFileInfo(kept()).isDir());
        else
            QCOMPARE(read_file(kept()), QByteArray("earlier"));
        QCOMPARE(profile_names(SettingsManager(_file)), QStringList({ "SETTING 1", "New" }));
    }

    void an_unkept_file_is_never_overwritten()
    {
        QDir().mkpath(folder());
        // The limit itself is included: .bak and the numbered names up to max_kept_copies are all
        // taken, which leaves nowhere to keep the file.
        for (int i = 0; i <= SettingsManager::max_kept_copies; ++i)
            QVERIFY(QDir().mkpath(kept(i)));
        write_file(_file, "{");

        SettingsManager store(_file);
        QCOMPARE(store.settings(), store.get_default_settings());
        // Saving would destroy the one existing copy of the user's file, so it has to throw,
        // whichever part of the settings is saved.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.save_profile("New", Profile::object()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.save_window_state(1, 2, 3, 4));
        QCOMPARE(read_file(_file), QByteArray("{"));
        // The failed save must not leave "New" in memory.
        QCOMPARE(profile_names(store), QStringList({ "SETTING 1" }));

        // Once a name is free, the next save keeps the file first.
        QVERIFY(QDir(kept(4)).removeRecursively());
        // The store tries again at this save, finds .bak.4 free and keeps the old file there
        // before writing the new one.
        store.save_profile("New", Profile::object());
        QCOMPARE(read_file(kept(4)), QByteArray("{"));
        QCOMPARE(profile_names(SettingsManager(_file)), QStringList({ "SETTING 1", "New" }));
    }

    // No room for a copy: the file is moved aside instead, which needs none.
    void a_full_disk_moves_the_file_aside()
    {
        QDir().mkpath(folder());
        if (QProcess::execute("mount", { "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder() }) != 0)
            QSKIP("cannot mount a small tmpfs here");
        // Unmounts on every way out, so that the next init can remove the folder.
        const auto unmount = qScopeGuard([this] { QProcess::execute("umount", { folder() }); });
        // An unclosed brace followed by 40 KiB of spaces: invalid, and too large to exist twice in
        // 64 KiB.
        const QByteArray content = "{" + QByteArray(40 * 1024, ' ');
        write_file(_file, content);

        SettingsManager store(_file);
        QVERIFY(!QFileInfo::exists(_file));
        QCOMPARE(read_file(kept()), content);
        store.save_profile("New", Profile::object());
        QCOMPARE(read_file(kept()), content);
        // The broken-off copy must not stay behind, nor any temporary file.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
            QStringList({ "settings.json", "settings.json.bak" }));
        QCOMPARE(profile_names(SettingsManager(_file)), QStringList({ "SETTING 1", "New" }));
    }

    void load_problem_data()
    {
        QTest::addColumn<QByteArray>("content");
        // How many of the names .bak, .bak.1 and so on are blocked by folders before loading.
        QTest::addColumn<int>("taken_names");
        QTest::addColumn<QString>("problem");
        QTest::newRow("invalid json")
            << QByteArray("{\n    \"profiles\": {\"A\": {},}\n}") << 0
            << "The settings file @F could not be read (not valid JSON near line 2, column 26); it was kept as "
               "@F.bak and the default settings are used.";
        // One name is taken, so the message has to give the name really used, .bak.1.
        QTest::newRow("too deep") << nested_document(1000) << 1
                                  << "The settings file @F could not be read (nested deeper than 64 levels); it was "
                                     "kept as @F.bak.1 and the default settings are used.";
        // One more than the limit, since .bak itself counts as a name. The text ends after its
        // single character, which puts the error at column 2.
        QTest::newRow("not kept")
            << QByteArray("[") << SettingsManager::max_kept_copies + 1
            << "The settings file @F could not be read (not valid JSON near line 1, column 2), and no copy of it "
               "could be made next to it; the default settings are shown, but saving them will fail until the "
               "file is moved away.";
        // This document can be read, so nothing is kept aside; the message names the first stored
        // profile, "B", although "A" comes first by name.
        QTest::newRow("missing current profile")
            << QByteArray(R"({"profiles": {"B": {}, "A": {}}, "current_profile": "Gone"})") << 0
            << "The settings file @F names \"Gone\" as the current profile but holds no profile by that name; "
               "profile \"B\" is shown instead.";
    }

    // The texts a warning shows the user.
    void load_problem()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, taken_names);
        QFETCH(QString, problem);
        QDir().mkpath(folder());
        for (int i = 0; i < taken_names; ++i)
            QVERIFY(QDir().mkpath(kept(i)));
        write_file(_file, content);
        SettingsManager store(_file);
        QCOMPARE(store.load_problem().value_or("none"), problem.replace("@F", _file));
    }

    // The profile shown at start: the file's current profile when it has
    // one by that name, else the first stored profile, which the list shows
    // first, so that a save never writes other values over it.
    void current_profile_data()
    {
        QTest::addColumn<QByteArray>("current_member");
        QTest::addColumn<QString>("shown");
        // The member as it stands in the file after a save. A name that matches no profile is
        // replaced by the one shown, while a member that was absent is not added.
        QTest::addColumn<QString>("stored_after_a_save");
        QTest::newRow("stored") << QByteArray(R"("current_profile": "A")") << "A"
                                << "A";
        QTest::newRow("missing") << QByteArray(R"("current_profile": "Gone")") << "B"
                                 << "B";
        QTest::newRow("not a name") << QByteArray(R"("current_profile": 5)") << "B"
                                    << "B";
        QTest::newRow("absent") << QByteArray(R"("window_state": {})") << "B"
                                << "(absent)";
    }

    void current_profile()
    {
        QFETCH(QByteArray, current_member);
        QFETCH(QString, shown);
        QFETCH(QString, stored_after_a_save);
        QDir().mkpath(folder());
        const QByteArray content
            = R"({"profiles": {"B": {"save_path": "/b"}, "A": {"save_path": "/a"}}, )" + current_member + "}";
        write_file(_file, content);

        SettingsManager store(_file);
        QCOMPARE(profile_names(store), QStringList({ "B", "A" }));
        QCOMPARE(store.current_profile_name(), shown);
        // Asking without a name gives the profile shown.
        QCOMPARE(store.get_profile(), store.get_profile(shown));
        QCOMPARE(store.get_profile("B")["save_path"], "/b");
        // An unknown name gives the default profile and not the one shown.
        QCOMPARE(store.get_profile("missing"), store.get_default_settings()["profiles"]["SETTING 1"]);
        // Nothing is written until a save.
        QCOMPARE(read_file(_file), content);

        // Saving only the window state is enough to put the corrected name into the file.
        store.save_window_state(1, 2, 3, 4);
        const SettingsManager reread(_file);
        QCOMPARE(QString::fromStdString(reread.settings().value("current_profile", std::string("(absent)"))),
            stored_after_a_save);
        // With the name corrected, the next start has nothing left to warn about.
        QCOMPARE(reread.load_problem().value_or("none"), "none");
    }

    void save_profile_appends_new_names_and_keeps_positions()
    {
        QDir().mkpath(QFileInfo(_file).path());
        write_file(_file, two_profiles);
        SettingsManager store(_file);
        // A new name goes to the end, while saving "B" again replaces its value in place: B, A
        // becomes B, A, C.
        store.save_profile("C", Profile { { "sensitivity", 1 } });
        store.save_profile("B", Profile { { "sensitivity", 2 } });
        SettingsManager reread(_file);
        QCOMPARE(profile_names(reread), QStringList({ "B", "A", "C" }));
        QCOMPARE(reread.get_profile("B")["sensitivity"], 2);
        // A saved profile becomes the current one, here the last of the two saved.
        QCOMPARE(reread.settings()["current_profile"], "B");
        QVERIFY(!read_file(_file).endsWith('\n'));
    }

    // Through the real file: the areas drawn in one profile come back from
    // it after a restart, and a profile without any is written without the
    // member, as before.
    void ignore_areas_survive_the_file()
    {
        SettingsManager store(_file);
        ProfileForm with;
        with.ignore_areas = QStringList { "1500,800,1900,1060", "10,10,300,60" };
        ProfileForm without;
        store.save_profile("Talk", with.to_profile());
        store.save_profile("Plain", without.to_profile());

        const QByteArray file = read_file(_file);
        // Each level is indented by four spaces: profiles 4, "Talk" 8, its members 12, and the
        // entries of the list 16.
        QVERIFY2(file.contains("\"ignore_areas\": [\n                \"1500,800,1900,1060\",\n"), file.constData());
        QCOMPARE(file.count("ignore_areas"), 1);
        const SettingsManager reread(_file);
        QCOMPARE(ProfileForm::from_profile(reread.get_profile("Talk")).ignore_areas, with.ignore_areas);
        QCOMPARE(ProfileForm::from_profile(reread.get_profile("Plain")).ignore_areas, QStringList());
        QVERIFY(!reread.get_profile("Plain").contains("ignore_areas"));
        // The first-start profile has none.
        QCOMPARE(ProfileForm::from_profile(reread.get_profile("SETTING 1")).ignore_areas, QStringList());
    }

    void delete_profile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("current");
        // Deleting the current profile hands the role to one that remains; deleting another leaves
        // it alone.
        QTest::newRow("current") << "A" << true << QStringList { "B" } << "B";
        QTest::newRow("not current") << "B" << true << QStringList { "A" } << "A";
        QTest::newRow("absent") << "Z" << false << QStringList { "B", "A" } << "A";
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
            // A name that does not exist must not cause a write. The bytes would show one, since
            // the store lays profiles out over several lines.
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
        // With no profile left there is no name to hold, so the member goes too, and asking for
        // the profile gives the defaults.
        QVERIFY(!store.settings().contains("current_profile"));
        QCOMPARE(store.get_profile(), store.get_default_settings()["profiles"]["SETTING 1"]);
    }

    void window_state()
    {
        SettingsManager store(_file);
        WindowState state = store.get_window_state();
        QCOMPARE(QList<int>({ state.x, state.y, state.width, state.height }), QList<int>({ 100, 100, 800, 600 }));
        store.save_window_state(5, 6, 900, 700);
        state = SettingsManager(_file).get_window_state();
        QCOMPARE(QList<int>({ state.x, state.y, state.width, state.height }), QList<int>({ 5, 6, 900, 700 }));

        QDir().mkpath(QFileInfo(_file).path());
        // Each value is judged by itself: x is text and falls back to 100, y is a number and stays
        // 7, and the missing width and height become 800 and 600.
        write_file(_file, R"({"profiles": {"A": {}}, "window_state": {"x": "left", "y": 7}})");
        state = SettingsManager(_file).get_window_state();
        QCOMPARE(QList<int>({ state.x, state.y, state.width, state.height }), QList<int>({ 100, 7, 800, 600 }));
    }

    void a_failed_write_keeps_the_old_file()
    {
        SettingsManager store(_file);
        const QByteArray before = read_file(_file);
        // A folder where the temporary file would go makes the write fail
        // even for root.
        const QString parent = QFileInfo(_file).path();
        // The file standing in the folder's place blocks every path below it, the settings file
        // and any temporary file alike. The store keeps its document in memory meanwhile.
        QVERIFY(QDir(parent).removeRecursively());
        write_file(parent, "not a folder");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.save_profile("X", Profile::object()));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.delete_profile("SETTING 1"));
        // What could not be stored is not kept in memory either.
        QCOMPARE(profile_names(store), QStringList({ "SETTING 1" }));
        QCOMPARE(store.settings()["current_profile"], "SETTING 1");
        // Puts the folder and the file back for the second half.
        QFile::remove(parent);
        QDir().mkpath(parent);
        write_file(_file, before);

        // A full disk: the old file stays whole.
        if (QProcess::execute("mount", { "-t", "tmpfs", "-o", "size=16k", "tmpfs", parent }) != 0)
            QSKIP("cannot mount a small tmpfs here");
        // The new file system hides what was in the folder, so the old file is written again
        // inside it.
        write_file(_file, before);
        SettingsManager small(_file);
        // A profile name of 64 KiB cannot fit in 16 KiB, so the write fails part way.
        const QByteArray huge(64 * 1024, 'x');
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, small.save_profile(QString::fromLatin1(huge), Profile::object()));
        QCOMPARE(read_file(_file), before);
        // The partly written file must be gone as well, leaving the old one alone in the folder.
        QCOMPARE(QDir(parent).entryList(QDir::Files | QDir::Hidden), QStringList({ "settings.json" }));
        QProcess::execute("umount", { parent });
    }
};

QTEST_GUILESS_MAIN(TestSettingsManager)
#include "test_settings_manager.moc"
