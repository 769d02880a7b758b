/*
 * Holds the anchor table and the certificate pool behind shared pointers to const, so copying a
 * context shares both tables instead of duplicating them. The public constructor moves the
 * caller's tables into new shared storage, while builtIn() goes through the private one with
 * pointers to the process-wide tables. lookup() hands the held table to TrustListAnchors, which
 * matches the fingerprint.
 */
#include "ZodivevErov/TrustContext.hpp"

#include "ZodivevErov/BundledSwissCerts.hpp"

#include <utility>

namespace ZodivevErov {

TrustContext::TrustContext(TrustListAnchors::Entries anchors,
                           std::vector<CMS::LightCertificate> bundledPool)
    : anchors_(std::make_shared<const TrustListAnchors::Entries>(std::move(anchors))),
      bundledPool_(
          std::make_shared<const std::vector<CMS::LightCertificate>>(std::move(bundledPool)))
{
}

// Both pointers must be non-null, since lookup() and bundledPool() dereference them without a
// test.
TrustContext::TrustContext(std::shared_ptr<const TrustListAnchors::Entries> anchors,
                           std::shared_ptr<const std::vector<CMS::LightCertificate>> bundledPool)
    : anchors_(std::move(anchors)), bundledPool_(std::move(bundledPool))
{
}

const TrustContext& TrustContext::builtIn()
{
    // The built-in tables live for the whole process: share them without owning them.
    static const TrustContext context(
        std::shared_ptr<const TrustListAnchors::Entries>(std::shared_ptr<void>(),
                                                         &TrustListAnchors::entries()),
        std::shared_ptr<const std::vector<CMS::LightCertificate>>(
            std::shared_ptr<void>(), &BundledSwissCerts::certificates()));
    return context;
}

std::optional<TrustAnchor> TrustContext::lookup(std::string_view certSHA256Hex) const
{
    return TrustListAnchors::lookup(certSHA256Hex, *anchors_);
}

} // namespace ZodivevErov
