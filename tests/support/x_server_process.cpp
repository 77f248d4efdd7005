/*
 * Runs a private X server as a child process and learns the display number from the server itself.
 * Both public starters go through _start, which reads the number from the server's standard output
 * and fills _display_name; run then puts that name into the environment of the program it
 * launches. A start must therefore have succeeded before run is of use.
 */
#include "support/x_server_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

XServerProcess::~XServerProcess()
{
    kill();
}

bool XServerProcess::start(const QStringList& arguments, int timeout_ms)
{
    QStringList all { QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24") };
    all += arguments;
    return _start(QStringLiteral("Xvfb"), all, timeout_ms);
}

bool XServerProcess::start_xorg(const QString& config, const QString& log_file, QString* error, int timeout_ms)
{
    const bool started = _start(QStringLiteral("Xorg"),
        { QStringLiteral("-config"), config, QStringLiteral("-noreset"), QStringLiteral("-logfile"), log_file },
        timeout_ms);
    if (!started && error) {
        // _start sends standard error to the null device, so the reason has to come from the log
        // file. If that cannot be opened, only QProcess's own error string is left.
        QFile log(log_file);
        const QByteArray text = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        *error = QStringLiteral("Xorg did not start (%1); the end of its log:\n%2")
                     .arg(_process.errorString(), QString::fromLocal8Bit(text.right(2000)));
    }
    // After a timeout the server may still be running. It is ended only now because ending it
    // could change the errorString() used above.
    if (!started)
        kill();
    return started;
}

bool XServerProcess::run(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(_display_name));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // A program that cannot start or takes over 20 seconds gives false.
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool XServerProcess::_start(const QString& program, const QStringList& arguments, int timeout_ms)
{
    // -displayfd: the server takes the first free display number and writes
    // it once it is ready for clients, so no two tests can clash.
    QStringList all { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
        QStringLiteral("tcp") };
    all += arguments;
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.setStandardErrorFile(QProcess::nullDevice());
    _process.start(program, all);
    if (!_process.waitForStarted(timeout_ms))
        return false;
    QByteArray number;
    // Counts from here, so starting and reading together may take up to twice timeout_ms.
    const QDeadlineTimer deadline(timeout_ms);
    // The number may arrive in pieces: "1" could be the start of "12\n", so only the newline
    // completes it.
    while (!number.contains('\n')) {
        if (deadline.hasExpired() || !_process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        number += _process.readAllStandardOutput();
    }
    _display_name = ':' + number.trimmed();
    return true;
}

void XServerProcess::kill()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}
