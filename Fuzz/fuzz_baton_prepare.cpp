// The envelope writer over arbitrary bytes with a fixed envelope of two slots on the first page:
// it either refuses (SigningError, or the envelope's EncodingError) or hands back a file that
// starts with the input, whose newest cross-reference section lists each object number once, and
// whose every listed object our reader finds at the offset the section gives (counted from the
// header when the source counts its own offsets so).
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

#include "Support/NewestSection.hpp"

using namespace ZodivevErov;

namespace {

void expect(bool condition)
{
    if (!condition) std::abort();
}

BatonSlot slot(std::int64_t index, std::string name, double y)
{
    return BatonSlot(index, std::move(name), "Z\xC3\xBCrich Signer", std::nullopt, std::nullopt,
                     std::nullopt, 0, BatonRect(10, y, 100, 50), std::nullopt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const BatonEnvelope envelope("chain-1", "Olga Originator", std::nullopt,
                                        "olga@example.ch", std::nullopt, false,
                                        {slot(0, "A", 20), slot(1, "B", 100)});
    const auto source = std::make_shared<const Bytes>(data, data + size);
    Bytes output;
    try {
        output = BatonEnvelope::prepare(source, envelope);
    } catch (const SigningError&) {
        return 0;
    } catch (const BatonEnvelope::EncodingError&) {
        return 0;
    }
    expect(output.size() > size && std::equal(source->begin(), source->end(), output.begin()));
    std::set<std::int64_t> listed;
    const auto shift = PDFReader::parse(source).headerShift;
    for (const auto& entry : TestSupport::newestSectionEntries(output, shift)) {
        expect(listed.insert(entry.number).second);
        (void)PDFReader::bodyAtOffset(entry.number, entry.offset, output);
    }
    return 0;
}
