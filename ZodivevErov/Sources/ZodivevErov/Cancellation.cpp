/*
 * Keeps one stop token per thread; nested scopes swap it in and out, so they must end in reverse
 * order on the thread that created them.
 */
#include "ZodivevErov/Cancellation.hpp"

#include <utility>

namespace ZodivevErov {

namespace {

thread_local std::stop_token currentToken;

} // namespace

CancellationScope::CancellationScope(std::stop_token token) noexcept
    : previous_(std::exchange(currentToken, std::move(token)))
{
}

CancellationScope::~CancellationScope()
{
    currentToken = std::move(previous_);
}

bool isCancelled() noexcept
{
    return currentToken.stop_requested();
}

void throwIfCancelled()
{
    if (isCancelled()) throw CancellationError();
}

} // namespace ZodivevErov
