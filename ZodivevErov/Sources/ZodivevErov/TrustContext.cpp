#include "ZodivevErov/TrustContext.hpp"

#include <utility>

namespace ZodivevErov {

TrustContext::TrustContext(TrustListAnchors::Entries anchors)
    : anchors_(std::make_shared<const TrustListAnchors::Entries>(std::move(anchors)))
{
}

TrustContext::TrustContext(std::shared_ptr<const TrustListAnchors::Entries> anchors)
    : anchors_(std::move(anchors))
{
}

const TrustContext& TrustContext::builtIn()
{
    // The built-in table lives for the whole process: share it without owning it.
    static const TrustContext context(std::shared_ptr<const TrustListAnchors::Entries>(
        std::shared_ptr<void>(), &TrustListAnchors::entries()));
    return context;
}

std::optional<TrustAnchor> TrustContext::lookup(std::string_view certSHA256Hex) const
{
    return TrustListAnchors::lookup(certSHA256Hex, *anchors_);
}

} // namespace ZodivevErov
