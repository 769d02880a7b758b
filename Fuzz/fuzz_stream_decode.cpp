#include "ZodivevErov/PDFReader.hpp"

#include <cstddef>
#include <cstdint>

// Stream decoding on hostile bytes. The first byte gives the length of a dictionary text taken
// from the bytes after it; the rest is the payload (and, for cutting, the file). The dictionary
// drives the filter, the parameters and the predictors; four more parameter sets come from the
// first payload bytes so that the predictors are reached without a valid dictionary. Only
// SigningError may escape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using ZodivevErov::PDFReader;
    using ZodivevErov::SigningError;
    if (size < 1) return 0;
    const std::size_t dictLength = std::min<std::size_t>(data[0], size - 1);
    const ZodivevErov::PDFTextView dict(reinterpret_cast<const char*>(data + 1), dictLength);
    const ZodivevErov::ByteView payload(data + 1 + dictLength, size - 1 - dictLength);

    try {
        (void)PDFReader::decodeStream(payload, dict);
    } catch (const SigningError&) {
    }
    try {
        (void)PDFReader::streamData(1, 0, dict, payload);
    } catch (const SigningError&) {
    }
    if (payload.size() >= 4) {
        const PDFReader::DecodeParms parms{payload[0] % 16, payload[1] % 6, payload[2] % 20,
                                           payload[3]};
        try {
            (void)PDFReader::undoPredictor(payload.subspan(4), parms);
        } catch (const SigningError&) {
        }
    }
    return 0;
}
