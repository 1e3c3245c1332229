// Threads that inspect files while the folder walk goes on. A cold disk, or a
// network share, answers several reads at once far sooner than the same reads
// one after another; the walk keeps everything the user sees (the writes, the
// log, the journal) on its own thread and in its own order, and only hands
// the reading and deciding to these threads.
//
// Each thread has a read buffer of its own, lent to the task it runs. A task
// is an object that holds what it reads from and what it finds: the pool and
// the caller share it, so no task points into anything the caller may move
// or drop. Tasks start in the order they were queued; the caller waits for
// each in the order it wants the results, and bounds how many are in flight.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CReadCache;

class InspectionPool {
public:
    class Task;

    explicit InspectionPool(unsigned threads);
    // Tasks not yet started are dropped; the running ones are waited for.
    ~InspectionPool();
    InspectionPool(const InspectionPool&) = delete;
    InspectionPool& operator=(const InspectionPool&) = delete;

    void Submit(std::shared_ptr<Task> task);
    // Waits until the task has run; rethrows what it threw, on the caller's
    // thread, as if the caller had run it. Once it returns, what the task
    // found may be read on the caller's thread.
    void Wait(Task& task);
    // Waits until the task has run, and leaves what it threw for Wait.
    void Settle(Task& task);

private:
    void Work();

    // A wake-up is a system call and a switch for each side, paid per file
    // when it is not needed: each side is woken only when it sleeps, and the
    // waiter only for the task it waits for.
    std::mutex m_lock;
    std::condition_variable m_queued;  // for the threads: a task, or the end
    std::condition_variable m_ran;     // for the waiter: its task has run
    std::deque<std::shared_ptr<Task>> m_tasks;
    unsigned m_idle = 0;               // threads asleep on m_queued
    const Task* m_awaited = nullptr;   // the task the waiter sleeps on
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

class InspectionPool::Task {
public:
    virtual ~Task() = default;
    // The work, with the running thread's read cache; what it finds stays in
    // the task's own members.
    virtual void Run(CReadCache& cache) = 0;

private:
    friend class InspectionPool;
    bool m_done = false;  // guarded by the pool's lock
    std::exception_ptr m_error;
};
