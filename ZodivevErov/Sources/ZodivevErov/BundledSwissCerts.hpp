#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "ZodivevErov/LightCertificate.hpp"

namespace ZodivevErov {

// Swiss CA certificates that chain building appends to a document's own certificates, so that
// a chain can reach an anchor when the document does not embed its intermediates.
class BundledSwissCerts {
public:
    // The built-in certificates in table order, parsed once on first use (thread-safe) and never
    // changed. A text that does not decode or parse is left out.
    [[nodiscard]] static const std::vector<CMS::LightCertificate>& certificates();

    // Builds certificates from standard base64 DER texts, in order; a text that is not strict
    // base64, not one BER element or not a certificate is left out alone.
    [[nodiscard]] static std::vector<CMS::LightCertificate>
    parse(std::span<const std::string_view> derBase64Texts);

    // The built-in certificates as standard base64 of their DER, ascending by SHA-256
    // (generated in TrustListAnchorsData.cpp). The views refer to static storage.
    [[nodiscard]] static std::span<const std::string_view> derBase64();
};

} // namespace ZodivevErov
