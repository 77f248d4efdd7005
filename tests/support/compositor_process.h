#pragma once

#include "support/bounded_process.h"

// Runs xcompmgr on the test's display while it lives. The tests share one X
// server one at a time, so a compositor left behind would change what every
// later test sees: it is stopped on destruction.
class CompositorProcess
{
public:
    CompositorProcess() = default;
    CompositorProcess(const CompositorProcess&) = delete;
    CompositorProcess& operator=(const CompositorProcess&) = delete;
    ~CompositorProcess();

    static bool available();

    // Starts xcompmgr and waits until the desktop reports a compositor.
    bool start(int timeout_ms = 5000);
    // Stops it and waits until the desktop reports none.
    bool stop(int timeout_ms = 5000);

private:
    BoundedProcess _process;
};
