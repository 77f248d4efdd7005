#include "support/x_server_process.h"

#include <QDeadlineTimer>

XServerProcess::~XServerProcess()
{
    kill();
}

bool XServerProcess::start(const QStringList& arguments, int timeout_ms)
{
    // -displayfd: the server takes the first free display number and writes
    // it once it is ready for clients, so no two tests can clash.
    QStringList all { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
        QStringLiteral("640x480x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") };
    all += arguments;
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.setStandardErrorFile(QProcess::nullDevice());
    _process.start(QStringLiteral("Xvfb"), all);
    if (!_process.waitForStarted(timeout_ms))
        return false;
    QByteArray number;
    const QDeadlineTimer deadline(timeout_ms);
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
