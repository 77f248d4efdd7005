/*
 * Feeds argument lists to CommandLine::parse() and checks the result it hands back, without
 * starting the program. A good command line must give Action::run, an empty text and a filled
 * request; a bad one must give Action::usage_error and one exact line of text. Help and version
 * come back as actions of their own, with the text to print. The tables hold the cases, and the
 * slots that read them put the program's name in front, since parse() expects the full argument
 * list.
 */
#include "cli/command_line.h"

#include <QtTest>

using Action = CommandLine::Action;
using Command = CommandLineRequest::Command;

// Keeps no state: parse() is called afresh for each row, so the rows can be reordered or run
// alone.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commands_data();
    void commands();
    void recordings_and_ignored_areas_data();
    void recordings_and_ignored_areas();
    void usage_errors_data();
    void usage_errors();
    void help_and_version();
};

void TestCommandLine::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The enum travels as an int and is cast the same way when compared, so a mismatch prints as
    // two numbers.
    QTest::addColumn<int>("command");
    QTest::addColumn<QStringList>("values");

    // values: profile, screenshot area, monitor area, folder, output, sensitivity, min interval, for, start flags.
    QTest::newRow("nothing opens the window") << QStringList {} << int(Command::window)
                                              << QStringList { "", "", "", "", "", "", "", "", "" };
    // The name is only passed on. No profile called Lecture exists here, so parsing must not look
    // it up.
    QTest::newRow("window with a profile, started")
        << QStringList { "--profile", "Lecture", "--start" } << int(Command::window)
        << QStringList { "Lecture", "", "", "", "", "", "", "", "start" };
    QTest::newRow("window started intermittently")
        << QStringList { "--start-intermittent" } << int(Command::window)
        << QStringList { "", "", "", "", "", "", "", "", "intermittent" };
    QTest::newRow("single shot") << QStringList { "--single-shot" } << int(Command::single_shot)
                                 << QStringList { "", "", "", "", "", "", "", "", "" };
    QTest::newRow("shot to a file") << QStringList { "shot", "--area", "0,0,10,10", "--output", "a.png" }
                                    << int(Command::shot)
                                    << QStringList { "", "0,0,10,10", "", "", "a.png", "", "", "", "" };
    // An option may stand before its command, and its value may follow an equals sign or be the
    // next argument.
    QTest::newRow("options before the command") << QStringList { "--area=1,2,3,4", "shot", "--folder", "/tmp/x" }
                                                << int(Command::shot)
                                                << QStringList { "", "1,2,3,4", "", "/tmp/x", "", "", "", "", "" };
    // What was not typed stays empty in the request, so whoever reads the request can tell it from
    // a given value.
    QTest::newRow("shot from the profile") << QStringList { "shot" } << int(Command::shot)
                                           << QStringList { "", "", "", "", "", "", "", "", "" };
    // The values follow the order of the table, not the order typed: --monitor comes first on the
    // command line, yet its area is the third value. Numbers stay as the text that was typed, so
    // "2.5" is not rounded or rewritten.
    QTest::newRow("watch with everything")
        << QStringList { "watch", "--profile", "P", "--monitor", "0,0,5,5", "--area", "1,1,9,9", "--folder", "d",
               "--sensitivity", "80", "--min-interval", "2.5", "--for", "0.5" }
        << int(Command::watch) << QStringList { "P", "1,1,9,9", "0,0,5,5", "d", "", "80", "2.5", "0.5", "" };
    // The shortest run allowed: 0.0167 minutes are 1.002 seconds. The usage errors hold the other
    // side of this limit.
    QTest::newRow("watch for one second")
        << QStringList { "watch", "--for", "0.0167" } << int(Command::watch)
        << QStringList { "", "", "", "", "", "", "", "0.0167", "" };
}

void TestCommandLine::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(QStringList, values);

    arguments.prepend(QStringLiteral("tarnwick"));
    const CommandLine::Parsed parsed = CommandLine::parse(arguments);
    // Compared before the action, so that a refused command line shows the parser's own message in
    // the failure and not just two numbers.
    QCOMPARE(parsed.text, QString());
    QCOMPARE(int(parsed.action), int(Action::run));
    const CommandLineRequest& request = parsed.request;
    QCOMPARE(int(request.command), command);
    QCOMPARE(request.profile, values.at(0));
    QCOMPARE(request.screenshot_area, values.at(1));
    QCOMPARE(request.monitor_area, values.at(2));
    QCOMPARE(request.folder, values.at(3));
    QCOMPARE(request.output, values.at(4));
    QCOMPARE(request.sensitivity, values.at(5));
    QCOMPARE(request.min_interval, values.at(6));
    QCOMPARE(request.for_minutes, values.at(7));
    // The last value stands for two flags. "start" sets the first, "intermittent" the second, and
    // an empty string expects both to be off.
    QCOMPARE(request.start, values.at(8) == QLatin1String("start"));
    QCOMPARE(request.start_intermittent, values.at(8) == QLatin1String("intermittent"));
}

// A table of its own for the fields that the other one leaves out: the recording, the ignored
// areas, the wait and the two switches.
void TestCommandLine::recordings_and_ignored_areas_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QStringList>("ignored");
    QTest::addColumn<QString>("wait");
    QTest::addColumn<bool>("skip_repeats");
    QTest::addColumn<bool>("ignore_moving");

    // --ignore may be repeated, in either spelling, and the areas are kept in the order typed.
    QTest::newRow("watch ignoring two areas")
        << QStringList { "watch", "--ignore", "0,0,5,5", "--ignore=10,10,20,20" } << int(Command::watch) << ""
        << QStringList { "0,0,5,5", "10,10,20,20" } << "" << false << false;
    QTest::newRow("watch ignoring what keeps moving")
        << QStringList { "watch", "--ignore-moving" } << int(Command::watch) << "" << QStringList {} << "" << false
        << true;
    // The recording is a plain argument after the command. With no --wait the text stays empty,
    // and no default is filled in.
    QTest::newRow("extract with the profile's rules") << QStringList { "extract", "talk.mp4" } << int(Command::extract)
                                                      << "talk.mp4" << QStringList {} << "" << false << false;
    // Options stand on both sides of the command and of the recording. 2.5 belongs to --wait, so
    // the next plain argument is the recording, with the space in its name kept. The area,
    // sensitivity, folder and profile are not compared below; the row shows that extract accepts
    // them.
    QTest::newRow("extract with everything")
        << QStringList { "--skip-repeats", "extract", "--wait", "2.5", "/v/a b.webm", "--ignore", "1,2,3,4", "--area",
               "0,0,640,360", "--sensitivity", "90", "--folder", "d", "--profile", "P", "--ignore-moving" }
        << int(Command::extract) << "/v/a b.webm" << QStringList { "1,2,3,4" } << "2.5" << true << true;
}

void TestCommandLine::recordings_and_ignored_areas()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(QString, recording);
    QFETCH(QStringList, ignored);
    QFETCH(QString, wait);
    QFETCH(bool, skip_repeats);
    QFETCH(bool, ignore_moving);

    arguments.prepend(QStringLiteral("tarnwick"));
    const CommandLine::Parsed parsed = CommandLine::parse(arguments);
    // As above, an unexpected message shows up here first.
    QCOMPARE(parsed.text, QString());
    QCOMPARE(int(parsed.action), int(Action::run));
    QCOMPARE(int(parsed.request.command), command);
    QCOMPARE(parsed.request.recording, recording);
    QCOMPARE(parsed.request.ignore_areas, ignored);
    QCOMPARE(parsed.request.wait, wait);
    QCOMPARE(parsed.request.skip_repeats, skip_repeats);
    QCOMPARE(parsed.request.ignore_moving, ignore_moving);
}

// Each row gives the exact message. Rows that break a limit sit close to it where they can, so a
// limit moved by one step is noticed.
void TestCommandLine::usage_errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");

    QTest::newRow("unknown option") << QStringList { "--frobnicate" } << "Unknown option 'frobnicate'.";
    // The first plain argument has to be a command. A further one is reported as unexpected, as in
    // the next row, even if it is a command's name.
    QTest::newRow("unknown command") << QStringList { "snap" } << "Unknown command: snap";
    QTest::newRow("two commands") << QStringList { "shot", "watch" } << "Unexpected argument: watch";
    QTest::newRow("missing value") << QStringList { "shot", "--area" } << "Missing value after '--area'.";
    // An empty value is told apart from a missing one. A script whose variable is unset but quoted
    // passes an empty argument, and this must not read as if the option had not been given.
    QTest::newRow("empty value") << QStringList { "shot", "--area", "" } << "--area needs a value";
    QTest::newRow("output and folder") << QStringList { "shot", "--output", "a.png", "--folder", "d" }
                                       << "--output and --folder cannot be used together";
    QTest::newRow("output is for shot") << QStringList { "watch", "--output", "a.png" }
                                        << "--output cannot be used with the watch command";
    QTest::newRow("monitor is for watch") << QStringList { "shot", "--monitor", "0,0,5,5" }
                                          << "--monitor cannot be used with the shot command";
    QTest::newRow("start is for the window") << QStringList { "watch", "--start" }
                                             << "--start cannot be used with the watch command";
    // Without a command the request is for the window, and the message then names the window
    // instead of a command.
    QTest::newRow("area needs a command") << QStringList { "--area", "0,0,5,5" }
                                          << "--area cannot be used with the window";
    QTest::newRow("single shot is no command") << QStringList { "shot", "--single-shot" }
                                               << "--single-shot cannot be used with the shot command";
    QTest::newRow("start with a single shot") << QStringList { "--single-shot", "--start" }
                                              << "--start cannot be used with --single-shot";
    QTest::newRow("sensitivity not a number") << QStringList { "watch", "--sensitivity", "high" }
                                              << "--sensitivity takes a whole number from 1 to 100, not high";
    // 101 and 0 are the nearest whole numbers outside the range of 1 to 100.
    QTest::newRow("sensitivity too high") << QStringList { "watch", "--sensitivity", "101" }
                                          << "--sensitivity takes a whole number from 1 to 100, not 101";
    QTest::newRow("sensitivity zero") << QStringList { "watch", "--sensitivity", "0" }
                                      << "--sensitivity takes a whole number from 1 to 100, not 0";
    // The countdown counts whole seconds; a run of none would never end.
    QTest::newRow("for no time") << QStringList { "watch", "--for", "0" }
                                 << "--for takes at least one second (0.0167 minutes), not 0";
    // 0.001 minutes are 0.06 seconds: more than nothing, but still less than one count of the
    // countdown.
    QTest::newRow("for a split second") << QStringList { "watch", "--for", "0.001" }
                                        << "--for takes at least one second (0.0167 minutes), not 0.001";
    // 0.016 minutes are 0.96 seconds. Rounding to the nearest second would let this through as 1,
    // so the limit has to be checked before any rounding.
    QTest::newRow("for just under a second") << QStringList { "watch", "--for", "0.016" }
                                             << "--for takes at least one second (0.0167 minutes), not 0.016";
    // The argument after --for is taken as its value even when it begins with a dash, so this is a
    // number out of range and not an unknown option.
    QTest::newRow("for less than no time") << QStringList { "watch", "--for", "-1" }
                                           << "--for takes at least one second (0.0167 minutes), not -1";
    // Text that is no number gets a message of its own, apart from numbers that are too small.
    QTest::newRow("for not a number") << QStringList { "watch", "--for", "soon" }
                                      << "--for takes a number of minutes, not soon";
    QTest::newRow("extract with no recording") << QStringList { "extract" } << "extract needs the recording to read";
    // The first plain argument is the command and the second the recording, so the third is one
    // too many.
    QTest::newRow("extract of two recordings")
        << QStringList { "extract", "a.mp4", "b.mp4" } << "Unexpected argument: b.mp4";
    QTest::newRow("ignore is not for shot") << QStringList { "shot", "--ignore", "0,0,5,5" }
                                            << "--ignore cannot be used with the shot command";
    QTest::newRow("skip repeats is for extract") << QStringList { "watch", "--skip-repeats" }
                                                 << "--skip-repeats cannot be used with the watch command";
    QTest::newRow("ignoring what moves is not for shot")
        << QStringList { "shot", "--ignore-moving" } << "--ignore-moving cannot be used with the shot command";
    // --start is allowed with the window, so the message has to name the other option.
    QTest::newRow("nor for the window") << QStringList { "--ignore-moving", "--start" }
                                        << "--ignore-moving cannot be used with the window";
    QTest::newRow("ignoring what moves takes no value")
        << QStringList { "watch", "--ignore-moving=yes" } << "Unexpected value after '--ignore-moving'.";
    // Each value of a repeated option is checked: the good first area does not hide the empty
    // second one.
    QTest::newRow("an empty ignored area") << QStringList { "watch", "--ignore", "0,0,5,5", "--ignore", "" }
                                           << "--ignore needs a value";
    // The left and right edges are both 5, so the area is 4 high but has no width. An edge must
    // lie beyond its opposite, not merely level with it.
    QTest::newRow("extract ignoring no area")
        << QStringList { "extract", "a.mp4", "--ignore", "5,5,5,9" }
        << "5,5,5,9 is not an area x1,y1,x2,y2: the right and bottom edges must lie beyond the left and top edges";
    QTest::newRow("wait not a number") << QStringList { "extract", "a.mp4", "--wait", "long" }
                                       << "--wait takes a number of seconds more than 0, not long";
    // A proper number and well over one second, so it passes the checks above. It comes to 6e31
    // seconds, far beyond even a 64-bit count.
    QTest::newRow("for longer than a countdown") << QStringList { "watch", "--for", "1e30" }
                                                 << "--for 1e30 is longer than the countdown can run";
}

void TestCommandLine::usage_errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);

    arguments.prepend(QStringLiteral("tarnwick"));
    const CommandLine::Parsed parsed = CommandLine::parse(arguments);
    // The error comes back as a result, so the caller decides where the line is printed and how
    // the program ends.
    QCOMPARE(int(parsed.action), int(Action::usage_error));
    // The text carries no newline at its end; printing one is left to the caller.
    QCOMPARE(parsed.text, line);
}

void TestCommandLine::help_and_version()
{
    // The long and the short form have to give the same action and the same kind of text.
    for (const char* option : { "--help", "-h" }) {
        const CommandLine::Parsed parsed = CommandLine::parse({ QStringLiteral("tarnwick"), QLatin1String(option) });
        QCOMPARE(int(parsed.action), int(Action::help));
        QVERIFY2(parsed.text.startsWith(QStringLiteral("Usage: tarnwick ")), qPrintable(parsed.text));
        // The commands and each option are described.
        for (const char* word : { "shot", "watch", "--area", "--output", "--folder", "--monitor", "--sensitivity",
                 "--min-interval", "--for", "--profile", "--start", "--start-intermittent", "--single-shot", "extract",
                 "--ignore", "--wait", "--skip-repeats", "--ignore-moving" })
            QVERIFY2(parsed.text.contains(QLatin1String(word)), word);
    }
    const CommandLine::Parsed version = CommandLine::parse({ QStringLiteral("tarnwick"), QStringLiteral("--version") });
    QCOMPARE(int(version.action), int(Action::version));
    // Only the start is compared, so the test need not change with the version number.
    QVERIFY(version.text.startsWith(QStringLiteral("tarnwick ")));
}

// Parsing needs no screen, so a core application is enough and the test also runs where there is
// no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
