#pragma once

#include <exception>
#include <stop_token>

// Cancellation of a blocking remote call. A caller that may want to give up runs the call inside
// a `CancellationScope` over its stop token; the remote layer tests that token before every send
// and after every wait. The token belongs to the thread: a thread the call starts begins without
// one.
namespace ZodivevErov {

// What a remote call throws once it sees its caller cancelled.
class CancellationError : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "cancelled"; }
};

// Makes `token` the calling thread's cancellation token until the scope ends, then restores the
// one before it.
class CancellationScope {
public:
    explicit CancellationScope(std::stop_token token) noexcept;
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    std::stop_token previous_;
};

// Whether the calling thread's token has been asked to stop; false without a token.
[[nodiscard]] bool isCancelled() noexcept;

// Throws CancellationError when isCancelled().
void throwIfCancelled();

} // namespace ZodivevErov
