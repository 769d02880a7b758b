#include "ZodivevErov/SigningDiagnostics.hpp"

#include <mutex>
#include <utility>

#include "Platform/Log.hpp"

namespace ZodivevErov {

namespace {

struct Diagnostics {
    Platform::Log logger{"com.norvel.norvel-sign", "signing-core"};
    std::mutex lock;
    std::shared_ptr<const SigningDiagnostics::Sink> installedSink;
};

// Never destroyed: a sink or a static of another component may still log while the process
// exits.
Diagnostics& diagnostics()
{
    static auto* const instance = new Diagnostics;
    return *instance;
}

} // namespace

std::shared_ptr<const SigningDiagnostics::Sink> SigningDiagnostics::sink()
{
    auto& shared = diagnostics();
    const std::lock_guard guard(shared.lock);
    return shared.installedSink;
}

void SigningDiagnostics::setSink(std::shared_ptr<const Sink> newSink)
{
    auto& shared = diagnostics();
    {
        const std::lock_guard guard(shared.lock);
        shared.installedSink.swap(newSink);
    }
    // newSink now holds the replaced sink and is released here, outside the lock.
}

void SigningDiagnostics::log(std::string_view message) noexcept
{
    auto& shared = diagnostics();
    shared.logger.notice(message);
    std::shared_ptr<const Sink> current;
    try {
        const std::lock_guard guard(shared.lock);
        current = shared.installedSink;
    } catch (...) {
        return; // the lock could not be taken: the line still went to the system log
    }
    if (!current || !*current) return;
    try {
        (*current)(message);
    } catch (...) {
        // A sink must not throw; what one throws ends here, not in the operation that logged.
    }
}

} // namespace ZodivevErov
