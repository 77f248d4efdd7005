#include "utils/settings_manager.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// What bash offers for the last of the words typed, with the completion file
// loaded by bash-completion as on a terminal, and the settings of the given
// data folder; the words as a shell script would write them.
QStringList completions(const QStringList& words, const QString& data_home)
{
    QProcess bash;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data_home);
    environment.insert("LANG", "C.UTF-8");
    bash.setProcessEnvironment(environment);
    bash.start("bash",
        QStringList { "-c",
            "source /usr/share/bash-completion/bash_completion && source \"$0\" && "
            "COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && COMP_LINE=\"$*\" && COMP_POINT=${#COMP_LINE} && "
            "_tarnwick tarnwick \"${COMP_WORDS[-1]}\" \"${COMP_WORDS[-2]}\"; "
            "for reply in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$reply\"; done",
            TARNWICK_DATA_DIR "/tarnwick.bash-completion" }
            + words);
    if (!bash.waitForFinished(10000) || bash.exitCode() != 0)
        return { "bash failed: " + QString::fromUtf8(bash.readAllStandardError()) };
    QStringList replies = QString::fromUtf8(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    replies.sort();
    return replies;
}

// The long options of tarnwick --help, each with the commands that the
// start of its description names ("watch, extract: ..."), or none.
QMap<QString, QStringList> options_of_help()
{
    QProcess tarnwick;
    tarnwick.start(TARNWICK_BINARY, { "--help" });
    tarnwick.waitForFinished(10000);
    QMap<QString, QStringList> options;
    static const QRegularExpression option_line(
        "^  (?:-\\w, )?(--[\\w-]+)(?: <\\w+>)?\\s{2,}(?:((?:shot|watch|extract|export)(?:, "
        "(?:shot|watch|extract|export))*): )?");
    for (const QString& line : QString::fromUtf8(tarnwick.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch match = option_line.match(line);
        if (match.hasMatch())
            options.insert(match.captured(1), match.captured(2).split(", ", Qt::SkipEmptyParts));
    }
    return options;
}

} // namespace

// Tab completion in bash, from data/tarnwick.bash-completion, against the
// real program's options and the real store's file.
class TestBashCompletion : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _data_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists("/usr/share/bash-completion/bash_completion"), "bash-completion is not installed");
        QVERIFY(_data_home.isValid());
    }

    void completes_words_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("commands") << QStringList { "tarnwick", "" }
                                  << QStringList { "export", "extract", "shot", "watch" };
        QTest::newRow("a command's start") << QStringList { "tarnwick", "e" } << QStringList { "export", "extract" };
        QTest::newRow("the window's options")
            << QStringList { "tarnwick", "--s" } << QStringList { "--single-shot", "--start", "--start-intermittent" };
        QTest::newRow("a command's options") << QStringList { "tarnwick", "shot", "--" }
                                             << QStringList { "--area", "--folder", "--output", "--profile" };
        QTest::newRow("options after another's value")
            << QStringList { "tarnwick", "watch", "--area", "0,0,10,10", "--mi" } << QStringList { "--min-interval" };
        QTest::newRow("no command after a command") << QStringList { "tarnwick", "shot", "" } << QStringList {};
        QTest::newRow("an area is typed") << QStringList { "tarnwick", "shot", "--area", "" } << QStringList {};
        QTest::newRow("a monitor area is typed")
            << QStringList { "tarnwick", "watch", "--monitor", "" } << QStringList {};
        QTest::newRow("an ignore area is typed")
            << QStringList { "tarnwick", "extract", "--ignore", "1" } << QStringList {};
    }

    void completes_words()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);
        QCOMPARE(completions(words, _data_home.path()), expected);
    }

    // Every option of --help is offered, after each command that its
    // description names: a new option shows here until it is completed.
    void offers_every_option_of_help()
    {
        const QMap<QString, QStringList> options = options_of_help();
        QVERIFY2(options.contains("--area") && options.contains("--profile"), "tarnwick --help lists no options");
        QMap<QString, QStringList> offered;
        for (const QString command : { "", "shot", "watch", "extract", "export" }) {
            QStringList words { "tarnwick" };
            if (!command.isEmpty())
                words << command;
            offered.insert(command, completions(words << "--", _data_home.path()));
        }
        for (auto option = options.begin(); option != options.end(); ++option) {
            bool anywhere = false;
            for (const QStringList& replies : offered)
                anywhere = anywhere || replies.contains(option.key());
            QVERIFY2(anywhere, qPrintable(option.key() + " is offered after no command"));
            for (const QString& command : option.value())
                QVERIFY2(offered.value(command).contains(option.key()),
                    qPrintable(option.key() + " is not offered after " + command));
        }
    }

    // Names as the store writes them: with spaces, quotes, backslashes and
    // characters past ASCII (escaped in the file, those past the first plane
    // as two), beside members of the profiles that look like names.
    void completes_profile_names()
    {
        const QString folder = _data_home.filePath("Tarnwick");
        QVERIFY(QDir().mkpath(folder));
        {
            SettingsManager store(folder + "/settings.json");
            Profile with_window = store.get_profile();
            with_window["window"] = { { "size", { { "width", 640 }, { "height", 480 } } } };
            for (const char* name : { "Lecture", "Lecture hall", "Say \"hi\"", "back\\slash", "Café 😀" })
                store.save_profile(QString::fromUtf8(name), with_window);
        }
        QCOMPARE(completions({ "tarnwick", "--profile", "" }, _data_home.path()),
            QStringList({ "Caf\u00e9\\ \U0001F600", "Lecture", "Lecture\\ hall", "SETTING\\ 1", "Say\\ \\\"hi\\\"",
                "back\\\\slash" }));
        QCOMPARE(completions({ "tarnwick", "shot", "--profile", "Lec" }, _data_home.path()),
            QStringList({ "Lecture", "Lecture\\ hall" }));
        // Typed with the shell's own quoting.
        QCOMPARE(completions({ "tarnwick", "--profile", "Lecture\\ h" }, _data_home.path()),
            QStringList({ "Lecture\\ hall" }));
        QCOMPARE(completions({ "tarnwick", "--profile", "'Lecture h" }, _data_home.path()),
            QStringList({ "'Lecture hall'" }));
        QCOMPARE(completions({ "tarnwick", "--profile=SET" }, _data_home.path()), QStringList({ "SETTING\\ 1" }));
        // With no settings file, nothing.
        QCOMPARE(completions({ "tarnwick", "--profile", "" }, _data_home.filePath("none")), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestBashCompletion)
#include "test_bash_completion.moc"
