#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads started once and kept, which run the jobs posted to them in turn:
// for work that is split anew for every picture, where starting threads
// each time would cost more than small pictures take to encode.
class WorkerPool
{
public:
    // Starts thread_count threads, at least one.
    explicit WorkerPool(int thread_count);
    // Waits for the jobs already posted, then ends the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return int(_threads.size()); }

    // A job must not throw: nobody would be there to catch it.
    void post(std::function<void()> job);

private:
    void _run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};
