// Opening a PDF on arbitrary bytes: the cross-reference chain with all its repairs, then the text
// of every object found, object-stream members included. Only SigningError may come out.
#include "ZodivevErov/PDFReader.hpp"

#include <cstddef>
#include <cstdint>

using ZodivevErov::PDFReader;
using ZodivevErov::SigningError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto reader = PDFReader::parse(ZodivevErov::Bytes(data, data + size));
        for (const auto& entry : reader.locations) {
            try {
                (void)reader.objectBody(entry.first);
                (void)reader.generation(entry.first);
            } catch (const SigningError&) {
            }
        }
    } catch (const SigningError&) {
    }
    return 0;
}
