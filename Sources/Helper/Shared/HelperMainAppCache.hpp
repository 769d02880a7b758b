#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace Helper {

// The main application's location, asked at most about once per ttl so that the folder watcher
// can ask for every file. A monotonic clock keeps a wall-clock step from pinning an answer.
class HelperMainAppCache {
public:
    using Clock = std::chrono::steady_clock;
    using Resolver = std::function<std::optional<std::filesystem::path>()>;

    explicit HelperMainAppCache(std::chrono::duration<double> ttl = std::chrono::seconds(30),
                                Resolver resolver = defaultResolver());

    // The cached answer while fresh (absent answers too; a `now` before the last check counts
    // as fresh), else a new one from the resolver, which runs with no lock held: threads that
    // find the answer stale together each resolve, and the last to store wins.
    [[nodiscard]] std::optional<std::filesystem::path> installedAppURL(Clock::time_point now);

    [[nodiscard]] bool isInstalled();

    // The next question resolves, so that a reinstall is seen at once.
    void invalidate();

private:
    static Resolver defaultResolver();

    const std::chrono::duration<double> ttl_;
    const Resolver resolver_;
    std::mutex lock_;
    std::optional<std::filesystem::path> cachedURL_;
    std::optional<Clock::time_point> lastChecked_; // absent: never checked
};

} // namespace Helper
