/*
 * Starts and ends xcompmgr through BoundedProcess, and reports success only once the platform's
 * detector agrees, as a process that runs need not be compositing yet.
 */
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
    // Process start and detector each get the full timeout_ms.
    return _process.start(QStringLiteral("xcompmgr"), {}, 60, timeout_ms) && wait_for_compositing(true, timeout_ms);
}

bool CompositorProcess::stop(int timeout_ms)
{
    // Nothing to stop: the detector is not asked.
    if (!_process.is_running())
        return true;
    _process.stop(timeout_ms);
    return wait_for_compositing(false, timeout_ms);
}
