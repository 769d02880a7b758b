#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Helper {

// A first-in first-out queue run by a fixed number of background threads at a lowered priority
// (niceness 10), so that the helper never competes with what the user is doing.
class HelperWorkQueue {
public:
    explicit HelperWorkQueue(std::size_t workers);
    // Lets the running items finish and joins the threads; queued items never run.
    ~HelperWorkQueue();
    HelperWorkQueue(const HelperWorkQueue&) = delete;
    HelperWorkQueue& operator=(const HelperWorkQueue&) = delete;

    void add(std::function<void()> item);

    // Drops the items not yet started. Returns at once: running items go on to their end.
    void cancelAll();

    // Whether items wait that no thread has started yet.
    [[nodiscard]] bool hasWaitingItems();

private:
    void run(const std::stop_token& stop);

    std::mutex lock_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> items_;
    std::vector<std::jthread> workers_; // last: joined before the queue goes away
};

} // namespace Helper
