// The envelope reader on arbitrary bytes: nothing is thrown, a status names only its slots and
// none when tampered, the given empty list and an inspection that finds nothing answer alike,
// and the two writer checks agree with each other.
#include "ZodivevErov/BatonEnvelopeDetail.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace ZodivevErov;

namespace {

using SignatureInspector::SignatureInfo;

SignatureInfo validSignatureEndingAt(std::int64_t end)
{
    return SignatureInfo(
        std::nullopt, std::nullopt, "adbe.pkcs7.detached", SignatureInspector::Integrity::valid,
        false, false, SignatureInspector::TrustStatus::unverified(), std::nullopt, std::nullopt,
        std::nullopt, end, false, std::nullopt, SignatureInspector::TechnicalDetails{});
}

void checkStatus(const std::optional<BatonEnvelope::Status>& status)
{
    if (!status) return;
    if (status->isTampered && !status->signedFieldNames.empty()) std::abort();
    if (status->signedCount() != status->signedFieldNames.size()) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const auto file = std::make_shared<const Bytes>(data, data + size);
    // A valid signature whose signed revision ends where the input's last byte says: from one
    // past the end of the input down to 254 bytes before it.
    const auto end = static_cast<std::int64_t>(size) + 1 - data[size - 1];
    const std::vector<SignatureInfo> one{validSignatureEndingAt(end)};
    checkStatus(detail::inspect(file, one,
                                [](const auto&) -> std::vector<SignatureInfo> { std::abort(); }));

    int inspections = 0;
    const auto inspected = detail::inspect(file, std::nullopt, [&](const auto&) {
        ++inspections;
        return std::vector<SignatureInfo>{};
    });
    checkStatus(inspected);
    if (inspections > 1 || (inspected && inspections != 1)) std::abort();
    if (detail::inspect(file, std::vector<SignatureInfo>{}, {}) != inspected) std::abort();

    // A document that may take an envelope is not locked.
    if (BatonEnvelope::canPrepare(file) && BatonEnvelope::isDocumentLocked(file)) std::abort();
    return 0;
}
