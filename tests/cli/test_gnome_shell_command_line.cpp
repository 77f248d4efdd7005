/*
 * Runs the program's shot and watch commands as child processes against one desktop session that
 * is filled with a plain colour, and checks the saved pictures pixel by pixel. Colour changes go
 * to the session, paths come back on the program's standard output, and the files at those paths
 * are loaded and compared. The session, the home folder and the count of share dialogs carry over
 * from the first test to the second, so order matters.
 */
#include "support/gnome_session.h"
#include "support/tarnwick_program.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <csignal>

// The command line of the real executable on a real headless GNOME desktop,
// where the screen comes through xdg-desktop-portal-gnome and its real share
// dialog: what a script sees of it, as on sway and under X11.
class TestGnomeShellCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Has to stay ahead of the watch test, because Qt Test runs slots in declaration order and the
    // first shot expects the colour the session started with.
    void shots_take_the_colours_shown_and_ask_once();
    void watch_saves_each_change_and_stops_at_a_signal();

private:
    static bool _all_of_colour(const QImage& image, const QColor& colour);
    static QStringList _lines(const QByteArray& out);

    // Corners as x1,y1,x2,y2: 300 - 100 by 200 - 100 gives a picture of 200x100.
    const QString _area = QStringLiteral("100,100,300,200");
    GnomeSession _session;
    QTemporaryDir _home;
    QProcessEnvironment _environment;
};

// A skip here skips the tests too, but cleanupTestCase still runs, so stop() is then called on a
// session that was never started.
void TestGnomeShellCommandLine::initTestCase()
{
    const QString missing = GnomeSession::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No headless GNOME desktop on this machine: %1").arg(missing)));
    QString error;
    QVERIFY2(_session.start(QStringLiteral("#cc3333"), &error), qPrintable(error));
    // A Wayland session only: no X server to fall back on.
    _environment = TarnwickProgram::environment(_home.path());
    _environment.remove(QStringLiteral("DISPLAY"));
    _environment.remove(QStringLiteral("TARNWICK_PLATFORM"));
}

void TestGnomeShellCommandLine::cleanupTestCase()
{
    _session.stop();
}

// The match is exact, with no tolerance, and alpha is ignored. An image without pixels gives true.
bool TestGnomeShellCommandLine::_all_of_colour(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (QColor(image.pixel(x, y)) != colour)
                return false;
        }
    }
    return true;
}

// Empty parts are dropped so that the final newline adds no entry: "a\nb\n" gives two lines.
QStringList TestGnomeShellCommandLine::_lines(const QByteArray& out)
{
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestGnomeShellCommandLine::shots_take_the_colours_shown_and_ask_once()
{
    // The first colour must equal the one given to start(), since only the second shot sets a
    // colour, as "#339944".
    const QColor colours[2] = { QColor(0xcc, 0x33, 0x33), QColor(0x33, 0x99, 0x44) };
    for (int shot = 0; shot < 2; ++shot) {
        if (shot > 0)
            QVERIFY(_session.colour(colours[shot].name()));
        const QString file = _home.filePath(QStringLiteral("shot%1.png").arg(shot));
        const TarnwickProgram::Result result = TarnwickProgram::run(
            { QStringLiteral("shot"), QStringLiteral("--area"), _area, QStringLiteral("--output"), file },
            _environment);
        QVERIFY2(result.exit_code == 0, result.err.constData());
        QCOMPARE(result.out.trimmed(), file.toUtf8());
        const QImage image(file);
        QCOMPARE(image.size(), QSize(200, 100));
        QVERIFY2(_all_of_colour(image, colours[shot]), qPrintable(file));
        // The restore token of the first shot serves the second: the
        // dialog was shown once.
        QCOMPARE(_session.chooser_calls(), 1);
    }
}

void TestGnomeShellCommandLine::watch_saves_each_change_and_stops_at_a_signal()
{
    const QString folder = _home.filePath(QStringLiteral("watched"));
    QProcess program;
    QProcessEnvironment environment = _environment;
    // Turns on the info messages that the wait below looks for on standard error.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tarnwick.engine.info=true"));
    program.setProcessEnvironment(environment);
    program.start(TarnwickProgram::path(),
        { QStringLiteral("watch"), QStringLiteral("--monitor"), _area, QStringLiteral("--area"), _area,
            QStringLiteral("--folder"), folder, QStringLiteral("--min-interval"), QStringLiteral("0.1") });
    QByteArray err;
    // Ends early if the program exits, so a failed start is reported without waiting out the 20
    // seconds; the check after it tells the two cases apart.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     err += program.readAllStandardError();
                     return err.contains("Initial capture stored") || program.state() == QProcess::NotRunning;
                 },
                 20000),
        err.constData());
    QVERIFY2(program.state() == QProcess::Running, err.constData());

    // Each change is saved, the first after the start among them.
    const QColor colours[3] = { QColor(0x20, 0x50, 0xe0), QColor(0xf0, 0xc0, 0x10), QColor(0x10, 0xa0, 0x60) };
    QByteArray out;
    // The next colour waits until the previous picture's path is printed, so two changes cannot
    // merge into one. The initial capture prints no path: after the first change exactly one line
    // is expected.
    for (int change = 0; change < 3; ++change) {
        QVERIFY(_session.colour(colours[change].name()));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         out += program.readAllStandardOutput();
                         return _lines(out).size() == change + 1;
                     },
                     5000),
            (out + program.readAllStandardError()).constData());
    }
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    out += program.readAllStandardOutput();

    const QStringList printed = _lines(out);
    QCOMPARE(printed.size(), 3);
    // Hidden files are counted too, so a leftover temporary file would fail this.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3);
    for (int change = 0; change < 3; ++change)
        QVERIFY2(_all_of_colour(QImage(printed.at(change)), colours[change]), qPrintable(printed.at(change)));
    // The watch used the token the shots left: still one question in all.
    QCOMPARE(_session.chooser_calls(), 1);
}

QTEST_GUILESS_MAIN(TestGnomeShellCommandLine)
#include "test_gnome_shell_command_line.moc"
