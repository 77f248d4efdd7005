#include "support/compositor_process.h"

#include "platform/compositor_detector.h"
#include "platform/platform_factory.h"

#include <QStandardPaths>
#include <QTest>

namespace {

bool wait_for_compositing(bool compositing, int timeout_ms)
{
    const auto detector = PlatformFactory::create_compositor_detector();
    return QTest::qWaitFor([&] { return detector->is_compositing() == compositing; }, timeout_ms);
}

} // namespace

CompositorProcess::~CompositorProcess()
{
    stop();
}

bool CompositorProcess::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty();
}

bool CompositorProcess::start(int timeout_ms)
{
    _process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Under timeout, so that a test that crashes leaves no compositor behind
    // for the tests after it for long; timeout passes a terminate on.
    _process.start(QStringLiteral("timeout"), { QStringLiteral("60"), QStringLiteral("xcompmgr") });
    if (!_process.waitForStarted(timeout_ms))
        return false;
    return wait_for_compositing(true, timeout_ms);
}

bool CompositorProcess::stop(int timeout_ms)
{
    if (_process.state() == QProcess::NotRunning)
        return true;
    _process.terminate();
    if (!_process.waitForFinished(timeout_ms)) {
        _process.kill();
        _process.waitForFinished(timeout_ms);
    }
    return wait_for_compositing(false, timeout_ms);
}
