/*
 * Turns the program's arguments into a CommandLineRequest, or into a help text, a version text or
 * a one-line usage error. Qt's parser splits the options from the other words; the first of those
 * words picks the command, and a table says which options that command takes. Then come empty
 * values and options that need or exclude each other, after which the values are copied into the
 * request as typed and the areas and numbers among them are checked. The first mistake found ends
 * the work, so the order of the checks decides which message the user sees.
 */
#include "cli/command_line.h"

#include "core/countdown.h"
#include "utils/capture_region.h"
#include "utils/number_format.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Command = CommandLineRequest::Command;

QString help_text(const QCommandLineParser& parser)
{
    // Qt's help names the program from the application object, which does
    // not exist yet, so the usage line is written here.
    QString text = parser.helpText();
    // Everything before the first line break is Qt's usage line. The break itself stays, so the
    // description and the list of options follow the new text unchanged.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    text.replace(0, end,
        QStringLiteral(
            "Usage: tarnwick [--profile NAME] [--start] [--start-intermittent]\n"
            "       tarnwick --single-shot [--profile NAME]\n"
            "       tarnwick shot [--area x1,y1,x2,y2] [--output FILE | --folder DIR] [--profile NAME]\n"
            "       tarnwick watch [--profile NAME] [--monitor AREA] [--area AREA] [--folder DIR]\n"
            "                      [--sensitivity N] [--min-interval S] [--for MINUTES] [--ignore AREA]...\n"
            "                      [--ignore-moving] [--pdf FILE [--searchable]] [--notes FILE] [--lang L]\n"
            "       tarnwick extract RECORDING [--profile NAME] [--folder DIR] [--sensitivity N] [--wait S]\n"
            "                        [--skip-repeats] [--area AREA] [--ignore AREA]... [--ignore-moving]\n"
            "                        [--pdf FILE [--searchable]] [--notes FILE] [--lang L]\n"
            "       tarnwick export FOLDER|FILE... [--pdf FILE [--searchable]] [--notes FILE] [--lang L]"));
    return text;
}

CommandLine::Parsed usage_error(const QString& line)
{
    // Starts from a fresh Parsed, so nothing of a half-filled request goes out with an error.
    CommandLine::Parsed parsed;
    parsed.action = CommandLine::Action::usage_error;
    parsed.text = line;
    return parsed;
}

} // namespace

// The first entry of arguments must be the program's name: Qt's parser skips it without reading it
// as an option or a command.
CommandLine::Parsed CommandLine::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Saves a screenshot whenever a watched area of the screen changes, at a fixed period, or on demand.\n"
        "Without a command the window opens.\n\n"
        "Commands:\n"
        "  shot     Takes one screenshot with no window and prints the path of the file.\n"
        "  watch    Runs automatic capture with no window, printing the path of each file,\n"
        "           until interrupted or for the time given.\n"
        "  extract  Saves the slides of a video recording, as automatic capture would have,\n"
        "           printing the path of each file.\n"
        "  export   Writes saved screenshots (a folder's PNG pictures in the order of their names,\n"
        "           or the files given) as one PDF, searchable or not, or as Markdown notes."));
    // With this mode -start means --start; by default Qt would read it as the single letters s, t,
    // a, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help_option(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version_option(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Shows the version and exits."));
    const QCommandLineOption profile_option(QStringLiteral("profile"),
        QStringLiteral("Uses the named profile instead of the current one."), QStringLiteral("NAME"));
    const QCommandLineOption start_option(
        QStringLiteral("start"), QStringLiteral("Starts automatic capture once the window is shown."));
    const QCommandLineOption start_intermittent_option(
        QStringLiteral("start-intermittent"), QStringLiteral("Starts intermittent capture once the window is shown."));
    const QCommandLineOption single_shot_option(QStringLiteral("single-shot"),
        QStringLiteral("Asks the running window for one screenshot, or takes one when none runs, "
                       "and prints the path of the file."));
    // One option with two meanings: screen coordinates for shot and watch, pixels of the recording
    // for extract. Only extract's areas are checked in this function.
    const QCommandLineOption area_option(QStringLiteral("area"),
        QStringLiteral("shot, watch: the screenshot area, as x1,y1,x2,y2. extract: the part of the picture "
                       "watched and saved, in the recording's pixels; the whole picture by default."),
        QStringLiteral("AREA"));
    const QCommandLineOption output_option(QStringLiteral("output"),
        QStringLiteral("shot: writes exactly this file, replacing one there."), QStringLiteral("FILE"));
    const QCommandLineOption folder_option(QStringLiteral("folder"),
        QStringLiteral("shot, watch, extract: the folder the screenshots are saved in."), QStringLiteral("DIR"));
    const QCommandLineOption monitor_option(
        QStringLiteral("monitor"), QStringLiteral("watch: the monitor area, as x1,y1,x2,y2."), QStringLiteral("AREA"));
    const QCommandLineOption sensitivity_option(QStringLiteral("sensitivity"),
        QStringLiteral("watch, extract: the sensitivity, 1 to 100."), QStringLiteral("N"));
    const QCommandLineOption min_interval_option(QStringLiteral("min-interval"),
        QStringLiteral("watch: the least time between two screenshots, in seconds."), QStringLiteral("S"));
    const QCommandLineOption for_option(QStringLiteral("for"),
        QStringLiteral("watch: stops after this many minutes, one second (0.0167) at least."),
        QStringLiteral("MINUTES"));
    // The one option whose repeated values are all used; it is read with values() further down.
    const QCommandLineOption ignore_option(QStringLiteral("ignore"),
        QStringLiteral("watch, extract: a part of the area where changes never count (a camera, a clock), as "
                       "x1,y1,x2,y2 (extract: in the recording's pixels); may be given more than once."),
        QStringLiteral("AREA"));
    const QCommandLineOption ignore_moving_option(QStringLiteral("ignore-moving"),
        QStringLiteral("watch, extract: changes in parts of the area that move all the time, such as a camera or "
                       "a clock, do not count until they have been still for a while."));
    const QCommandLineOption wait_option(QStringLiteral("wait"),
        QStringLiteral("extract: seconds a slide must stay still to be saved; the profile's, or 1."),
        QStringLiteral("S"));
    const QCommandLineOption skip_repeats_option(
        QStringLiteral("skip-repeats"), QStringLiteral("extract: saves no slide that repeats one saved before."));
    const QCommandLineOption pdf_option(QStringLiteral("pdf"),
        QStringLiteral("watch, extract: also writes the saved screenshots as one PDF at FILE, a page each, when "
                       "the run ends. export: writes the pictures so."),
        QStringLiteral("FILE"));
    const QCommandLineOption searchable_option(QStringLiteral("searchable"),
        QStringLiteral("watch, extract, export: the PDF also holds the text read in each picture, which viewers "
                       "select and search."));
    const QCommandLineOption notes_option(QStringLiteral("notes"),
        QStringLiteral("watch, extract, export: also writes Markdown notes at FILE: each picture with its time "
                       "and the text read in it."),
        QStringLiteral("FILE"));
    const QCommandLineOption language_option(QStringLiteral("lang"),
        QStringLiteral("watch, extract, export: the language of the text, as Tesseract names it (eng, deu, "
                       "fra, eng+deu); the locale's when its language pack is installed, English otherwise."),
        QStringLiteral("L"));
    // The parser knows an option only once it is listed here. A new one also needs an entry in the
    // table of allowed options if some commands must refuse it, and a place in the list of
    // empty-value checks if it takes a value.
    parser.addOptions({ help_option, version_option, profile_option, start_option, start_intermittent_option,
        single_shot_option, area_option, output_option, folder_option, monitor_option, sensitivity_option,
        min_interval_option, for_option, ignore_option, ignore_moving_option, wait_option, skip_repeats_option,
        pdf_option, searchable_option, notes_option, language_option });
    // This only describes the argument for the help text. Qt does not enforce it, so the words are
    // counted and compared below.
    parser.addPositionalArgument(QStringLiteral("command"),
        QStringLiteral("shot, watch, extract RECORDING or export FOLDER|FILE...; none opens the window."),
        QStringLiteral("[command]"));

    // parse() reports a mistake and returns, where process() would print it and end the program.
    if (!parser.parse(arguments))
        return usage_error(parser.errorText());
    Parsed parsed;
    // Help and version are answered before the commands are checked, so "tarnwick shot --start
    // --help" still shows the help. An unknown option beside --help is an error all the same, as
    // parsing has failed by then.
    if (parser.isSet(help_option)) {
        parsed.action = Action::help;
        parsed.text = help_text(parser);
        return parsed;
    }
    if (parser.isSet(version_option)) {
        parsed.action = Action::version;
        parsed.text = QStringLiteral("tarnwick %1\n").arg(QStringLiteral(TARNWICK_VERSION));
        return parsed;
    }

    const QStringList positional = parser.positionalArguments();
    // value(0) gives an empty string when there is no positional argument, so no check of the size
    // is needed first.
    const bool extract = positional.value(0) == QLatin1String("extract");
    const bool export_pictures = positional.value(0) == QLatin1String("export");
    // The command word counts too: "extract" alone has size 1, and the recording makes it 2.
    if (extract && positional.size() < 2)
        return usage_error(QStringLiteral("extract needs the recording to read"));
    if (export_pictures && positional.size() < 2)
        return usage_error(QStringLiteral("export needs the folder or the pictures to export"));
    // extract takes one word after the command, export any number and the others none. "shot
    // a.png" has size 2, more than 1, and the message names a.png; "extract a.mp4 b.mp4" has size
    // 3, more than 2, and it names b.mp4.
    if (!export_pictures && positional.size() > (extract ? 2 : 1))
        return usage_error(QStringLiteral("Unexpected argument: %1").arg(positional.at(extract ? 2 : 1)));
    CommandLineRequest& request = parsed.request;
    // --single-shot acts as a command only when no command word is given. Beside one, as in "shot
    // --single-shot", the word wins and the table below refuses the option.
    if (positional.isEmpty())
        request.command = parser.isSet(single_shot_option) ? Command::single_shot : Command::window;
    else if (positional.first() == QLatin1String("shot"))
        request.command = Command::shot;
    else if (positional.first() == QLatin1String("watch"))
        request.command = Command::watch;
    else if (extract)
        request.command = Command::extract;
    else if (export_pictures)
        request.command = Command::export_pictures;
    else
        return usage_error(QStringLiteral("Unknown command: %1").arg(positional.first()));

    // Each option belongs to some commands; one given to another is a
    // mistake the user should hear of rather than have ignored.
    const auto command_name = [](Command command) {
        // The window needs no case text of its own and shares the return at the end, which also
        // gives every path a value.
        switch (command) {
        case Command::shot:
            return QStringLiteral("the shot command");
        case Command::watch:
            return QStringLiteral("the watch command");
        case Command::single_shot:
            return QStringLiteral("--single-shot");
        case Command::extract:
            return QStringLiteral("the extract command");
        case Command::export_pictures:
            return QStringLiteral("the export command");
        case Command::window:
            break;
        }
        return QStringLiteral("the window");
    };
    // The table points at the options declared above instead of copying them, so it must not
    // outlive this call. An option that is absent, such as --profile, passes with every command.
    const std::vector<std::pair<const QCommandLineOption*, std::vector<Command>>> allowed {
        { &start_option, { Command::window } },
        { &start_intermittent_option, { Command::window } },
        { &single_shot_option, { Command::single_shot } },
        { &area_option, { Command::shot, Command::watch, Command::extract } },
        { &output_option, { Command::shot } },
        { &folder_option, { Command::shot, Command::watch, Command::extract } },
        { &monitor_option, { Command::watch } },
        { &sensitivity_option, { Command::watch, Command::extract } },
        { &ignore_option, { Command::watch, Command::extract } },
        { &ignore_moving_option, { Command::watch, Command::extract } },
        { &wait_option, { Command::extract } },
        { &skip_repeats_option, { Command::extract } },
        { &pdf_option, { Command::watch, Command::extract, Command::export_pictures } },
        { &searchable_option, { Command::watch, Command::extract, Command::export_pictures } },
        { &notes_option, { Command::watch, Command::extract, Command::export_pictures } },
        { &language_option, { Command::watch, Command::extract, Command::export_pictures } },
        { &min_interval_option, { Command::watch } },
        { &for_option, { Command::watch } },
    };
    for (const auto& [option, commands] : allowed) {
        // "export x --folder y" stops here with "--folder cannot be used with the export command",
        // and "--single-shot --start" with "--start cannot be used with --single-shot".
        if (parser.isSet(*option) && std::find(commands.begin(), commands.end(), request.command) == commands.end())
            return usage_error(QStringLiteral("--%1 cannot be used with %2")
                                   .arg(option->names().constLast(), command_name(request.command)));
    }
    // Only shot gets this far with --output, as the table has refused it to the others. Both
    // options say where the picture goes, so one of them would have to be ignored.
    if (parser.isSet(output_option) && parser.isSet(folder_option))
        return usage_error(QStringLiteral("--output and --folder cannot be used together"));

    // An empty value would read as the option not given.
    for (const QCommandLineOption* option : { &profile_option, &area_option, &output_option, &folder_option,
             &monitor_option, &sensitivity_option, &min_interval_option, &for_option, &ignore_option, &wait_option,
             &pdf_option, &notes_option, &language_option }) {
        // Looks at every value given, not just the last: an empty --ignore between two good ones
        // is refused too. An empty string and a null one compare equal in Qt, so QString() finds
        // both.
        if (parser.isSet(*option) && parser.values(*option).contains(QString()))
            return usage_error(QStringLiteral("--%1 needs a value").arg(option->names().constLast()));
    }
    // The count above lets an empty argument through: extract followed by "" has size 2.
    if (extract && positional.at(1).isEmpty())
        return usage_error(QStringLiteral("extract needs the recording to read"));
    // mid(1) leaves out the command word itself.
    if (export_pictures && positional.mid(1).contains(QString()))
        return usage_error(QStringLiteral("export takes folders and files, not an empty name"));
    // Without either option the export would have no file to write.
    if (export_pictures && !parser.isSet(pdf_option) && !parser.isSet(notes_option))
        return usage_error(QStringLiteral("export needs --pdf FILE or --notes FILE"));
    if (parser.isSet(searchable_option) && !parser.isSet(pdf_option))
        return usage_error(QStringLiteral("--searchable needs --pdf FILE"));
    // Notes hold the text read in the pictures as well, so --lang goes with --notes even when no
    // searchable PDF is asked for.
    if (parser.isSet(language_option) && !parser.isSet(searchable_option) && !parser.isSet(notes_option))
        return usage_error(QStringLiteral("--lang is the language of the text that --searchable or --notes reads"));
    if (parser.isSet(language_option)) {
        // Compiled once and kept. Names are joined by single plus signs: eng and eng+deu match,
        // while eng+ and "eng deu" do not. This checks the form only, not whether a language pack
        // is installed.
        static const QRegularExpression language_name(QStringLiteral("^[A-Za-z_]+(\\+[A-Za-z_]+)*$"));
        if (!language_name.match(parser.value(language_option)).hasMatch())
            return usage_error(QStringLiteral("--lang takes Tesseract's names of languages (eng, deu, eng+deu), not %1")
                                   .arg(parser.value(language_option)));
    }
    // From here on an empty string in the request means that the option was not given, which holds
    // because empty values were refused above. When an option is repeated, value() takes the last
    // one given.
    request.profile = parser.value(profile_option);
    request.start = parser.isSet(start_option);
    request.start_intermittent = parser.isSet(start_intermittent_option);
    request.screenshot_area = parser.value(area_option);
    request.monitor_area = parser.value(monitor_option);
    request.folder = parser.value(folder_option);
    request.output = parser.value(output_option);
    request.min_interval = parser.value(min_interval_option);
    request.for_minutes = parser.value(for_option);
    request.sensitivity = parser.value(sensitivity_option);
    request.ignore_areas = parser.values(ignore_option);
    request.ignore_moving = parser.isSet(ignore_moving_option);
    request.wait = parser.value(wait_option);
    request.skip_repeats = parser.isSet(skip_repeats_option);
    request.pdf = parser.value(pdf_option);
    request.searchable = parser.isSet(searchable_option);
    request.notes = parser.value(notes_option);
    request.language = parser.value(language_option);
    if (extract)
        request.recording = positional.at(1);
    if (export_pictures)
        request.pictures = positional.mid(1);
    if (request.command == Command::extract) {
        // The areas of a recording are checked here, against no screen: a
        // mistyped one is a mistake in the command.
        QStringList areas = request.ignore_areas;
        // areas is a copy, so the screenshot area joins it without becoming an ignored area in the
        // request. Put in front, it is the first to be reported when several are wrong.
        if (!request.screenshot_area.isEmpty())
            areas.prepend(request.screenshot_area);
        for (const QString& area : areas) {
            QString reason;
            // This checks how the area is written. Whether it lies within the picture cannot be
            // told here, since the recording is not opened.
            if (!CaptureRegion::from_area_text(area, nullptr, &reason))
                return usage_error(QStringLiteral("%1 is not an area x1,y1,x2,y2: %2").arg(area, reason));
        }
    }
    if (parser.isSet(wait_option)) {
        // Text that is no number leaves this at 0, so it gets the same message as a zero or a
        // negative time.
        double wait = 0.0;
        try {
            wait = NumberFormat::parse(request.wait);
        } catch (const std::invalid_argument&) {
        }
        // Written as "not more than 0" so that a NaN is refused as well; a test for wait <= 0
        // would let it pass.
        if (!(wait > 0.0))
            return usage_error(
                QStringLiteral("--wait takes a number of seconds more than 0, not %1").arg(request.wait));
    }
    if (parser.isSet(sensitivity_option)) {
        bool number = false;
        const int sensitivity = request.sensitivity.toInt(&number);
        // toInt fails on text such as 50.5 or abc and on numbers too large for an int. 0 and 101
        // are read well but lie outside the range.
        if (!number || sensitivity < 1 || sensitivity > 100)
            return usage_error(
                QStringLiteral("--sensitivity takes a whole number from 1 to 100, not %1").arg(request.sensitivity));
    }
    if (parser.isSet(for_option)) {
        // Capture's countdown runs in whole seconds, and one shorter than a
        // second would never end.
        double minutes = 0.0;
        // The two steps throw the same type of exception for different reasons, so each has its
        // own try block and its own message: here the text is not a number.
        try {
            minutes = NumberFormat::parse(request.for_minutes);
        } catch (const std::invalid_argument&) {
            return usage_error(QStringLiteral("--for takes a number of minutes, not %1").arg(request.for_minutes));
        }
        // Here the number was read, but the countdown cannot hold it. The least value named in the
        // message, 0.0167 minutes, is 1.002 seconds and so reaches one whole second.
        try {
            if (Countdown::seconds_for_minutes(minutes) < 1)
                return usage_error(QStringLiteral("--for takes at least one second (0.0167 minutes), not %1")
                                       .arg(request.for_minutes));
        } catch (const std::invalid_argument&) {
            return usage_error(
                QStringLiteral("--for %1 is longer than the countdown can run").arg(request.for_minutes));
        }
    }
    // The action is still the one Parsed starts with: only help, version and usage errors set
    // another.
    return parsed;
}

CommandLine::Parsed CommandLine::parse(int argc, char* argv[])
{
    // The program's name in argv[0] is kept, since the other parse expects it as the first entry.
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    return parse(arguments);
}
