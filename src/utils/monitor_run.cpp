#include "utils/monitor_run.h"

void MonitorRun::stop()
{
    running = false;
    wake();
}

void MonitorRun::pause()
{
    paused = true;
    wake();
}

void MonitorRun::resume()
{
    paused = false;
    wake();
}

void MonitorRun::wake()
{
    {
        std::lock_guard<std::mutex> lock(_wake_lock);
        _wake_pending = true;
    }
    _woken.notify_all();
}

void MonitorRun::wait_until(std::optional<Clock::time_point> deadline)
{
    std::unique_lock<std::mutex> lock(_wake_lock);
    const auto woken = [this] { return _wake_pending; };
    if (deadline)
        _woken.wait_until(lock, *deadline, woken);
    else
        _woken.wait(lock, woken);
    _wake_pending = false;
}
