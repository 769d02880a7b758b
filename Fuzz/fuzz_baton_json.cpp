// The envelope's JSON reader on arbitrary text. What decodes must, when its rectangles are
// finite, encode and decode back to an equal envelope; its slot and originator texts then go
// through the normalisers and the turn matching.
#include "ZodivevErov/BatonEnvelope.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace ZodivevErov;

namespace {

bool isFinite(const BatonRect& rect)
{
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
           std::isfinite(rect.height);
}

SignatureInspector::SignatureInfo signedBy(const std::string& name)
{
    return SignatureInspector::SignatureInfo(
        name + " (Unverified Identity)", std::nullopt, "adbe.pkcs7.detached",
        SignatureInspector::Integrity::valid, false, false,
        SignatureInspector::TrustStatus::unverified(), std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, false, std::nullopt, SignatureInspector::TechnicalDetails{});
}

// Every other slot counts as signed, by a signature in its signer's name; then the originator
// and each signer (the first 64) ask whose turn it is.
void matchEveryone(const BatonEnvelope& envelope)
{
    const auto& slots = envelope.slots();
    const std::size_t count = std::min<std::size_t>(slots.size(), 64);
    std::set<std::string> signedNames;
    std::vector<SignatureInspector::SignatureInfo> signatures;
    for (std::size_t i = 0; i < count; i += 2) {
        signedNames.insert(slots[i].fieldName());
        signatures.push_back(signedBy(slots[i].signerName()));
    }
    const BatonEnvelope::Status status(envelope, signedNames, false, false);
    (void)status.signedCount();
    (void)status.followingSlot();
    (void)status.shouldLockOnNextSignature();
    (void)status.turnMatch(envelope.originatorName(), envelope.resolvedOriginatorEmail(),
                           envelope.originatorPhone(), signatures);
    const auto originator = BatonEnvelope::normalizeName(envelope.originatorName());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& slot = slots[i];
        (void)status.turnMatch(slot.signerName(), slot.signerContact(), slot.signerContact(),
                               signatures);
        (void)BatonEnvelope::namesMatch(BatonEnvelope::normalizeName(slot.signerName()),
                                        originator);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto envelope = BatonEnvelope::fromJSON(text);
    if (!envelope) return 0;
    bool finite = true;
    for (const auto& slot : envelope->slots())
        finite = finite && isFinite(slot.rect());
    if (finite) {
        // Decoded strings are UTF-8 (the parser refuses anything else), so encoding cannot fail.
        const auto again = BatonEnvelope::fromJSON(envelope->toJSON());
        if (!again || *again != *envelope) std::abort();
    }
    matchEveryone(*envelope);
    return 0;
}
