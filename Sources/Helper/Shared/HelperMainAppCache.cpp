/*
 * Remembers the resolver's last answer and when it was asked for, and asks again once the answer
 * is older than the ttl.
 */
#include "Helper/Shared/HelperMainAppCache.hpp"

#include "Helper/Shared/HelperMainAppRequirement.hpp"

namespace Helper {

HelperMainAppCache::HelperMainAppCache(std::chrono::duration<double> ttl, Resolver resolver)
    : ttl_(ttl), resolver_(std::move(resolver))
{
}

HelperMainAppCache::Resolver HelperMainAppCache::defaultResolver()
{
    return [] { return HelperMainAppRequirement::installedAppURL(); };
}

std::optional<std::filesystem::path> HelperMainAppCache::installedAppURL(Clock::time_point now)
{
    {
        std::scoped_lock guard(lock_);
        if (lastChecked_ && now - *lastChecked_ < ttl_) return cachedURL_;
    }
    auto answer = resolver_();
    std::scoped_lock guard(lock_);
    // Answer and time change under one lock, so a reader never pairs a new time with an old
    // answer.
    cachedURL_ = answer;
    lastChecked_ = now;
    return answer;
}

bool HelperMainAppCache::isInstalled()
{
    return installedAppURL(Clock::now()).has_value();
}

void HelperMainAppCache::invalidate()
{
    std::scoped_lock guard(lock_);
    // The old answer may stay, as it is not read without a time.
    lastChecked_.reset();
}

} // namespace Helper
