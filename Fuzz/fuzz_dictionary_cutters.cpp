// The dictionary cutters, the object readers and the text look-ups over arbitrary bytes: none may
// read out of bounds, and a cut must be a balanced span of the input.
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"

#include <cstdlib>
#include <cstring>

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    // Offsets run from 0 to 7 and may lie past a short input: the single byte 0x07 gives 7 with
    // size 1, and the lastRange call at the end then gets -6 as its third argument. Input starting
    // with '<' (60) is cut from 4.
    const auto from = size == 0 ? 0 : static_cast<std::int64_t>(data[0] % 8);
    try {
        const auto cut = PDFReader::dictionaryBodyBytes(input, from);
        // The size test comes first, as size() - 2 would wrap around on a cut of one byte; the
        // smallest cut accepted is an empty dictionary of four bytes.
        if (cut.size() < 4 || cut[0] != '<' || cut[1] != '<' || cut[cut.size() - 2] != '>' ||
            cut[cut.size() - 1] != '>') {
            std::abort();
        }
        if (PDFReader::dictionaryBody(input, from) != PDFReader::text(cut)) std::abort();
    } catch (const SigningError&) {
    }
    for (const std::int64_t objNum : {0, 1, 7}) {
        try {
            (void)PDFReader::bodyAtOffset(objNum, 0, input);
        } catch (const SigningError&) {
        }
        // This call has its own try so that a refusal by the one above does not skip it.
        try {
            (void)PDFReader::dictBodyBytesAtOffset(objNum, from, input);
        } catch (const SigningError&) {
        }
    }

    const auto text = PDFReader::text(input);
    for (const char* key : {"/A", "/Root", "/W"}) {
        (void)PDFReader::intValue(key, text);
        (void)PDFReader::topLevelIntValue(key, text);
        (void)PDFReader::intArray(key, text);
        (void)PDFReader::objectRef(key, text);
        (void)PDFReader::topLevelObjectRef(key, text);
        (void)PDFReader::nameValue(key, text);
    }
    (void)PDFByteUtilities::insertBeforeClosing(text, "/X 1");
    (void)PDFByteUtilities::lastRange(ByteView(reinterpret_cast<const std::uint8_t*>("obj"), 3),
                                      input, static_cast<std::int64_t>(size) - from);
    return 0;
}
