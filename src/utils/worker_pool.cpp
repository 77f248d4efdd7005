/*
 * Runs posted jobs on a fixed set of threads that share one locked queue, taken in posting order;
 * destruction waits for them all.
 */
#include "utils/worker_pool.h"

#include <algorithm>

WorkerPool::WorkerPool(int thread_count)
{
    _threads.reserve(std::size_t(std::max(1, thread_count)));
    for (int i = 0; i < std::max(1, thread_count); ++i)
        _threads.emplace_back([this] { _run(); });
}

WorkerPool::~WorkerPool()
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (std::thread& thread : _threads)
        thread.join();
}

void WorkerPool::post(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

void WorkerPool::_run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
            // Only an empty queue ends a thread, so jobs still queued at destruction are run
            // first.
            if (_jobs.empty())
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        // The lock is released by now, so other threads can take jobs and a job may itself post.
        job();
    }
}
