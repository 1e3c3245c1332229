#include "InspectionPool.h"

#include "platform/File.h"

InspectionPool::InspectionPool(unsigned threads) {
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

InspectionPool::~InspectionPool() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ending = true;
        m_tasks.clear();
    }
    m_queued.notify_all();
    for (std::thread& t : m_threads) t.join();
}

std::shared_ptr<InspectionPool::Ticket> InspectionPool::Submit(std::function<void(CReadBuffer&)> task) {
    auto ticket = std::make_shared<Ticket>();
    ticket->m_task = std::move(task);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_tasks.push_back(ticket);
    }
    m_queued.notify_one();
    return ticket;
}

void InspectionPool::Wait(Ticket& ticket) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_ran.wait(hold, [&ticket] { return ticket.m_done; });
    if (ticket.m_error) std::rethrow_exception(std::exchange(ticket.m_error, nullptr));
}

void InspectionPool::Work() {
    CReadBuffer buffer;  // reused from file to file: no allocation per file
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_queued.wait(hold, [this] { return m_ending || !m_tasks.empty(); });
        if (m_ending) return;
        std::shared_ptr<Ticket> ticket = std::move(m_tasks.front());
        m_tasks.pop_front();
        hold.unlock();
        std::exception_ptr error;
        try {
            ticket->m_task(buffer);
        } catch (...) {
            error = std::current_exception();
        }
        ticket->m_task = nullptr;  // what it captured goes now, not with the ticket
        hold.lock();
        ticket->m_error = error;
        ticket->m_done = true;
        m_ran.notify_all();
    }
}
