#pragma once

#include <pthread.h>

// CPU time, user and system together, in seconds; what the benchmarks of a
// quiet loop read before and after their watch.
class CpuTime
{
public:
    static double of_this_process();
    static double of_thread(pthread_t thread);
    // Another process's, from /proc; -1 when unknown.
    static double of_process(long pid);
    // The X server that DISPLAY names, from its lock file; -1 when unknown.
    static long x_server_pid();
};
