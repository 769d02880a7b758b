#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The qualified remote signature source. For now its process-wide side: the two hooks through
// which a host keeps the process alive and says whether it is in the background, and the
// foreground resume that ends every remote wait early.
namespace ZodivevErov {

struct SubsignCMSSourceDetail;

class SubsignCMSSource {
public:
    // A host's background activity, shared between the host and the library. `end()` runs the
    // host's callback at most once, from whichever thread calls it first; destroying the handle
    // runs nothing.
    class BackgroundActivityHandle {
    public:
        explicit BackgroundActivityHandle(std::function<void()> end);
        void end();

    private:
        std::mutex lock_;
        std::function<void()> endClosure_; // empty once it has run
    };

    // Asks the host to keep the process running while a remote signature completes; may return
    // no handle. Called from any thread; must not throw.
    using BeginBackgroundActivity =
        std::function<std::shared_ptr<BackgroundActivityHandle>(const std::string& reason)>;
    // Whether the host application is in the background now. Called from any thread; must not
    // throw.
    using IsAppBackgrounded = std::function<bool()>;

    // The installed hooks (empty when none is), copied under the lifecycle lock: the caller runs
    // the copy outside it, and a later change affects only later reads.
    [[nodiscard]] static BeginBackgroundActivity beginBackgroundActivity();
    static void setBeginBackgroundActivity(BeginBackgroundActivity hook);
    [[nodiscard]] static IsAppBackgrounded isAppBackgrounded();
    static void setIsAppBackgrounded(IsAppBackgrounded hook);

    // The host calls this whenever the application returns to the foreground: every remote wait
    // under way ends, so the next attempt starts at once. Any thread; never fails.
    static void notifyForegroundResume() noexcept;

private:
    friend struct SubsignCMSSourceDetail;

    // Error-code prefixes of outside signing providers and of the identity service: their
    // verdicts are final and never retried.
    static constexpr std::array<std::string_view, 4> providerMajorPrefixes{
        "deepsign/", "subsign/", "secasign/", "identity/"};
};

} // namespace ZodivevErov
