/*
 * Picks the authority with the highest specificity among the signatures, or none when no signature
 * carries one.
 */
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SwissOfficialAuthority.hpp"

namespace ZodivevErov {

std::optional<SwissOfficialAuthority>
SwissOfficialAuthority::primary(const std::vector<SignatureInspector::SignatureInfo>& signatures)
{
    std::optional<SwissOfficialAuthority> kept;
    for (const auto& signature : signatures) {
        const auto& authority = signature.swissAuthority();
        // Strictly greater, so on equal specificity the earlier signature wins.
        if (authority && (!kept || authority->specificity() > kept->specificity())) {
            kept = authority;
        }
    }
    return kept;
}

} // namespace ZodivevErov
