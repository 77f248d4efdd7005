/*
 * Runs ProfileController against a SettingsManager that works on a real settings.json in a
 * temporary folder. Outcomes are read from up to three places: the calls the recording view
 * logged, the file on disk, and the document the store holds in memory. A test builds a starting
 * document, hands it to open_store, sets the view's answers, selection or form where it needs
 * them, and only then calls the controller. Expected calls are strings compared in order, so an
 * extra, missing or reordered call to the view fails the test.
 */
#include "core/profile_controller.h"
#include "support/recording_profile_view.h"
#include "utils/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

// new_profile_data has a column of this type, and Qt Test keeps column values by their metatype.
// The macro has to stand at global scope, ahead of the first use of the type in a column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// document_of passes the buffer of a qPrintable temporary, which lives only to the end of that
// statement, so the pointer must not be kept beyond this call.
Profile profile_at(const char* save_path)
{
    Profile profile;
    profile["save_path"] = save_path;
    profile["sensitivity"] = 40;
    return profile;
}

// Profiles named in order, each saving to "/" + its name in lower case.
SettingsDocument document_of(const QStringList& names, const QString& current)
{
    SettingsDocument document;
    // Set as an object up front, so that the key is there even with no names and the at() in
    // names_in finds it.
    document["profiles"] = SettingsDocument::object();
    for (const QString& name : names)
        document["profiles"][name.toStdString()] = profile_at(qPrintable("/" + name.toLower()));
    // Not checked against the names: rows pass "Gone" to get a current profile that the document
    // does not hold.
    document["current_profile"] = current.toStdString();
    return document;
}

// Comparing dumps instead of documents lets QCOMPARE print both sides when they differ, and makes
// the order of the keys count too.
QString text_of(const SettingsDocument& document)
{
    return QString::fromStdString(document.dump());
}

// A file that cannot be opened gives the same empty bytes as an empty file, so compare bytes only
// where the settings file is expected to exist.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads from disk afresh, independent of what the store holds in memory. The last two arguments
// mean no callback and no exceptions: text that is not JSON gives a discarded value instead of a
// throw.
SettingsDocument file_document(const QString& path)
{
    return SettingsDocument::parse(file_bytes(path).toStdString(), nullptr, false);
}

// The names come in the order the document holds them, so comparing this list checks each
// profile's position as well as its presence.
QStringList names_in(const SettingsDocument& document)
{
    QStringList names;
    const SettingsDocument& profiles = document.at("profiles");
    for (auto it = profiles.begin(); it != profiles.end(); ++it)
        names << QString::fromStdString(it.key());
    return names;
}

// A document without the key gives an empty string, the same as one whose current profile is named
// "".
QString current_in(const SettingsDocument& document)
{
    return QString::fromStdString(document.value("current_profile", std::string()));
}

// The form's field a number row makes unreadable.
QString ProfileForm::*number_field(const QString& name)
{
    // The result is a pointer to a member, applied with .* to the view's form, so that one test
    // body can spoil whichever field its row names.
    if (name == QLatin1String("min_interval"))
        return &ProfileForm::min_interval;
    if (name == QLatin1String("auto_stop_duration"))
        return &ProfileForm::auto_stop_duration;
    if (name == QLatin1String("intermittent_interval"))
        return &ProfileForm::intermittent_interval;
    if (name == QLatin1String("intermittent_duration"))
        return &ProfileForm::intermittent_duration;
    // A misspelt field name in a row ends the whole run here. qFatal does not return, so no value
    // is needed after it.
    qFatal("no number field %s", qPrintable(name));
}

} // namespace

// The profile flows against a real store on disk, with a view that records
// what the controller asks of it.
class TestProfileController : public QObject
{
    Q_OBJECT

private:
    // Made anew for each data row, so a blocked folder or a rewritten settings file does not reach
    // the next row.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SettingsManager> _store;
    std::unique_ptr<ProfileController> _controller;
    std::unique_ptr<RecordingProfileView> _view;

    // The store lives in a folder of its own, so that a file can take the
    // folder's place and make every write fail.
    QString folder() const { return _dir->filePath("support"); }
    QString settings_file() const { return folder() + "/settings.json"; }

    // Writes the document in the store's own file form, then builds store, controller and view on
    // top of it. Since the view is new, its answers, selection and form have to be set after this
    // call, not before.
    void open_store(const SettingsDocument& document)
    {
        QVERIFY(QDir().mkpath(folder()));
        QFile file(settings_file());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(SettingsManager::to_file_form(document)));
        // Closing flushes what QFile still buffers. Without it the store could meet an empty or
        // cut-off file under the same path.
        file.close();
        _store = std::make_unique<SettingsManager>(settings_file());
        _controller = std::make_unique<ProfileController>(*_store);
        _view = std::make_unique<RecordingProfileView>();
        _controller->set_view(_view.get());
    }

    // Leaves an empty file where the folder was, so the folder can be neither written into nor
    // created again. The settings file goes with the folder, which is why the tests that use this
    // look at the store's memory afterwards.
    void block_the_folder()
    {
        QVERIFY(QDir(folder()).removeRecursively());
        QFile blocker(folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

private Q_SLOTS:
    // Qt Test runs this before every data row, not once per test function, and cleanup after every
    // row, even one that failed.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        // The store's default profile points into the home folder.
        qputenv("HOME", _dir->path().toUtf8());
    }

    void cleanup()
    {
        // The controller goes first because it was built on *_store and given a plain pointer to
        // the view; both have to outlive it. The folder goes last, once nothing works in it.
        _controller.reset();
        _view.reset();
        _store.reset();
        _dir.reset();
    }

    // The names in stored order, with the profile selected whose values a
    // start loads, so that a Save stores them under their own name.
    void update_profile_list_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("selected");

        // clang-format off
        QTest::newRow("current in the middle") << "A" << "A";
        QTest::newRow("current last") << "c" << "c";
        // "Gone" is not in the list, so the selection falls to the first stored name, "b".
        QTest::newRow("current missing") << "Gone" << "b";
        // clang-format on
    }

    void update_profile_list()
    {
        QFETCH(QString, current);
        QFETCH(QString, selected);

        // The order is one that no usual sort gives: by bytes it would be 10, 9, A, b, c. Any
        // sorting between file and view therefore shows up in the calls.
        open_store(document_of({ "b", "A", "10", "9", "c" }, current));
        _controller->update_profile_list();
        // The names come before the selection, since a list can only select what it already holds.
        // No "load:" call may appear: updating the list leaves the form alone.
        QCOMPARE(_view->calls, QStringList({ "names: b, A, 10, 9, c", "select: " + selected }));
        QCOMPARE(_view->selected, selected);
    }

    void load_profile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("stored name") << "B" << QStringList { "load: /b" };
        QTest::newRow("name the store lacks") << "nobody" << QStringList {};
        // Names match by exact case: the store holds "B", so "b" finds nothing.
        QTest::newRow("name differing in case") << "b" << QStringList {};
        QTest::newRow("empty name") << "" << QStringList {};
        // This profile and the next one are stored, but hold nothing that can be loaded. The view
        // then gets neither values nor an error.
        QTest::newRow("empty profile") << "Empty" << QStringList {};
        QTest::newRow("profile that is not an object") << "List" << QStringList {};
    }

    void load_profile()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, calls);

        SettingsDocument document = document_of({ "A", "B" }, "A");
        document["profiles"]["Empty"] = Profile::object();
        document["profiles"]["List"] = Profile::parse("[1, 2]");
        open_store(document);
        const QByteArray before = file_bytes(settings_file());

        _controller->load_profile(name);
        QCOMPARE(_view->calls, calls);
        // Loading neither writes the file nor makes the profile current.
        QCOMPARE(file_bytes(settings_file()), before);
    }

    void load_current_profile_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("calls");

        // One the store no longer holds gives way to the first, the one the
        // list then selects, so that a Save cannot write other values over it.
        QTest::newRow("stored profile") << "B" << QStringList { "load: /b" };
        QTest::newRow("current profile missing") << "Gone" << QStringList { "load: /a" };
        // The fallback to the first profile is for a missing name only. This one is found, so
        // nothing is loaded, rather than the values of "A".
        QTest::newRow("empty profile") << "Empty" << QStringList {};
        QTest::newRow("profile that is not an object") << "List" << QStringList {};
    }

    void load_current_profile()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, calls);

        // "Empty" and "List" are added after "A" and "B", so "A" stays the first profile, the one
        // "Gone" falls back to.
        SettingsDocument document = document_of({ "A", "B" }, current);
        document["profiles"]["Empty"] = Profile::object();
        document["profiles"]["List"] = Profile::parse("[1, 2]");
        open_store(document);
        _controller->load_current_profile();
        QCOMPARE(_view->calls, calls);
    }

    void report_load_problem_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("nothing to report") << "B" << QStringList {};
        // {file} is a placeholder because Qt Test calls the _data function before init has made
        // the folder; the test puts the real path in.
        QTest::newRow("current profile missing")
            << "Gone"
            << QStringList { "warning: The settings file {file} names \"Gone\" as the current profile but holds no "
                             "profile by that name; profile \"A\" is shown instead." };
    }

    // Told once, however often the window appears.
    void report_load_problem()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, calls);

        open_store(document_of({ "A", "B" }, current));
        _controller->report_load_problem();
        _controller->report_load_problem();
        calls.replaceInStrings("{file}", settings_file());
        QCOMPARE(_view->calls, calls);
    }

    void new_profile_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("current");

        QTest::newRow("cancelled") << std::optional<QString>() << QStringList { "ask name" }
                                   << QStringList { "A", "B", "C" } << "B";
        // A confirmed but empty name ends as quietly as a cancel, although the optional does hold
        // a value here.
        QTest::newRow("empty name") << std::optional<QString>("") << QStringList { "ask name" }
                                    << QStringList { "A", "B", "C" } << "B";
        QTest::newRow("existing name") << std::optional<QString>("A")
                                       << QStringList { "ask name", "error: Profile 'A' already exists." }
                                       << QStringList { "A", "B", "C" } << "B";
        QTest::newRow("new name") << std::optional<QString>("D")
                                  << QStringList { "ask name", "names: A, B, C, D", "select: D" }
                                  << QStringList { "A", "B", "C", "D" } << "D";
        // Nothing is trimmed. Joined with ", ", the name " D " gives two blanks after the last
        // comma in the expected call.
        QTest::newRow("name with blanks, used as typed")
            << std::optional<QString>(" D ") << QStringList { "ask name", "names: A, B, C,  D ", "select:  D " }
            << QStringList { "A", "B", "C", " D " } << " D ";
    }

    void new_profile()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, names);
        QFETCH(QString, current);

        open_store(document_of({ "A", "B", "C" }, "B"));
        const QByteArray before = file_bytes(settings_file());
        _view->name_answer = answer;
        _view->form.save_path = QStringLiteral("/typed");
        _view->form.min_interval = QStringLiteral("2");

        _controller->new_profile();
        QCOMPARE(_view->calls, calls);
        const SettingsDocument saved = file_document(settings_file());
        // This has to pass before the lookup by name further down: operator[] on a const document
        // requires the key to exist.
        QCOMPARE(names_in(saved), names);
        QCOMPARE(current_in(saved), current);
        // Three names mean that the row stored nothing, so the file must be the same byte for
        // byte. Returning here also keeps the cancelled row's empty optional from being
        // dereferenced below.
        if (names.size() == 3) {
            QCOMPARE(file_bytes(settings_file()), before);
            return;
        }
        // Stored as gathered, and the view is left on it.
        QCOMPARE(text_of(saved["profiles"][answer->toStdString()]), text_of(_view->form.to_profile()));
        QCOMPARE(_view->selected, *answer);
        // The store's memory and its file have to agree after the save.
        QCOMPARE(text_of(_store->settings()), text_of(saved));
    }

    // A field that does not parse, or a file that cannot be written, ends
    // "New" and "Save" with one error and leaves the store as it was.
    void cannot_store_data()
    {
        // The bool picks New or Save. A field name makes that field unreadable, while an empty one
        // blocks the folder instead.
        QTest::addColumn<bool>("new_profile");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");

        QTest::newRow("new, min interval") << true << "min_interval"
                                           << "Min Interval (s) is not a number: could not convert 'ten' to a number";
        QTest::newRow("new, stop after") << true << "auto_stop_duration"
                                         << "Stop after (minutes) is not a number: could not convert 'ten' to a number";
        QTest::newRow("new, every") << true << "intermittent_interval"
                                    << "Every (seconds) is not a number: could not convert 'ten' to a number";
        QTest::newRow("new, intermittent duration")
            << true << "intermittent_duration"
            << "Intermittent duration (minutes) is not a number: could not convert 'ten' to a number";
        QTest::newRow("save, min interval") << false << "min_interval"
                                            << "Min Interval (s) is not a number: could not convert 'ten' to a number";
        // Only the fixed start of the message is given; the folder's path, which differs from run
        // to run, comes after it.
        QTest::newRow("new, file blocked") << true << ""
                                           << "Failed to save settings: could not create folder ";
        QTest::newRow("save, file blocked") << false << ""
                                            << "Failed to save settings: could not create folder ";
    }

    void cannot_store()
    {
        QFETCH(bool, new_profile);
        QFETCH(QString, field);
        QFETCH(QString, message);

        open_store(document_of({ "A", "B", "C" }, "B"));
        const QByteArray before = file_bytes(settings_file());
        const QString settings_before = text_of(_store->settings());
        // The store has already been built on an intact file by now, so what fails in the blocked
        // rows is the writing.
        if (field.isEmpty())
            block_the_folder();
        else
            _view->form.*number_field(field) = QStringLiteral("ten");
        // Both are set for every row: New takes the answer, a name not yet stored, and Save takes
        // the selection. Neither can stop early for want of a name.
        _view->name_answer = QStringLiteral("D");
        _view->selected = QStringLiteral("A");

        // new_profile is the fetched bool here and hides the test function of the same name.
        if (new_profile)
            _controller->new_profile();
        else
            _controller->save_profile();

        // New has already asked for the name when it fails, so that call precedes the error; Save
        // asks nothing.
        const QStringList leading = new_profile ? QStringList { "ask name" } : QStringList {};
        // Checked first because last() below needs a list that is not empty.
        QCOMPARE(_view->calls.size(), leading.size() + 1);
        QCOMPARE(_view->calls.mid(0, leading.size()), leading);
        QVERIFY2(_view->calls.last().startsWith("error: " + message), qPrintable(_view->calls.last()));
        // The change must not linger in memory when it did not reach the disk, or a later save
        // would carry it along.
        QCOMPARE(text_of(_store->settings()), settings_before);
        if (!field.isEmpty())
            QCOMPARE(file_bytes(settings_file()), before);
    }

    void save_profile_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("calls");

        // An empty string from the view means that no profile is selected.
        QTest::newRow("no selection") << "" << QStringList { "error: Please select or create a profile first." };
        QTest::newRow("selected") << "A" << QStringList { "success: Settings saved successfully." };
    }

    void save_profile()
    {
        QFETCH(QString, selected);
        QFETCH(QStringList, calls);

        // "B" is current while "A" is selected, so the save has to move the current profile too,
        // and a save under the current name would be noticed. The document is kept to compare the
        // untouched profiles with.
        const SettingsDocument document = document_of({ "A", "B", "C" }, "B");
        open_store(document);
        const QByteArray before = file_bytes(settings_file());
        _view->selected = selected;
        _view->form.save_path = QStringLiteral("/typed");

        _controller->save_profile();
        QCOMPARE(_view->calls, calls);
        if (selected.isEmpty()) {
            QCOMPARE(file_bytes(settings_file()), before);
            return;
        }
        // Stored under the selected name, in its place, and made current;
        // the other profiles are left as they were.
        const SettingsDocument saved = file_document(settings_file());
        QCOMPARE(names_in(saved), QStringList({ "A", "B", "C" }));
        QCOMPARE(current_in(saved), selected);
        QCOMPARE(text_of(saved["profiles"]["A"]), text_of(_view->form.to_profile()));
        QCOMPARE(text_of(saved["profiles"]["B"]), text_of(document["profiles"]["B"]));
        QCOMPARE(text_of(saved["profiles"]["C"]), text_of(document["profiles"]["C"]));
    }

    void delete_profile_data()
    {
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("current_after");

        const QStringList three = { "A", "B", "C" };
        // The refusal comes before the question: there is no "confirm:" call, even though the row
        // would answer yes.
        QTest::newRow("last profile refused")
            << QStringList { "A" } << "A"
            << "A" << true << QStringList { "error: Cannot delete the last profile." } << QStringList { "A" } << "A";
        QTest::newRow("no selection") << three << "B"
                                      << "" << true << QStringList { "error: Please select or create a profile first." }
                                      << three << "B";
        QTest::newRow("declined") << three << "B"
                                  << "B" << false << QStringList { "confirm: B" } << three << "B";
        // Deleting a profile that is not current leaves "B" current, and the selection moves from
        // the deleted "A" to it.
        QTest::newRow("first, confirmed") << three << "B"
                                          << "A" << true << QStringList { "confirm: A", "names: B, C", "select: B" }
                                          << QStringList { "B", "C" } << "B";
        // When the current profile goes, the first one left takes over: of A and C that is "A",
        // not the "C" that followed "B".
        QTest::newRow("current, confirmed") << three << "B"
                                            << "B" << true << QStringList { "confirm: B", "names: A, C", "select: A" }
                                            << QStringList { "A", "C" } << "A";
        QTest::newRow("last in the list, confirmed")
            << three << "B"
            << "C" << true << QStringList { "confirm: C", "names: A, B", "select: B" } << QStringList { "A", "B" }
            << "B";
        QTest::newRow("current and first, confirmed")
            << three << "A"
            << "A" << true << QStringList { "confirm: A", "names: B, C", "select: B" } << QStringList { "B", "C" }
            << "B";
    }

    void delete_profile()
    {
        QFETCH(QStringList, profiles);
        QFETCH(QString, current);
        QFETCH(QString, selected);
        QFETCH(bool, answer);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, names);
        QFETCH(QString, current_after);

        open_store(document_of(profiles, current));
        _view->selected = selected;
        _view->delete_answer = answer;

        _controller->delete_profile();
        QCOMPARE(_view->calls, calls);
        const SettingsDocument saved = file_document(settings_file());
        QCOMPARE(names_in(saved), names);
        QCOMPARE(current_in(saved), current_after);
        // This holds for the refused and declined rows as well, where neither the file nor the
        // memory may have changed.
        QCOMPARE(text_of(_store->settings()), text_of(saved));
    }

    void failed_delete_keeps_the_profile()
    {
        open_store(document_of({ "A", "B", "C" }, "B"));
        const QString settings_before = text_of(_store->settings());
        block_the_folder();
        // delete_answer stays at the view's default, which has to be a yes for this test to get
        // past the question.
        _view->selected = QStringLiteral("B");

        _controller->delete_profile();
        QCOMPARE(_view->calls.size(), 4);
        QCOMPARE(_view->calls[0], QStringLiteral("confirm: B"));
        QVERIFY2(_view->calls[1].startsWith("error: Failed to delete profile: could not create folder "),
            qPrintable(_view->calls[1]));
        // After the error the list is filled again from the unchanged store, with "B" still in its
        // old place and selected.
        QCOMPARE(_view->calls.mid(2), QStringList({ "names: A, B, C", "select: B" }));
        QCOMPARE(text_of(_store->settings()), settings_before);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestProfileController)
#include "test_profile_controller.moc"
