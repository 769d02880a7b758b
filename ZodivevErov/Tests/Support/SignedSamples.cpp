/*
 * Builds a handful of PDF files in memory from one unsigned document, each in a different signing
 * state. The single-signature file is made once and then reused, edited for the altered sample and
 * extended for the time-stamped one. The envelope sample takes another path: the document is
 * prepared with two slots, and the library's own sealer then signs slot A.
 */
#include "Support/SignedSamples.hpp"

#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include <memory>

namespace TestSupport {

namespace {

// The document prepared for two signers, A and B on its page, with A signed.
Bytes envelopeWithFirstSlotSigned(const Bytes& document)
{
    using ZodivevErov::BatonSlot;
    const auto slot = [](std::int64_t index, std::string name, std::string signer, double y) {
        return BatonSlot(index, std::move(name), std::move(signer), std::nullopt, std::nullopt,
                         std::nullopt, 0, ZodivevErov::BatonRect(50, y, 200, 50), std::nullopt);
    };
    const ZodivevErov::BatonEnvelope envelope(
        "chain-1", "Olga Originator", std::nullopt, "olga@example.ch", std::nullopt, false,
        {slot(0, "A", "Anna Approver", 500), slot(1, "B", "Bruno Board", 600)});
    // Held in a named variable so that it stays in force through both prepare and sign;
    // OpenSSLCMSSource reads the signing clock for its signing time.
    const ZodivevErov::SigningClock::Override clock(utc(2024, 3, 1, 12));
    const auto prepared =
        ZodivevErov::BatonEnvelope::prepare(std::make_shared<const Bytes>(document), envelope);
    // Signed as a user's signing signs a slot: by the library's sealer, which takes the slot's
    // placeholder away.
    return ZodivevErov::PAdESSealer(8192, ZodivevErov::SealKind::signature)
        .sign(std::make_shared<const Bytes>(prepared), std::make_shared<OpenSSLCMSSource>(),
              std::nullopt, "A", false, std::nullopt, false);
}

} // namespace

std::vector<Sample> signedSamples(bool withUnsigned)
{
    const auto document = unsignedPDF();
    const SignatureSpec approval{.reason = "Approved", .location = "Bern"};
    const auto signed1 = appendSignature(document, approval).bytes;
    std::vector<Sample> samples;
    if (withUnsigned) samples.push_back({"unsigned.pdf", document});
    samples.push_back({"signed.pdf", signed1});
    // Only the letter w changes, to W, so the length stays the same and all byte offsets in the
    // file still hold.
    samples.push_back(
        {"altered.pdf", TestPDF::replacingLast(signed1, "signed world", "signed World")});
    samples.push_back({"timestamped.pdf",
                       appendSignature(signed1, {.kind = SignatureKind::documentTimeStamp}).bytes});
    samples.push_back({"envelope.pdf", envelopeWithFirstSlotSigned(document)});
    // Without a result from qpdf the sample is left out, so callers cannot count on a fixed number
    // of samples. Encryption comes first because rewriting a signed file would change its signed
    // bytes.
    if (const auto encrypted = rewrittenByQpdf(document, "--encrypt '' owner 256 --")) {
        samples.push_back({"encrypted.pdf", appendSignature(*encrypted, approval).bytes});
    }
    return samples;
}

} // namespace TestSupport
