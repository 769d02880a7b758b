// A whole seal over arbitrary bytes with a source that returns a test payload: the seal either
// fails with SigningError or hands back a file that starts with the input unchanged, its
// /Contents holding the payload. The page reader always agrees, so the fuzzer drives our reader
// and writer and never poppler.
#include "Platform/PDFPages.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "Support/TestCMSSources.hpp"

using namespace ZodivevErov;

namespace {

void expect(bool condition)
{
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Platform::PDFPages::Override agreeing(
        [](ByteView) { return Platform::PDFPages::Document{true, false, {}}; });
    const auto source = std::make_shared<const Bytes>(data, data + size);
    const auto payload = std::make_shared<TestSupport::FakeTestPayloadSource>(Bytes{0x30, 0x00});
    for (const auto kind : {SealKind::signature, SealKind::documentTimestamp}) {
        try {
            const auto [sealed, signature] =
                PAdESSealer(64, kind).signWithMaterial(source, payload, std::nullopt, std::nullopt,
                                                       false, "Bern", false);
            expect(sealed.size() > size && std::equal(source->begin(), source->end(),
                                                      sealed.begin()));
            expect(signature.isTestPayload && signature.cms == Bytes({0x30, 0x00}));
        } catch (const SigningError&) {
        }
    }
    return 0;
}
