/*
 * Runs a helper as an argument of the timeout command, so that either the limit given to start or
 * a call to stop ends it; the destructor stops it too.
 */
#include "support/bounded_process.h"

BoundedProcess::~BoundedProcess()
{
    stop(5000);
}

bool BoundedProcess::start(const QString& program, const QStringList& arguments, int seconds, int timeout_ms,
    const QProcessEnvironment& environment)
{
    _process.setProcessChannelMode(QProcess::ForwardedChannels);
    _process.setProcessEnvironment(environment);
    _process.start(QStringLiteral("timeout"), QStringList { QString::number(seconds), program } + arguments);
    return _process.waitForStarted(timeout_ms);
}

bool BoundedProcess::stop(int timeout_ms)
{
    if (!is_running())
        return true;
    _process.terminate();
    // Both waits get the full timeout_ms, so a call can last twice as long.
    if (!_process.waitForFinished(timeout_ms)) {
        _process.kill();
        _process.waitForFinished(timeout_ms);
    }
    return !is_running();
}
