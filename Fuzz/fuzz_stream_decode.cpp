#include "ZodivevErov/PDFReader.hpp"

#include <cstddef>
#include <cstdint>

// Inflating and undoing predictors on hostile bytes: the first four bytes choose the
// parameters, the rest is the payload. Only SigningError may escape the decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using ZodivevErov::PDFReader;
    if (size < 4) return 0;
    const PDFReader::DecodeParms parms{data[0] % 16, data[1] % 6, data[2] % 20, data[3]};
    const ZodivevErov::ByteView payload(data + 4, size - 4);
    try {
        (void)PDFReader::undoPredictor(payload, parms);
    } catch (const ZodivevErov::SigningError&) {
    }
    try {
        (void)PDFReader::undoPredictor(PDFReader::inflate(payload), parms);
    } catch (const ZodivevErov::SigningError&) {
    }
    return 0;
}
