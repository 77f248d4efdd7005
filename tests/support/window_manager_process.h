#pragma once

#include "support/bounded_process.h"

#include <QTemporaryDir>

// Runs openbox on the test's display while it lives, so that the windows a
// test shows are framed, placed and moved by a window manager as on a
// desktop. The tests share one X server one at a time: it is stopped on
// destruction.
class WindowManagerProcess
{
public:
    WindowManagerProcess() = default;
    WindowManagerProcess(const WindowManagerProcess&) = delete;
    WindowManagerProcess& operator=(const WindowManagerProcess&) = delete;
    ~WindowManagerProcess();

    static bool available();

    // Starts openbox and waits until it frames the windows shown.
    bool start(int timeout_ms = 5000);
    // Stops it and waits until it has ended.
    bool stop(int timeout_ms = 5000);

private:
    // openbox's home: a user's own configuration would change how it places
    // windows.
    QTemporaryDir _home;
    BoundedProcess _process;
};
