#include "Helper/HostApp/HelperWorkQueue.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>

namespace Helper {

HelperWorkQueue::HelperWorkQueue(std::size_t workers)
{
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this](const std::stop_token& stop) { run(stop); });
}

HelperWorkQueue::~HelperWorkQueue()
{
    // The threads are stopped and joined as they go away, after this.
    cancelAll();
}

void HelperWorkQueue::add(std::function<void()> item)
{
    {
        std::scoped_lock guard(lock_);
        items_.push_back(std::move(item));
    }
    ready_.notify_one();
}

void HelperWorkQueue::cancelAll()
{
    std::deque<std::function<void()>> dropped;
    std::scoped_lock guard(lock_);
    dropped.swap(items_);
}

bool HelperWorkQueue::hasWaitingItems()
{
    std::scoped_lock guard(lock_);
    return !items_.empty();
}

void HelperWorkQueue::run(const std::stop_token& stop)
{
    // Linux gives each thread its own niceness.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    while (true) {
        std::function<void()> item;
        {
            std::unique_lock guard(lock_);
            if (!ready_.wait(guard, stop, [this] { return !items_.empty(); })) return;
            item = std::move(items_.front());
            items_.pop_front();
        }
        // A file that exhausts memory fails alone; the queue carries on with the next.
        try {
            item();
        } catch (const std::exception&) {
        }
    }
}

} // namespace Helper
