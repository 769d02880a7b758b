#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "ZodivevErov/TrustListAnchors.hpp"

namespace ZodivevErov {

// What the verdict code trusts: the anchors that a chain must reach. Verdict code receives one
// and never reaches for the built-in tables itself, so that tests can hand it anchors for
// certificates they make; production code always passes builtIn().
class TrustContext {
public:
    explicit TrustContext(TrustListAnchors::Entries anchors);

    // The built-in trust list; built on first use, thread-safe, never changed.
    [[nodiscard]] static const TrustContext& builtIn();

    // The anchor of the certificate with this SHA-256 (hex, either case); absent when unlisted.
    [[nodiscard]] std::optional<TrustAnchor> lookup(std::string_view certSHA256Hex) const;

private:
    explicit TrustContext(std::shared_ptr<const TrustListAnchors::Entries> anchors);

    std::shared_ptr<const TrustListAnchors::Entries> anchors_;
};

} // namespace ZodivevErov
