// The raw signature scan and the readers the whole-file pass runs on each entry, over arbitrary
// bytes: nothing may read out of bounds or throw, and every entry must lie inside the input with
// its /Contents string inside its dictionary.
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include <cstdlib>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;

namespace {

ByteView slice(ByteView data, std::int64_t from, std::int64_t to)
{
    return data.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    const auto scan = locateSignatureDicts(input);
    if (scan.complete == scan.stoppedAt.has_value()) std::abort();

    PDFCrypt crypt;
    crypt.fileKey = {0x01, 0x02, 0x03, 0x04, 0x05};
    for (const auto& sig : scan.signatures) {
        if (sig.dictStart < 0 || sig.dictStart > sig.outerStart || sig.outerEnd > sig.dictEnd ||
            sig.dictEnd > static_cast<std::int64_t>(size) || sig.payloadStart > sig.payloadEnd) {
            std::abort();
        }
        const auto dict = slice(input, sig.dictStart, sig.dictEnd);
        const auto header = precedingObjectHeader(sig.dictStart, input);
        const std::string_view dictText(reinterpret_cast<const char*>(dict.data()), dict.size());
        (void)parseName("/SubFilter", dictText);
        for (const char* key : {"/M", "/Location", "/Reason"}) {
            if (const auto raw = parseRawStringBytes(key, dict)) {
                if (const auto text = decodePDFTextBytes(*raw)) (void)parsePDFDate(*text);
            }
        }
        const auto payload = slice(input, sig.payloadStart, sig.payloadEnd);
        (void)(sig.isHex ? hexDecodeTrimmed(payload) : literalDecodeTrimmed(payload));
        (void)parseX509CertEntries(dict, &crypt, header);
    }
    (void)SignatureInspector::tlvLength(input, 0, 0);
    return 0;
}
