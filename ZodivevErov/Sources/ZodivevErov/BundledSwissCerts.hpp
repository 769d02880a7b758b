#pragma once

#include <span>
#include <string_view>

namespace ZodivevErov {

// Swiss CA certificates that chain building may use when a document does not embed its
// intermediates.
class BundledSwissCerts {
public:
    // The certificates as standard base64 of their DER, ascending by SHA-256 (generated in
    // TrustListAnchorsData.cpp). The views refer to static storage.
    [[nodiscard]] static std::span<const std::string_view> derBase64();
};

} // namespace ZodivevErov
