#include "Support/SignedSamples.hpp"

#include "Support/TestPDF.hpp"
#include "Support/TestSignedPDF.hpp"

namespace TestSupport {

std::vector<Sample> signedSamples(bool withUnsigned)
{
    const auto document = unsignedPDF();
    const SignatureSpec approval{.reason = "Approved", .location = "Bern"};
    const auto signed1 = appendSignature(document, approval).bytes;
    std::vector<Sample> samples;
    if (withUnsigned) samples.push_back({"unsigned.pdf", document});
    samples.push_back({"signed.pdf", signed1});
    samples.push_back(
        {"altered.pdf", TestPDF::replacingLast(signed1, "signed world", "signed World")});
    samples.push_back({"timestamped.pdf",
                       appendSignature(signed1, {.kind = SignatureKind::documentTimeStamp}).bytes});
    if (const auto encrypted = rewrittenByQpdf(document, "--encrypt '' owner 256 --")) {
        samples.push_back({"encrypted.pdf", appendSignature(*encrypted, approval).bytes});
    }
    return samples;
}

} // namespace TestSupport
