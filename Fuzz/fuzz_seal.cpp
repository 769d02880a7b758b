// A whole seal over arbitrary bytes with a source that returns a test payload: the seal either
// fails with SigningError or hands back a file that starts with the input unchanged, its
// /Contents holding the payload. The first byte chooses the seal: bit 0 signs into the file's
// first empty signature field (so the field and widget editor reads the file's own widget),
// bit 1 draws a small fixed picture; the rest is the file. The page reader always agrees, so the
// fuzzer drives our reader and writer and never poppler.
#include "Platform/PDFPages.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "Support/TestCMSSources.hpp"

using namespace ZodivevErov;

namespace {

void expect(bool condition)
{
    if (!condition) std::abort();
}

std::optional<std::string> firstEmptyField(const std::shared_ptr<const Bytes>& source)
{
    try {
        const auto fields = PDFStructure::parse(source, 0).unsignedSignatureFields;
        if (!fields.empty()) return fields.begin()->first;
    } catch (const SigningError&) {
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Platform::PDFPages::Override agreeing([](ByteView) {
        return Platform::PDFPages::Document{true, false, {}};
    });
    static const auto picture = Image::make(2, 2, {0xFF0000FF, 0x80FF0000, 0, 0xFF000000});
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const auto source = std::make_shared<const Bytes>(data + 1, data + size);
    const auto target = (choice & 1) != 0 ? firstEmptyField(source) : std::nullopt;
    std::optional<PAdESSealer::VisibleSignature> visible;
    if ((choice & 2) != 0) visible.emplace(*picture, 0, Rect{10, 10, 40, 20});
    const auto payload = std::make_shared<TestSupport::FakeTestPayloadSource>(Bytes{0x30, 0x00});
    for (const auto kind : {SealKind::signature, SealKind::documentTimestamp}) {
        try {
            const auto [sealed, signature] = PAdESSealer(64, kind).signWithMaterial(
                source, payload, visible, target, false, "Bern", false);
            expect(sealed.size() > source->size() &&
                   std::equal(source->begin(), source->end(), sealed.begin()));
            expect(signature.isTestPayload && signature.cms == Bytes({0x30, 0x00}));
        } catch (const SigningError&) {
        }
    }
    return 0;
}
