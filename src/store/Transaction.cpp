#include "store/Transaction.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quorvex::store {

namespace {

// A condition variable alone hands the turn to whoever locks first, and that is usually the
// thread that has just left: a delete in batches would keep it until it ends. Each waiter
// therefore queues with a ticket and the turn goes to the oldest ticket.
// A turn flag under a mutex rather than std::timed_mutex, whose timed lock the thread sanitizer
// cannot follow.
class Gate
{
public:
    bool enter(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 ticket = m_nextTicket++;
        m_waiting.push_back(ticket);
        if (!m_turnFree.wait_for(lock, wait, [&] { return !m_taken && m_waiting.front() == ticket; })) {
            m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
            lock.unlock();
            // The one behind may be first now.
            m_turnFree.notify_all();
            return false;
        }
        m_waiting.pop_front();
        m_taken = true;
        return true;
    }
    void leave()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_taken = false;
        }
        m_turnFree.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turnFree;
    std::deque<quint64> m_waiting; // tickets, oldest first
    quint64 m_nextTicket = 0;
    bool m_taken = false;
};

Gate &gate()
{
    static Gate instance;
    return instance;
}

} // namespace

bool Transaction::enterGate(std::chrono::milliseconds wait)
{
    return gate().enter(wait);
}

void Transaction::leaveGate()
{
    gate().leave();
}

} // namespace quorvex::store
