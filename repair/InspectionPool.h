// Threads that inspect files while the folder walk goes on. A cold disk, or a
// network share, answers several reads at once far sooner than the same reads
// one after another; the walk keeps everything the user sees (the writes, the
// log, the journal) on its own thread and in its own order, and only hands
// the reading and deciding to these threads.
//
// Each thread has a read buffer of its own, lent to the task it runs. Tasks
// start in the order they were queued; the caller waits for each ticket in
// the order it wants the results, and bounds how many are in flight.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CReadBuffer;

class InspectionPool {
public:
    class Ticket;

    explicit InspectionPool(unsigned threads);
    // Tasks not yet started are dropped; the running ones are waited for.
    ~InspectionPool();
    InspectionPool(const InspectionPool&) = delete;
    InspectionPool& operator=(const InspectionPool&) = delete;

    std::shared_ptr<Ticket> Submit(std::function<void(CReadBuffer&)> task);
    // Waits until the ticket's task has run; rethrows what it threw, on the
    // caller's thread, as if the caller had run it.
    void Wait(Ticket& ticket);

private:
    void Work();

    std::mutex m_lock;
    std::condition_variable m_queued;  // for the threads: a task, or the end
    std::condition_variable m_ran;     // for the waiter: a task has run
    std::deque<std::shared_ptr<Ticket>> m_tasks;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

class InspectionPool::Ticket {
    friend class InspectionPool;
    std::function<void(CReadBuffer&)> m_task;
    bool m_done = false;
    std::exception_ptr m_error;
};
