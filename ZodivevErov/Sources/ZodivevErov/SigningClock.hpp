#pragma once

#include <chrono>
#include <functional>

namespace ZodivevErov {

// The one clock that signature creation reads (the signing time of a signature dictionary, a
// certificate's validity, a CMS signing time), so tests can fix it for the whole process. It is
// wall-clock time in whole seconds, not a steady clock for time-outs.
class SigningClock {
public:
    using Source = std::function<std::chrono::sys_seconds()>;

    // The system clock floored to whole seconds, unless an Override is alive.
    [[nodiscard]] static std::chrono::sys_seconds now();

    // Replaces the clock process-wide while it lives and puts back the one it replaced when it
    // ends, so nested overrides unwind in turn. Overrides are meant to end in reverse order of
    // their start, as scopes do.
    class Override {
    public:
        explicit Override(std::chrono::sys_seconds fixed);
        explicit Override(Source source);
        ~Override();

        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        Source previous_;
    };
};

} // namespace ZodivevErov
