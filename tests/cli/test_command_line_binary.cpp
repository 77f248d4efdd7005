/*
 * Runs the tarnwick executable as a child process and checks what it prints, what it saves and how
 * it exits. A small coloured patch on the screen gives a known picture: it is shown once for the
 * whole run, and before each test it goes back to its first colour while a new temporary home and
 * environment are made. Single shots go through TarnwickProgram::run and are judged from the
 * finished result. The watch tests hold a QProcess themselves, since they must change the patch or
 * send a signal while the program runs, after _wait_for_start has seen it working.
 */
#include "support/screen_patch.h"
#include "support/tarnwick_program.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <csignal>

// The command line of the real executable on the real X server: what a
// script sees of it, its files, its output and its exit status.
class TestCommandLineBinary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void shot_writes_the_screen_to_the_file_named();
    void shot_into_a_folder_never_replaces_a_file();
    void shot_takes_the_profile_and_writes_no_settings();
    void failures_data();
    void failures();
    void help_and_usage_errors();
    void watch_saves_each_change_and_ends_after_its_time();
    void termination_during_writes_leaves_whole_files_only();
    void termination_saves_the_slide_that_waits_to_be_still();

private:
    QString _area() const;
    bool _wait_for_start(QProcess& program, QByteArray& err);
    static QStringList _lines(const QByteArray& out);
    void _write_settings(const QString& body);

    // Position and size in screen pixels. QRect counts its last pixel as inside, so right() is
    // 1279 and bottom() is 659; _area() turns these into edges.
    const QRect _patch_rect { 1200, 600, 80, 60 };
    // Entry 0 is the colour that init() restores. The watch tests step on from it, so neighbouring
    // entries must stay different or a step would be no change on the screen.
    const QColor _colours[4] { QColor(0xd0, 0x30, 0x30), QColor(0x30, 0xa0, 0x40), QColor(0x20, 0x50, 0xe0),
        QColor(0xf0, 0xc0, 0x10) };
    std::unique_ptr<ScreenPatch> _patch;
    // Replaced before each test; the QTemporaryDir that is let go deletes its folder, so a test
    // finds no files of the one before.
    std::unique_ptr<QTemporaryDir> _home;
    // Built from the path of _home, so it has to be made anew whenever _home is.
    QProcessEnvironment _environment;
};

void TestCommandLineBinary::initTestCase()
{
    // Qt Test calls this once, before the first test. If the patch cannot be shown, the check
    // fails here and no test function runs.
    _patch = std::make_unique<ScreenPatch>(_patch_rect, _colours[0]);
    QVERIFY(_patch->show_on_screen());
}

// Qt Test calls this before each test function and before each data row of failures(). The wait at
// the end matters: a program started before the colour is drawn could take a picture of the colour
// left by the previous test.
void TestCommandLineBinary::init()
{
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    _environment = TarnwickProgram::environment(_home->path());
    _patch->set_colour(_colours[0]);
    QVERIFY(_patch->wait_until_drawn());
}

QString TestCommandLineBinary::_area() const
{
    // The program takes left, top, right and bottom, with the last two just outside the area. The
    // added 1 makes up for QRect's inclusive edges: 1200 + 80 - 1 + 1 = 1280, which gives
    // "1200,600,1280,660" and a picture of 80 by 60.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(_patch_rect.left())
        .arg(_patch_rect.top())
        .arg(_patch_rect.right() + 1)
        .arg(_patch_rect.bottom() + 1);
}

QStringList TestCommandLineBinary::_lines(const QByteArray& out)
{
    // Skipping empty parts drops the one after the final newline, so "a\nb\n" gives two lines and
    // no output gives an empty list. Text that has no newline yet counts as a line too.
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestCommandLineBinary::_write_settings(const QString& body)
{
    // The file goes where the program looks for its settings under the environment made by init().
    // QFile creates no folders, so the path is made first.
    QDir().mkpath(_home->filePath(QStringLiteral("data/Tarnwick")));
    QFile file(_home->filePath(QStringLiteral("data/Tarnwick/settings.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes as it goes out of scope, so the text is on disk before the caller starts
    // the program.
    file.write(body.toUtf8());
}

void TestCommandLineBinary::shot_writes_the_screen_to_the_file_named()
{
    const QString output = _home->filePath(QStringLiteral("out/shot.png"));
    QVERIFY(QDir().mkpath(QFileInfo(output).path()));
    // A file already there is replaced whole.
    QFile old(output);
    // Starting with text that is no picture means that the size check below can pass only if the
    // program wrote the file itself.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("not a picture");
    old.close();

    const TarnwickProgram::Result result
        = TarnwickProgram::run({ QStringLiteral("shot"), QStringLiteral("--area"), _area(), QStringLiteral("--output"), output },
            _environment);
    // Compared before the exit status, so that a failed run shows its error message in the test's
    // report.
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(_lines(result.out), QStringList { output });
    const QImage image(output);
    QCOMPARE(image.size(), _patch_rect.size());
    // The first and last pixels of the 80 by 60 picture and one in the middle. An area shifted by
    // one pixel would take in something beside the patch at one of the corners.
    for (const QPoint point : { QPoint(0, 0), QPoint(79, 59), QPoint(40, 30) })
        QCOMPARE(QColor(image.pixel(point)), _colours[0]);
    // Hidden files are listed too, so a temporary file left beside the picture would fail this.
    QCOMPARE(QDir(QFileInfo(output).path()).entryList(QDir::Files | QDir::Hidden), QStringList { "shot.png" });
    // No settings file is made for a shot.
    QVERIFY(!QFileInfo::exists(_home->filePath(QStringLiteral("data/Tarnwick"))));
}

void TestCommandLineBinary::shot_into_a_folder_never_replaces_a_file()
{
    // A folder not there yet, and two shots within one second.
    const QString folder = _home->filePath(QStringLiteral("shots/new"));
    QStringList printed;
    for (int shot = 0; shot < 2; ++shot) {
        const TarnwickProgram::Result result = TarnwickProgram::run(
            { QStringLiteral("shot"), QStringLiteral("--area"), _area(), QStringLiteral("--folder"), folder },
            _environment);
        QCOMPARE(result.exit_code, 0);
        printed += _lines(result.out);
    }
    QCOMPARE(printed.size(), 2);
    // The name carries the time to the second, so two quick shots can want the same one; the
    // optional number after the time in the pattern below lets the second differ.
    QVERIFY(printed.at(0) != printed.at(1));
    for (const QString& path : printed) {
        QCOMPARE(QFileInfo(path).path(), folder);
        QVERIFY2(QRegularExpression(QStringLiteral("^screenshot_\\d{8}_\\d{6}(_\\d+)?\\.png$"))
                     .match(QFileInfo(path).fileName())
                     .hasMatch(),
            qPrintable(path));
        QCOMPARE(QImage(path).size(), _patch_rect.size());
    }
}

void TestCommandLineBinary::shot_takes_the_profile_and_writes_no_settings()
{
    const QString folder = _home->filePath(QStringLiteral("lecture"));
    // Both profiles save to the same folder and differ in their area, so the size of a picture
    // tells which one was used: 80 by 60 for Lecture, 10 by 10 for Other. The two-argument arg()
    // fills both places in one pass, so a percent sign in the folder's path is not taken for a
    // place marker.
    const QString settings = QStringLiteral(R"({
    "profiles": {
        "Other": {"save_path": "%1", "screenshot_area": "0,0,10,10"},
        "Lecture": {"save_path": "%1", "screenshot_area": "%2"}
    },
    "current_profile": "Lecture"
})")
                                 .arg(folder, _area());
    _write_settings(settings);
    const QString file = _home->filePath(QStringLiteral("data/Tarnwick/settings.json"));
    // Read after the file is written and before the first run, to be compared once the three runs
    // are over.
    const QDateTime written = QFileInfo(file).lastModified();

    TarnwickProgram::Result result = TarnwickProgram::run({ QStringLiteral("shot") }, _environment);
    QCOMPARE(result.exit_code, 0);
    // value(0) gives an empty string when nothing was printed, so the comparison fails with a
    // message instead of reading past the end of the list.
    QCOMPARE(QImage(_lines(result.out).value(0)).size(), _patch_rect.size());
    QCOMPARE(QFileInfo(_lines(result.out).value(0)).path(), folder);

    result = TarnwickProgram::run({ QStringLiteral("shot"), QStringLiteral("--profile"), QStringLiteral("Other") },
        _environment);
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(QImage(_lines(result.out).value(0)).size(), QSize(10, 10));

    result = TarnwickProgram::run(
        { QStringLiteral("shot"), QStringLiteral("--profile"), QStringLiteral("Missing") }, _environment);
    // A profile that is not there ends the run with status 1, as a failed shot does; status 2 is
    // for a command line that is wrong in itself.
    QCOMPARE(result.exit_code, 1);
    QCOMPARE(result.err, QByteArray("No profile is named Missing\n"));

    QFile read(file);
    QVERIFY(read.open(QIODevice::ReadOnly));
    // The text and the time of change are both compared, since a file rewritten with the same text
    // would differ only in its time.
    QCOMPARE(QString::fromUtf8(read.readAll()), settings);
    QCOMPARE(QFileInfo(file).lastModified(), written);
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden), QStringList { "settings.json" });
}

void TestCommandLineBinary::failures_data()
{
    QTest::addColumn<QString>("area");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("line");

    // Left and right are both 10, so the width is 0 although the four numbers are well formed.
    QTest::newRow("empty rectangle") << "10,10,10,20"
                                     << "a.png"
                                     << "Invalid screenshot area dimensions: 10,10,10,20";
    QTest::newRow("not an area") << "ten,10,20,20"
                                 << "a.png"
                                 << "Invalid screenshot area format: ";
    // With a screen of 1920 by 1080, the size that the termination test below captures, this area
    // reaches 80 columns and 20 rows past the edge.
    QTest::newRow("off the screen") << "1900,1000,2000,1100"
                                    << "a.png"
                                    << "Failed to take the screenshot: ";
    QTest::newRow("folder blocked by a file") << "0,0,10,10"
                                              << "blocker/a.png"
                                              << "Failed to take the screenshot: ";
}

void TestCommandLineBinary::failures()
{
    QFETCH(QString, area);
    QFETCH(QString, output);
    QFETCH(QString, line);

    // Made for each row, though one row alone needs it: "blocker" is a plain file there, so no
    // folder of that name can hold a.png.
    QFile blocker(_home->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = _home->filePath(output);
    const TarnwickProgram::Result result = TarnwickProgram::run(
        { QStringLiteral("shot"), QStringLiteral("--area"), area, QStringLiteral("--output"), path }, _environment);
    QCOMPARE(result.exit_code, 1);
    QCOMPARE(result.out, QByteArray());
    const QStringList lines = _lines(result.err);
    QCOMPARE(lines.size(), 1);
    // Only the start is compared, because some rows leave out the detail that follows the colon.
    QVERIFY2(lines.first().startsWith(line), qPrintable(lines.first()));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(QDir(_home->path()).entryList(QDir::Files | QDir::Hidden), QStringList { "blocker" });
}

void TestCommandLineBinary::help_and_usage_errors()
{
    TarnwickProgram::Result result = TarnwickProgram::run({ QStringLiteral("--help") }, _environment);
    QCOMPARE(result.exit_code, 0);
    QVERIFY2(result.out.startsWith("Usage: tarnwick"), result.out.constData());
    QCOMPARE(result.err, QByteArray());

    result = TarnwickProgram::run({ QStringLiteral("--version") }, _environment);
    QCOMPARE(result.exit_code, 0);
    QVERIFY(result.out.startsWith("tarnwick "));

    result = TarnwickProgram::run({ QStringLiteral("shot"), QStringLiteral("--bogus") }, _environment);
    QCOMPARE(result.exit_code, 2);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(_lines(result.err).size(), 1);
    QVERIFY2(result.err.contains("bogus"), result.err.constData());

    // A watch for less than a second would never end: it is refused before
    // anything is watched.
    result = TarnwickProgram::run(
        { QStringLiteral("watch"), QStringLiteral("--monitor"), _area(), QStringLiteral("--area"), _area(),
            QStringLiteral("--folder"), _home->filePath(QStringLiteral("watched")), QStringLiteral("--for"),
            QStringLiteral("0.001") },
        _environment, 15000);
    // The value counts minutes, so 0.001 is 0.06 seconds. The run has a limit of 15 seconds, so a
    // watch that started after all would not hold up the test for ever.
    QCOMPARE(result.exit_code, 2);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(_lines(result.err).size(), 1);
    QVERIFY2(result.err.contains("--for"), result.err.constData());
    QVERIFY(!QFileInfo::exists(_home->filePath(QStringLiteral("watched"))));
}

bool TestCommandLineBinary::_wait_for_start(QProcess& program, QByteArray& err)
{
    // The loop takes its first picture as it starts, after this line.
    const bool started = QTest::qWaitFor(
        [&] {
            // Output arrives in pieces, so it is gathered and searched as a whole; a marker split
            // over two reads is still found. The caller keeps the text for its own checks and
            // messages.
            err += program.readAllStandardError();
            return err.contains("Screenshot area: ") || program.state() == QProcess::NotRunning;
        },
        20000);
    // Gives the loop time for its first picture. If the patch changed earlier, the new colour
    // would be what the program starts from, and no change would be seen.
    QTest::qWait(500);
    // The wait above also ends when the program stops, so a program that printed the line and then
    // quit still counts as not started.
    return started && program.state() == QProcess::Running;
}

void TestCommandLineBinary::watch_saves_each_change_and_ends_after_its_time()
{
    const QString folder = _home->filePath(QStringLiteral("watched"));
    QProcess program;
    program.setProcessEnvironment(_environment);
    // Six seconds.
    program.start(TarnwickProgram::path(),
        { QStringLiteral("watch"), QStringLiteral("--monitor"), _area(), QStringLiteral("--area"), _area(),
            QStringLiteral("--folder"), folder, QStringLiteral("--min-interval"), QStringLiteral("0.1"),
            QStringLiteral("--for"), QStringLiteral("0.1") });
    QByteArray err;
    QVERIFY2(_wait_for_start(program, err), err.constData());

    QByteArray out;
    // Starts at 1 because colour 0 is already on the screen. Each change waits for its own path to
    // be printed before the next, so two changes cannot run into one screenshot. A surplus path
    // also fails, as the count must equal the change exactly.
    for (int change = 1; change <= 3; ++change) {
        _patch->set_colour(_colours[change]);
        QVERIFY(_patch->wait_until_drawn());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         out += program.readAllStandardOutput();
                         return _lines(out).size() == change;
                     },
                     5000),
            out.constData());
    }
    // The watch lasts 0.1 minutes, which is 6 seconds, so 15 leaves room for starting and ending.
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    out += program.readAllStandardOutput();
    err += program.readAllStandardError();

    const QStringList printed = _lines(out);
    QCOMPARE(printed.size(), 3);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
    for (int index = 0; index < 3; ++index) {
        const QImage image(printed.at(index));
        QCOMPARE(image.size(), _patch_rect.size());
        // File 0 holds colour 1, file 1 colour 2 and file 2 colour 3: the starting colour is not
        // saved.
        QCOMPARE(QColor(image.pixel(40, 30)), _colours[index + 1]);
        // The event log goes to standard error, beside the paths.
        QVERIFY2(err.contains(("Screenshot taken: " + printed.at(index)).toUtf8()), err.constData());
    }
}

void TestCommandLineBinary::termination_during_writes_leaves_whole_files_only()
{
    // The whole screen as the screenshot area: each file takes a while to write.
    const QString folder = _home->filePath(QStringLiteral("terminated"));
    QProcess program;
    program.setProcessEnvironment(_environment);
    program.start(TarnwickProgram::path(),
        { QStringLiteral("watch"), QStringLiteral("--monitor"), _area(), QStringLiteral("--area"),
            QStringLiteral("0,0,1920,1080"), QStringLiteral("--folder"), folder, QStringLiteral("--min-interval"),
            QStringLiteral("0.1") });
    QByteArray err;
    QVERIFY2(_wait_for_start(program, err), err.constData());

    // Changes until the first file is out, then SIGTERM just after the next
    // change, while its screenshot is being grabbed or written.
    QByteArray out;
    int change = 0;
    while (!out.contains('\n')) {
        // The step comes before the remainder, so the colours run 1, 2, 3, 0, 1 and so on, and
        // each differs from the one before. The pause of 150 ms is longer than the minimum
        // interval of 0.1 seconds.
        _patch->set_colour(_colours[++change % 4]);
        QVERIFY(_patch->wait_until_drawn());
        QTest::qWait(150);
        out += program.readAllStandardOutput();
        QVERIFY2(change < 40, err.constData());
    }
    _patch->set_colour(_colours[++change % 4]);
    QVERIFY(_patch->wait_until_drawn());
    QTest::qWait(40);
    ::kill(pid_t(program.processId()), SIGTERM);

    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 15000));
    // A process that dies of the signal itself is reported as CrashExit, so this shows that the
    // program caught SIGTERM and ended in its own way.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    out += program.readAllStandardOutput();

    // Every file saved is whole and was reported; nothing else is there.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QStringList printed;
    for (const QString& path : _lines(out))
        printed.append(QFileInfo(path).fileName());
    // Paths are printed in the order of saving and the folder is listed by name, so both must be
    // sorted alike. The comparison then works both ways: it finds a file that was not reported and
    // a reported file that is missing.
    printed.sort();
    QCOMPARE(files, printed);
    for (const QString& file : files)
        QCOMPARE(QImage(QDir(folder).filePath(file)).size(), QSize(1920, 1080));
}

void TestCommandLineBinary::termination_saves_the_slide_that_waits_to_be_still()
{
    // A profile that waits a minute for a still screen: the slide that
    // changed just before Ctrl+C is on the screen, and must be saved.
    const QString folder = _home->filePath(QStringLiteral("slides"));
    // The second argument serves as both the screenshot area and the watched area, so the patch is
    // what is watched and what is saved.
    _write_settings(QStringLiteral(R"({
    "profiles": {
        "Lecture": {"save_path": "%1", "screenshot_area": "%2", "monitor_area": "%2",
                    "min_interval": 0.1, "wait_until_still": true, "still_time": 60.0}
    },
    "current_profile": "Lecture"
})")
                        .arg(folder, _area()));
    QProcess program;
    program.setProcessEnvironment(_environment);
    program.start(TarnwickProgram::path(), { QStringLiteral("watch") });
    QByteArray err;
    QVERIFY2(_wait_for_start(program, err), err.constData());
    _patch->set_colour(_colours[2]);
    QVERIFY(_patch->wait_until_drawn());
    // Time for the loop to see it; nothing is saved while it waits.
    QTest::qWait(1000);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    ::kill(pid_t(program.processId()), SIGINT);

    // The limit of 15 seconds is far below the still time of 60, so the test passes only if the
    // signal cuts the wait short.
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QStringList printed = _lines(program.readAllStandardOutput());
    QCOMPARE(printed.size(), 1);
    // Colour 2 shows that the saved picture is the changed slide and not the starting screen.
    QCOMPARE(QColor(QImage(printed.first()).pixel(40, 30)), _colours[2]);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

QTEST_MAIN(TestCommandLineBinary)
#include "test_command_line_binary.moc"
