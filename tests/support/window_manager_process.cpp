#include "support/window_manager_process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

namespace {

QByteArray check_window(const QStringList& where)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), where + QStringList { QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
    if (!xprop.waitForFinished(5000) || xprop.exitCode() != 0)
        return {};
    const QByteArray output = xprop.readAllStandardOutput();
    const int at = output.indexOf("window id # ");
    return at < 0 ? QByteArray() : output.mid(at + 12).trimmed();
}

// A window manager that follows the EWMH names a check window on the root
// window, which names itself too. A manager that has ended may leave the
// root's name behind, naming a window that is gone.
bool manager_running()
{
    const QByteArray window = check_window({ QStringLiteral("-root") });
    return !window.isEmpty() && check_window({ QStringLiteral("-id"), QString::fromLatin1(window) }) == window;
}

} // namespace

WindowManagerProcess::~WindowManagerProcess()
{
    stop();
}

bool WindowManagerProcess::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty();
}

bool WindowManagerProcess::start(int timeout_ms)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), _home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
    // --sm-disable: no session manager runs on the test's display.
    if (!_process.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") }, 120, timeout_ms, environment)
        || !QTest::qWaitFor(manager_running, timeout_ms))
        return false;
    // openbox names itself before it is ready, and drops the requests to
    // show a window that come in that time: a probe, shown again until it
    // is framed, shows when it manages windows.
    QWidget probe;
    probe.resize(100, 100);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeout_ms) {
        probe.show();
        if (QTest::qWaitFor([&] { return probe.frameGeometry() != probe.geometry(); }, 500))
            return true;
        probe.hide();
    }
    return false;
}

bool WindowManagerProcess::stop(int timeout_ms)
{
    return _process.stop(timeout_ms);
}
