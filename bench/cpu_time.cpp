/*
 * Reads CPU time in seconds, from POSIX CPU clocks for this process and its threads and from
 * Linux's /proc for another process, and finds the X server's pid so that its time can be read
 * too.
 */
#include "cpu_time.h"

#include <QFile>
#include <QString>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

double seconds_of(const timespec& time)
{
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

} // namespace

double CpuTime::of_this_process()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return seconds_of(time);
}

double CpuTime::of_thread(pthread_t thread)
{
    clockid_t clock;
    timespec time {};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &time) != 0)
        return 0.0;
    return seconds_of(time);
}

double CpuTime::of_process(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may itself hold spaces or ')', so fields are counted
    // from the last one; two characters on, field 3 begins.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Both counts are in clock ticks: 250 + 50 at 100 a second give 3.0.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long CpuTime::x_server_pid()
{
    QString display = qEnvironmentVariable("DISPLAY");
    // ":0.1" becomes "0", so the lock is /tmp/.X0-lock.
    display = display.mid(display.indexOf(':') + 1).section('.', 0, 0);
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(display));
    if (!lock.open(QIODevice::ReadOnly))
        return -1;
    return lock.readAll().trimmed().toLong();
}
