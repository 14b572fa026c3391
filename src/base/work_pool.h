// A fixed set of worker threads that start submitted tasks in submission order. One thread owns the
// pool, submits and waits; the tasks run on the pool's threads. m_queue_mutex guards the queue and
// the stop flag.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vtl {

class WorkPool {
public:
    explicit WorkPool(std::size_t threads) {
        if (threads == 0) threads = 1;
        m_threads.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { run_tasks(); });
    }
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;
    /// Runs every task already submitted to its end, then joins the threads.
    ~WorkPool() {
        {
            std::scoped_lock lock(m_queue_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }

    /// Queues `task`; its result or exception arrives through the future.
    template <class Fn>
    auto submit(Fn task) -> std::future<decltype(task())> {
        auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
        auto result = packaged->get_future();
        {
            std::scoped_lock lock(m_queue_mutex);
            m_queue.emplace_back([packaged] { (*packaged)(); });
        }
        m_wake.notify_one();
        return result;
    }

private:
    void run_tasks() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_queue_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty()) return;
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            task();  // A packaged task keeps its exception for the future.
        }
    }

    std::mutex m_queue_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vtl
