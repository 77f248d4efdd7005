/*
 * Runs the executable in a process of its own and collects its exit code and output. The caller
 * builds the environment first and hands it to run(), which takes the executable from path().
 */
#include "support/tarnwick_program.h"

#include <QProcess>
#include <QtTest>

QString TarnwickProgram::path()
{
    // Unset and empty count the same: both fall back to the path compiled in.
    const QString other = qEnvironmentVariable("TARNWICK_BINARY_UNDER_TEST");
    return other.isEmpty() ? QStringLiteral(TARNWICK_BINARY) : other;
}

QProcessEnvironment TarnwickProgram::environment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    return environment;
}

TarnwickProgram::Result TarnwickProgram::run(
    const QStringList& arguments, const QProcessEnvironment& environment, int timeout_ms)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(path(), arguments);
    Result result;
    // A program that cannot start gives the default result: -1 and no output.
    if (!program.waitForStarted())
        return result;
    if (!QTest::qWaitFor([&program] { return program.state() == QProcess::NotRunning; }, timeout_ms)) {
        program.kill();
        program.waitForFinished();
    } else if (program.exitStatus() == QProcess::NormalExit) {
        result.exit_code = program.exitCode();
    }
    // Read in either case, so a killed or crashed program still hands over what it wrote, with
    // exit_code left at -1.
    result.out = program.readAllStandardOutput();
    result.err = program.readAllStandardError();
    return result;
}
