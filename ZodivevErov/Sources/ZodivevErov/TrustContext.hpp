#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/TrustListAnchors.hpp"

namespace ZodivevErov {

// What the verdict code trusts: the anchors a chain must reach and the CA certificates it may
// build chains through besides the document's own. Verdict code receives one and never reaches
// for the built-in tables itself, so that tests can hand it anchors for certificates they make;
// production code always passes builtIn().
class TrustContext {
public:
    explicit TrustContext(TrustListAnchors::Entries anchors,
                          std::vector<CMS::LightCertificate> bundledPool = {});

    // The built-in trust list and Swiss CA certificates; built on first use, thread-safe,
    // never changed.
    [[nodiscard]] static const TrustContext& builtIn();

    // The anchor of the certificate with this SHA-256 (hex, either case); absent when unlisted.
    [[nodiscard]] std::optional<TrustAnchor> lookup(std::string_view certSHA256Hex) const;

    // Certificates appended after a document's own when chains are built. Lives as long as this
    // context.
    [[nodiscard]] const std::vector<CMS::LightCertificate>& bundledPool() const noexcept
    {
        return *bundledPool_;
    }

private:
    TrustContext(std::shared_ptr<const TrustListAnchors::Entries> anchors,
                 std::shared_ptr<const std::vector<CMS::LightCertificate>> bundledPool);

    std::shared_ptr<const TrustListAnchors::Entries> anchors_;
    std::shared_ptr<const std::vector<CMS::LightCertificate>> bundledPool_;
};

} // namespace ZodivevErov
