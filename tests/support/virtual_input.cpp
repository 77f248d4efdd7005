/*
 * Drives a Python helper that holds the virtual devices, by lines of text: a command goes to its
 * standard input and one line comes back. start() waits for "ready"; after that move, press,
 * release and key go through _send(), which waits for "ok" before it returns, so commands never
 * overlap.
 */
#include "support/virtual_input.h"

namespace {

// Limits each single wait on the helper, not the whole time of a command.
constexpr int answer_ms = 10000;

} // namespace

VirtualInput::~VirtualInput()
{
    // Also the way out when start() was never called.
    if (_process.state() == QProcess::NotRunning)
        return;
    // Its standard input closing ends it, and the devices with it.
    _process.closeWriteChannel();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished();
    }
}

bool VirtualInput::start(const QSize& desktop_size, QString* error)
{
    _desktop_size = desktop_size;
    // The helper's messages go straight to the test's own error output; its standard output stays
    // free for the answers.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral("python3"),
        { QStringLiteral(TARNWICK_TEST_SUPPORT_DIR "/wayland/virtual_input.py"),
            QStringLiteral("%1x%2").arg(desktop_size.width()).arg(desktop_size.height()) });
    if (!_process.waitForStarted(answer_ms) || !_wait_for("ready")) {
        *error = QStringLiteral("the virtual mouse and keyboard did not start (see its message above)");
        return false;
    }
    return true;
}

bool VirtualInput::move(const QPoint& point)
{
    // The desktop size travels with each point, as in "move 960 540 1920 1080", so a size set
    // later holds from the next move on.
    return _send(QStringLiteral("move %1 %2 %3 %4")
                     .arg(point.x())
                     .arg(point.y())
                     .arg(_desktop_size.width())
                     .arg(_desktop_size.height())
                     .toLatin1());
}

bool VirtualInput::press()
{
    return _send("press");
}

bool VirtualInput::release()
{
    return _send("release");
}

bool VirtualInput::key(int code)
{
    return _send("key " + QByteArray::number(code));
}

bool VirtualInput::_send(const QByteArray& command)
{
    if (_process.state() != QProcess::Running)
        return false;
    _process.write(command + '\n');
    return _wait_for("ok");
}

bool VirtualInput::_wait_for(const QByteArray& answer)
{
    // Output may arrive in pieces, so this waits until a whole line is there. A line already
    // buffered is taken without waiting.
    while (!_process.canReadLine()) {
        if (_process.state() != QProcess::Running || !_process.waitForReadyRead(answer_ms))
            return false;
    }
    return _process.readLine().trimmed() == answer;
}
