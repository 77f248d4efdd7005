#include "support/kde_session.h"
#include "support/tarnwick_program.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// The command line of the real executable on a headless KDE Plasma
// compositor with xdg-desktop-portal-kde and its real share dialog. KWin
// sends no frame without a GPU, so what is tried here is the dialog: a
// refusal, a grant, and the restore token that spares the next question.
class TestKdePlasmaCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void a_refusal_is_told_and_nothing_is_written();
    void a_grant_is_remembered_and_not_asked_again();

private:
    TarnwickProgram::Result _shot(const QString& file) const;
    QString _token_file() const;

    KdeSession _session;
    QTemporaryDir _home;
    QProcessEnvironment _environment;
};

void TestKdePlasmaCommandLine::initTestCase()
{
    const QString missing = KdeSession::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No headless KDE Plasma desktop on this machine: %1").arg(missing)));
    QString error;
    QVERIFY2(_session.start(QStringLiteral("#3366cc"), &error), qPrintable(error));
    // A Wayland session only: no X server to fall back on.
    _environment = TarnwickProgram::environment(_home.path());
    _environment.remove(QStringLiteral("DISPLAY"));
    _environment.remove(QStringLiteral("TARNWICK_PLATFORM"));
}

void TestKdePlasmaCommandLine::cleanupTestCase()
{
    _session.stop();
}

TarnwickProgram::Result TestKdePlasmaCommandLine::_shot(const QString& file) const
{
    return TarnwickProgram::run({ QStringLiteral("shot"), QStringLiteral("--area"), QStringLiteral("100,100,300,200"),
                                    QStringLiteral("--output"), file },
        _environment, 60000);
}

QString TestKdePlasmaCommandLine::_token_file() const
{
    return QDir(_home.path()).filePath(QStringLiteral("data/Tarnwick/screencast_restore_token"));
}

void TestKdePlasmaCommandLine::a_refusal_is_told_and_nothing_is_written()
{
    QVERIFY(_session.answer(QStringLiteral("cancel")));
    const QString file = _home.filePath(QStringLiteral("refused.png"));
    const TarnwickProgram::Result result = _shot(file);
    QVERIFY(result.exit_code != 0);
    QVERIFY2(result.err.contains("screen sharing was cancelled"), result.err.constData());
    QVERIFY(!QFile::exists(file));
    // The answerer notes its answer after pressing Cancel, and the portal
    // may have told the program, and the program ended, before it has.
    QTRY_COMPARE(_session.answers().size(), 1);
    QVERIFY2(_session.answers().first().startsWith(QStringLiteral("cancel")), qPrintable(_session.answers().first()));
    QVERIFY(!QFile::exists(_token_file()));
}

void TestKdePlasmaCommandLine::a_grant_is_remembered_and_not_asked_again()
{
    QVERIFY(_session.answer(QStringLiteral("share")));
    const int asked = _session.chooser_calls();
    // Granted, but KWin sends no picture here: the shot fails with the
    // reason, after the wait for one.
    const TarnwickProgram::Result granted = _shot(_home.filePath(QStringLiteral("granted.png")));
    QVERIFY(granted.exit_code != 0);
    QVERIFY2(granted.err.contains("sent no picture"), granted.err.constData());
    QCOMPARE(_session.chooser_calls(), asked + 1);
    QVERIFY2(_session.answers().last().startsWith(QStringLiteral("share")), qPrintable(_session.answers().last()));
    QVERIFY(QFile::exists(_token_file()));

    // The token the portal gave serves the next run: the user is not asked.
    const TarnwickProgram::Result again = _shot(_home.filePath(QStringLiteral("again.png")));
    QVERIFY2(again.err.contains("sent no picture"), again.err.constData());
    QCOMPARE(_session.chooser_calls(), asked + 1);
}

QTEST_GUILESS_MAIN(TestKdePlasmaCommandLine)
#include "test_kde_plasma_command_line.moc"
