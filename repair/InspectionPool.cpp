/*
 * Runs tasks on a fixed set of threads. Submit queues a task under m_lock, a thread in Work takes
 * it from the front, runs it unlocked and stores the outcome in the task, and Wait blocks until
 * then and rethrows a stored error. m_awaited has room for one task, so one thread at a time may
 * wait.
 */
#include "InspectionPool.h"

#include <utility>

#include "platform/ReadCache.h"

InspectionPool::InspectionPool(unsigned threads) {
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

InspectionPool::~InspectionPool() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Set under the lock, so that no thread can miss it between testing its wait condition and
        // falling asleep.
        m_ending = true;
        m_tasks.clear();
    }
    m_queued.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void InspectionPool::Submit(std::shared_ptr<Task> task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_tasks.push_back(std::move(task));
        wake = m_idle > 0;
    }
    if (wake) m_queued.notify_one();
}

void InspectionPool::Wait(Task& task) {
    Settle(task);
    std::lock_guard<std::mutex> hold(m_lock);
    // The exchange empties m_error, so a second Wait on the same task returns normally.
    if (task.m_error) std::rethrow_exception(std::exchange(task.m_error, nullptr));
}

void InspectionPool::Settle(Task& task) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (!task.m_done) {
        m_awaited = &task;
        m_ran.wait(hold, [&task] { return task.m_done; });
        m_awaited = nullptr;
    }
}

void InspectionPool::Work() {
    CReadCache cache;  // reused from file to file: no allocation per file
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        if (!m_ending && m_tasks.empty()) {
            ++m_idle;
            m_queued.wait(hold, [this] { return m_ending || !m_tasks.empty(); });
            --m_idle;
        }
        if (m_ending) return;
        std::shared_ptr<Task> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        hold.unlock();
        std::exception_ptr error;
        try {
            task->Run(cache);
        } catch (...) {
            error = std::current_exception();
        }
        hold.lock();
        task->m_error = error;
        task->m_done = true;
        if (m_awaited == task.get()) m_ran.notify_one();
    }
}
