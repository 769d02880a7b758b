#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace ZodivevErov {

// The library's diagnostics channel: every line goes to the system log (subsystem
// "com.norvel.norvel-sign", category "signing-core") and to the sink the host installed. The
// library never installs a sink itself.
class SigningDiagnostics {
public:
    // Called on whatever thread logs, so it must be safe on any thread. It must not throw; a
    // throw is swallowed so that no log line ends a signing operation.
    using Sink = std::function<void(std::string_view)>;

    // The installed sink; null when none is.
    [[nodiscard]] static std::shared_ptr<const Sink> sink();
    // Installs a sink, or removes it with null. The replaced sink is released after the lock, so
    // a sink whose destructor logs cannot deadlock.
    static void setSink(std::shared_ptr<const Sink> newSink);

    // Writes the message to the system log, then hands it to the sink with no lock held, so a
    // sink may read or replace the sink from inside its call.
    static void log(std::string_view message) noexcept;
};

} // namespace ZodivevErov
