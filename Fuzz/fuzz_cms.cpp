// The CMS reader, the facts, coverage, time-stamp verification and the seal-time checks on
// arbitrary bytes: none may crash, and a refusal of the seal-time checks is a SigningError.
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningError.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    const ByteView content = input.first(size / 2);
    if (const auto parsed = CMS::parse(input)) {
        (void)parsed->boundSigner(content, parsed->certificates);
        (void)parsed->uniqueSIDCandidate({});
    }
    (void)SignedCMS::facts(input);
    (void)SignedCMS::covers(input, content, "adbe.pkcs7.sha1", {});
    (void)SignedCMS::covers(input, content, "adbe.pkcs7.detached", {});
    (void)SignedCMS::verifyTimeStampToken(input, content);
    for (const SealKind kind : {SealKind::signature, SealKind::documentTimestamp}) {
        try {
            (void)SignedCMS::requireCovers(input, content, kind);
        } catch (const SigningError&) {
        }
    }
    return 0;
}
