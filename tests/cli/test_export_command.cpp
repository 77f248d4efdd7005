/*
 * Exports slide pictures to PDF and Markdown with the tarnwick executable and reads the results
 * back to compare pages, text and links. One temporary home with three text slides is built at the
 * start and shared by all the tests, so each test writes under names of its own. Most runs go
 * through _run, which gives back the finished result; the tests of interruption and of watching
 * drive a QProcess because they act while it runs. The usage rows start no program and call
 * CommandLine::parse directly.
 */
#include "cli/command_line.h"
#include "support/recording_maker.h"
#include "support/screen_patch.h"
#include "support/tarnwick_program.h"
#include "support/text_pictures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Saved screenshots exported by the real executable, as a user or a script
// runs it: `tarnwick export`, and the PDF and notes at the end of extract and
// watch.
class TestExportCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void a_folder_in_the_order_of_its_names();
    void files_in_the_order_given();
    void a_missing_language_pack_gives_a_plain_pdf();
    void interrupting_leaves_no_file();
    void failures_data();
    void failures();
    void usage_data();
    void usage();
    void extract_exports_the_slides_it_saved();
    void watch_exports_its_screenshots();

private:
    // The limit is two minutes by default, as reading the text of the pages can be slow.
    TarnwickProgram::Result _run(const QStringList& arguments, int timeout_ms = 120000);
    QString _path(const QString& name) const { return _home->filePath(name); }
    // Lists hidden files too, so that a temporary file is noticed, and sorts by name. A folder
    // that does not exist gives an empty list.
    QStringList _files(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    std::unique_ptr<QTemporaryDir> _home;
    QProcessEnvironment _environment;
    QString _shots;
    // The pictures in the order of their names, and the words of each.
    QStringList _pictures;
    // Runs in step with _pictures: entry 0 belongs to slide_a.png. The other two slides share the
    // words "shape" and "landscapes" with it, so for them the one word that sets them apart is
    // enough.
    QList<QStringList> _words;
};

namespace {

QStringList lines(const QByteArray& text)
{
    return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString read_all(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty text, so the caller's search for a link or a
    // word fails and reports it.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

void TestExportCommand::initTestCase()
{
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    _environment = TarnwickProgram::environment(_home->path());
    _shots = _path(QStringLiteral("shots"));
    QVERIFY(QDir().mkpath(_shots));
    // Saved in another order than their names': the names decide.
    const QStringList names { "slide_b.png", "slide_c.png", "slide_a.png" };
    // Paired with the names by index: slide_b gets Volcanoes, slide_c Deserts and slide_a
    // Glaciers. Sorted by name, the pages must therefore read Glaciers, Volcanoes, Deserts, which
    // is the order of _words; the order of saving would put Volcanoes first.
    const QStringList subjects { "Volcanoes", "Deserts", "Glaciers" };
    for (int index = 0; index < 3; ++index) {
        const QStringList text { subjects[index] + QStringLiteral(" shape landscapes") };
        QVERIFY(TextPictures::slide(QStringLiteral("Geography"), text).save(_shots + '/' + names[index]));
    }
    _pictures = QStringList { "slide_a.png", "slide_b.png", "slide_c.png" };
    for (QString& picture : _pictures)
        picture = _shots + '/' + picture;
    _words = { { "Glaciers", "shape", "landscapes" }, { "Volcanoes" }, { "Deserts" } };
    // Something that is no PNG picture, which a folder's export leaves out.
    QFile other(_shots + QStringLiteral("/readme.txt"));
    // Opening it for writing is enough to create it, empty. The failures test names the same file
    // directly, where it is refused and not passed over.
    QVERIFY(other.open(QIODevice::WriteOnly));
}

TarnwickProgram::Result TestExportCommand::_run(const QStringList& arguments, int timeout_ms)
{
    return TarnwickProgram::run(arguments, _environment, timeout_ms);
}

void TestExportCommand::a_folder_in_the_order_of_its_names()
{
    const QString pdf = _path(QStringLiteral("out/talk.pdf"));
    const QString notes = _path(QStringLiteral("out/talk.md"));
    // The folder has to be there first: export does not make the folder of its PDF, as a row of
    // failures_data shows. That test also uses this folder later as one without pictures.
    QVERIFY(QDir().mkpath(_path(QStringLiteral("out"))));
    const TarnwickProgram::Result result
        = _run({ QStringLiteral("export"), _shots, QStringLiteral("--pdf"), pdf, QStringLiteral("--searchable"),
            QStringLiteral("--notes"), notes, QStringLiteral("--lang"), QStringLiteral("eng") });
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(result.out, QByteArray());
    // The whole list is compared, so a warning about a language or an unreadable page would fail
    // the test, as would the notes being written before the PDF.
    QCOMPARE(lines(result.err),
        (QStringList {
            QStringLiteral("Wrote 3 pages to %1").arg(pdf), QStringLiteral("Wrote the notes to %1").arg(notes) }));
    const QStringList text = TextPictures::pdf_text(pdf);
    QCOMPARE(text.size(), 3);
    for (int page = 0; page < 3; ++page)
        QVERIFY2(TextPictures::missing(_words[page], text[page]).isEmpty(), qPrintable(text[page]));
    const QString markdown = read_all(notes);
    // Links are relative to the folder of the notes: from out/ the way to a picture is up one
    // level and down into shots/.
    const qsizetype a = markdown.indexOf(QStringLiteral("](../shots/slide_a.png)"));
    const qsizetype b = markdown.indexOf(QStringLiteral("](../shots/slide_b.png)"));
    const qsizetype c = markdown.indexOf(QStringLiteral("](../shots/slide_c.png)"));
    // indexOf gives -1 for a link that is missing, so a > 0 proves the first is there and the
    // chain proves the other two and their order.
    QVERIFY2(a > 0 && b > a && c > b, qPrintable(markdown));
    // The text of a slide belongs under its own picture, so the first "Glaciers" must come after
    // the link to slide_a and before the link to slide_b.
    QVERIFY(markdown.indexOf(QStringLiteral("Glaciers")) > a && markdown.indexOf(QStringLiteral("Glaciers")) < b);
    QCOMPARE(_files(_path(QStringLiteral("out"))), (QStringList { "talk.md", "talk.pdf" }));
}

void TestExportCommand::files_in_the_order_given()
{
    const QString pdf = _path(QStringLiteral("given.pdf"));
    // slide_c comes before slide_a here, the reverse of their names, so an export that sorted its
    // files would swap the two pages.
    const TarnwickProgram::Result result
        = _run({ QStringLiteral("export"), _pictures[2], _pictures[0], QStringLiteral("--pdf"), pdf });
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(lines(result.err), QStringList { QStringLiteral("Wrote 2 pages to %1").arg(pdf) });
    const QList<QImage> images = TextPictures::pdf_images(pdf);
    QCOMPARE(images.size(), 2);
    // QImage counts pictures of different pixel formats as unequal even when they look the same,
    // so both sides are brought to RGB32 first.
    QVERIFY(
        images[0].convertToFormat(QImage::Format_RGB32) == QImage(_pictures[2]).convertToFormat(QImage::Format_RGB32));
    QVERIFY(
        images[1].convertToFormat(QImage::Format_RGB32) == QImage(_pictures[0]).convertToFormat(QImage::Format_RGB32));
    // Not asked to be searchable, it holds no text.
    QVERIFY(TextPictures::words(TextPictures::pdf_text(pdf).join(' ')).isEmpty());
    // The home is shared by the tests, so the file is cleared away for the ones that follow.
    QFile::remove(pdf);
}

void TestExportCommand::a_missing_language_pack_gives_a_plain_pdf()
{
    const QString pdf = _path(QStringLiteral("plain.pdf"));
    const TarnwickProgram::Result result = _run({ QStringLiteral("export"), _shots, QStringLiteral("--pdf"), pdf,
        QStringLiteral("--searchable"), QStringLiteral("--lang"), QStringLiteral("xyz") });
    QCOMPARE(result.exit_code, 0);
    const QStringList said = lines(result.err);
    // Must come before the lines are read by index: if fewer than two were printed, the test ends
    // here. The first is the warning that names the missing pack, the second the usual report, and
    // the exit status stays 0.
    QCOMPARE(said.size(), 2);
    QVERIFY2(said[0].contains(QStringLiteral("language pack for xyz"))
            && said[0].contains(QStringLiteral("tesseract-ocr-xyz")),
        qPrintable(said[0]));
    QCOMPARE(said[1], QStringLiteral("Wrote 3 pages to %1").arg(pdf));
    QCOMPARE(TextPictures::pdf_images(pdf).size(), 3);
    QFile::remove(pdf);
}

// SIGINT while the pages are read: the export stops, and neither the PDF nor
// its temporary file, nor the notes, is left.
void TestExportCommand::interrupting_leaves_no_file()
{
    // A folder for this test alone, so that whatever appears in it comes from this export.
    const QString folder = _path(QStringLiteral("interrupted"));
    QVERIFY(QDir().mkpath(folder));
    // Forty pages made by going round the three slides, so that there is still text to read when
    // the signal arrives.
    QStringList arguments { QStringLiteral("export") };
    for (int copy = 0; copy < 40; ++copy)
        arguments.append(_pictures[copy % 3]);
    arguments << QStringLiteral("--pdf") << folder + QStringLiteral("/talk.pdf") << QStringLiteral("--searchable")
              << QStringLiteral("--notes") << folder + QStringLiteral("/talk.md");
    QProcess program;
    program.setProcessEnvironment(_environment);
    program.start(TarnwickProgram::path(), arguments);
    QVERIFY(program.waitForStarted());
    // The PDF's temporary file appears before the first page is read.
    QVERIFY(
        QTest::qWaitFor([&] { return !_files(folder).isEmpty() || program.state() == QProcess::NotRunning; }, 30000));
    // Guards the signal below. For a process that has ended, processId() is 0, and kill() with 0
    // would send SIGINT to the test's own process group.
    QCOMPARE(program.state(), QProcess::Running);
    QVERIFY(::kill(pid_t(program.processId()), SIGINT) == 0);
    QVERIFY(program.waitForFinished(30000));
    // An export that is cut short counts as failed, with status 1, whereas watch treats the same
    // signal as an ordinary end and returns 0.
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(
        lines(program.readAllStandardError()), QStringList { QStringLiteral("Export cancelled: no file was written") });
    QCOMPARE(_files(folder), QStringList());
}

void TestExportCommand::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString pdf = _path(QStringLiteral("failed.pdf"));
    // The folder out was made by the first test, which Qt Test runs earlier because it is declared
    // earlier. It holds talk.md and talk.pdf, so it exists and has no PNG in it.
    QTest::newRow("a folder with no pictures") << QStringList { "export", _path(QStringLiteral("out")), "--pdf",
        pdf } << QStringLiteral("%1 holds no PNG pictures").arg(_path(QStringLiteral("out")));
    // The first picture is good; one absent file among those named is enough to stop the whole
    // export.
    QTest::newRow("a file that does not exist")
        << QStringList { "export", _pictures[0], _path(QStringLiteral("absent.png")), "--pdf", pdf }
        << QStringLiteral("%1 does not exist").arg(_path(QStringLiteral("absent.png")));
    // In the export of a folder this file is left out without a word, but named outright it is an
    // error.
    QTest::newRow("a file that is no picture")
        << QStringList { "export", _shots + QStringLiteral("/readme.txt"), "--pdf", pdf }
        << QStringLiteral("Cannot export: cannot read %1: it is not a PNG picture")
               .arg(_shots + QStringLiteral("/readme.txt"));
    QTest::newRow("a PDF in a folder that does not exist")
        << QStringList { "export", _shots, "--pdf", _path(QStringLiteral("none/talk.pdf")), "--searchable" }
        << QStringLiteral("Cannot export: cannot write %1: No such file or directory")
               .arg(_path(QStringLiteral("none/talk.pdf")));
}

void TestExportCommand::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const TarnwickProgram::Result result = _run(arguments);
    QCOMPARE(result.exit_code, 1);
    // The first line must match in full; value(0) stands in with an empty string if nothing was
    // printed.
    QCOMPARE(lines(result.err).value(0), message);
    // Three of the rows aim at this same path and the test runs once for each row, so a file left
    // by one would be found here at once.
    QVERIFY(!QFile::exists(_path(QStringLiteral("failed.pdf"))));
}

void TestExportCommand::usage_data()
{
    // The arguments are parsed and nothing is opened, so names such as "a" and "x.pdf" need not
    // exist.
    QTest::addColumn<QStringList>("arguments");
    // Empty for a command line that parses.
    QTest::addColumn<QString>("error");

    QTest::newRow("export, all options") << QStringList { "export", "a", "b", "--pdf", "x.pdf", "--searchable",
        "--notes", "x.md", "--lang", "eng+deu" }
                                         << QString();
    QTest::newRow("export, notes alone") << QStringList { "export", "a", "--notes", "x.md" } << QString();
    QTest::newRow("watch with a searchable PDF")
        << QStringList { "watch", "--pdf", "x.pdf", "--searchable", "--lang", "fra" } << QString();
    QTest::newRow("extract with notes") << QStringList { "extract", "talk.mp4", "--notes", "x.md" } << QString();
    QTest::newRow("export of nothing") << QStringList { "export", "--pdf", "x.pdf" }
                                       << "export needs the folder or the pictures to export";
    QTest::newRow("export to nothing") << QStringList { "export", "a" } << "export needs --pdf FILE or --notes FILE";
    // The notes alone make this a valid export; what is wrong is asking for searchable text with
    // no PDF to hold it.
    QTest::newRow("searchable without a PDF")
        << QStringList { "export", "a", "--notes", "x.md", "--searchable" } << "--searchable needs --pdf FILE";
    // A PDF that is not searchable holds pictures alone, so with no notes either there is no text
    // for a language to apply to.
    QTest::newRow("a language with nothing to read") << QStringList { "extract", "talk.mp4", "--pdf", "x.pdf", "--lang",
        "eng" } << "--lang is the language of the text that --searchable or --notes reads";
    // Several languages are joined with a plus, as in the first row; a comma is refused, and the
    // message repeats the value that was given.
    QTest::newRow("a language that is no name") << QStringList { "export", "a", "--notes", "x.md", "--lang",
        "eng,deu" } << "--lang takes Tesseract's names of languages (eng, deu, eng+deu), not eng,deu";
    QTest::newRow("notes of a shot") << QStringList { "shot", "--notes", "x.md" }
                                     << "--notes cannot be used with the shot command";
    QTest::newRow("an empty notes file") << QStringList { "export", "a", "--notes", "" } << "--notes needs a value";
}

void TestExportCommand::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    // The parser expects the program's name as the first argument, as in the arguments of main(),
    // so it is put in front of each row.
    const CommandLine::Parsed parsed = CommandLine::parse(QStringList { "tarnwick" } + arguments);
    if (error.isEmpty()) {
        // The text is compared before the action, so a row that wrongly fails to parse shows the
        // parser's message.
        QCOMPARE(parsed.text, QString());
        QCOMPARE(parsed.action, CommandLine::Action::run);
    } else {
        QCOMPARE(parsed.action, CommandLine::Action::usage_error);
        QCOMPARE(parsed.text, error);
    }
}

// The slides of a recorded talk, each with its text, as the PDF's pages and
// in the notes.
void TestExportCommand::extract_exports_the_slides_it_saved()
{
    // Pages of text apart; text alone changes little of a picture, which
    // the default sensitivity lets pass, so it is raised.
    const QList<QImage> slides { TextPictures::slide(QStringLiteral("Geography"),
                                     { "Glaciers shape landscapes", "Ice sheets advance", "Moraines remain",
                                         "Fjords fill with sea water", "Valleys widen" }),
        TextPictures::slide(QStringLiteral("Geology"),
            { "Volcanoes build islands", "Magma rises slowly", "Lava cools to basalt", "Ash covers the fields",
                "Craters collapse" },
            QStringLiteral("Plates drift apart")) };
    const QString recording = _path(QStringLiteral("talk.mp4"));
    QString error;
    // Makes the recording that extract reads, with the two slides in order at 800 by 450; the
    // reason for a failure comes back in error.
    QVERIFY2(RecordingMaker::make_talk(recording, QSize(800, 450), slides, &error), qPrintable(error));
    const QString folder = _path(QStringLiteral("extracted"));
    const QString pdf = _path(QStringLiteral("extracted.pdf"));
    const QString notes = _path(QStringLiteral("extracted.md"));
    // No language is named here, so the text is read with the program's default, unlike in the
    // first test.
    const TarnwickProgram::Result result = _run({ QStringLiteral("extract"), recording, QStringLiteral("--folder"),
        folder, QStringLiteral("--sensitivity"), QStringLiteral("90"), QStringLiteral("--pdf"), pdf,
        QStringLiteral("--searchable"), QStringLiteral("--notes"), notes });
    QCOMPARE(result.exit_code, 0);
    const QStringList saved = lines(result.out);
    // One picture for each slide. A change that was missed gives 1 and a slide saved twice gives
    // 3; the program's error output is shown with the failure.
    QVERIFY2(saved.size() == 2, result.err.constData());
    QCOMPARE(lines(result.err),
        (QStringList {
            QStringLiteral("Wrote 2 pages to %1").arg(pdf), QStringLiteral("Wrote the notes to %1").arg(notes) }));
    const QStringList text = TextPictures::pdf_text(pdf);
    QCOMPARE(text.size(), 2);
    QVERIFY2(TextPictures::missing({ "Glaciers", "shape", "landscapes" }, text[0]).isEmpty(), qPrintable(text[0]));
    QVERIFY2(TextPictures::missing({ "Volcanoes", "build", "islands" }, text[1]).isEmpty(), qPrintable(text[1]));
    const QString markdown = read_all(notes);
    // The notes lie beside the folder extracted, so the links start with its name and need no step
    // upwards.
    for (const QString& picture : saved)
        QVERIFY2(markdown.contains(QStringLiteral("](extracted/%1)").arg(QFileInfo(picture).fileName())),
            qPrintable(markdown));
}

// A watch of the screen exports what it saved once its time is up: a slide
// put on the screen while it runs, searchable.
void TestExportCommand::watch_exports_its_screenshots()
{
    const QImage slide = TextPictures::slide(QStringLiteral("Geography"), { "Glaciers shape landscapes" });
    // The patch starts as a blank picture of the slide's own size, so putting the slide up later
    // changes what is shown and not where or how large it is.
    QImage white(slide.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    ScreenPatch patch(QPoint(100, 100), white);
    QVERIFY(patch.show_on_screen());
    // Starts at the patch's corner and is 900 - 100 = 800 wide and 550 - 100 = 450 high. It is
    // both the area watched and the area saved.
    const QString area = QStringLiteral("100,100,900,550");
    const QString folder = _path(QStringLiteral("watched"));
    const QString pdf = _path(QStringLiteral("watched.pdf"));
    const QString notes = _path(QStringLiteral("watched.md"));
    QProcess program;
    program.setProcessEnvironment(_environment);
    // Three seconds.
    program.start(TarnwickProgram::path(),
        { QStringLiteral("watch"), QStringLiteral("--for"), QStringLiteral("0.05"), QStringLiteral("--area"), area,
            QStringLiteral("--monitor"), area, QStringLiteral("--min-interval"), QStringLiteral("0.1"),
            QStringLiteral("--folder"), folder, QStringLiteral("--pdf"), pdf, QStringLiteral("--searchable"),
            QStringLiteral("--notes"), notes });
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // This pipe is read as it fills and kept whole, because the report of the export is
            // looked for in it at the end.
            err += program.readAllStandardError();
            return err.contains("Screenshot area: ") || program.state() == QProcess::NotRunning;
        },
        20000));
    // Lets the loop take its first picture of the blank patch, so that the slide counts as a
    // change.
    QTest::qWait(500);
    patch.set_image(slide);
    QVERIFY(patch.wait_until_drawn());
    // The watch itself takes 0.05 minutes, which is 3 seconds; the rest of the minute is for
    // reading the text and writing the files once the watch is over.
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 60000));
    QCOMPARE(program.exitCode(), 0);
    err += program.readAllStandardError();
    const QStringList saved = lines(program.readAllStandardOutput());
    QVERIFY2(!saved.isEmpty(), err.constData());
    // The number of screenshots is not fixed, so the expected line is built from it: 1 gives
    // "Wrote 1 page to", 2 gives "Wrote 2 pages to". The second arg() call fills the two places
    // that are left, the word and the path.
    QVERIFY2(lines(err).contains(
                 QStringLiteral("Wrote %1 %2 to %3").arg(saved.size()).arg(saved.size() == 1 ? "page" : "pages", pdf)),
        err.constData());
    const QStringList text = TextPictures::pdf_text(pdf);
    // One page for each picture printed. The slide was the last thing put on the screen, so its
    // words are looked for on the last page.
    QCOMPARE(text.size(), saved.size());
    QVERIFY2(
        TextPictures::missing({ "Glaciers", "shape", "landscapes" }, text.last()).isEmpty(), qPrintable(text.last()));
    const QString markdown = read_all(notes);
    for (const QString& picture : saved)
        QVERIFY2(markdown.contains(QStringLiteral("](watched/%1)").arg(QFileInfo(picture).fileName())),
            qPrintable(markdown));
}

// Makes the application object that the patch on the screen needs, then runs the tests. The moc
// file is included below because a class with Q_OBJECT is declared in this source file and not in
// a header.
QTEST_MAIN(TestExportCommand)
#include "test_export_command.moc"
