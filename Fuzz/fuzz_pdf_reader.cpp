// Opening a PDF on arbitrary bytes: the cross-reference chain with all its repairs, then the text
// of every object found, object-stream members included, and the document structure a writer
// reads. Only SigningError may come out.
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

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
    try {
        (void)ZodivevErov::PDFStructure::parse(
            std::make_shared<const ZodivevErov::Bytes>(data, data + size), 0);
    } catch (const SigningError&) {
    }
    return 0;
}
