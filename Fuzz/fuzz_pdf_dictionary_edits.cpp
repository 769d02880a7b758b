// The sealer's dictionary and array edits, the widget rectangle and the string writer over
// arbitrary text (form, catalog and widget dictionaries come from the file being signed): none
// may read out of bounds, an edit that succeeds adds exactly what it inserts, a rectangle is
// finite and normalised, and a written string reads back as the bytes it encodes.
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <cmath>
#include <cstdlib>

using namespace ZodivevErov;

namespace {

void expect(bool condition)
{
    if (!condition) std::abort();
}

template <class Edit> void growsBy(std::size_t size, std::size_t added, Edit edit)
{
    try {
        expect(edit().size() == size + added);
    } catch (const SigningError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = PDFReader::text(ByteView(data, size));
    constexpr std::string_view ref = "9 0 R";

    growsBy(size, 1 + ref.size(), [&] { return PAdESSealer::appendToArray(text, ref); });
    for (const char* key : {"/Annots", "/Fields"}) {
        growsBy(size, 1 + ref.size(),
                [&] { return PAdESSealer::appendRefToNamedArray(text, key, ref); });
    }
    const auto replaced = PAdESSealer::replaceInlineValue(text, "/AcroForm", "<< >>");
    expect(replaced == text || replaced.find("<< >>") != PDFText::npos);
    (void)PAdESSealer::replaceSigFlags(text, 3);
    for (const bool mergeFields : {true, false}) {
        try {
            (void)PAdESSealer::mergeAcroForm(text, ref, mergeFields);
        } catch (const SigningError&) {
        }
    }
    try {
        (void)PAdESSealer::augmentedCatalog(text, 12);
    } catch (const SigningError&) {
    }

    if (const auto rect = PAdESSealer::parseWidgetRect(text)) {
        expect(std::isfinite(rect->x) && std::isfinite(rect->y) && std::isfinite(rect->width) &&
               std::isfinite(rect->height) && rect->width >= 0 && rect->height >= 0);
    }

    // The input as human text: whatever it holds, the literal reads back as its encoding.
    const auto token = PAdESSealer::pdfString(text, 1, std::nullopt);
    PDFValueParser parser{PDFReader::bytesOfText(token)};
    const auto value = parser.parseValue(0);
    expect(value && value->stringValue() != nullptr &&
           *value->stringValue() == PAdESSealer::encodeTextString(text));
    return 0;
}
