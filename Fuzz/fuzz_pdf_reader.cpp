// Opening a PDF on arbitrary bytes: the cross-reference chain with all its repairs, then the text
// of every object found, object-stream members included; the form questions a writer and an
// inspector ask (the form, its field tree and locks); the document structure a writer reads, the
// anchor of an incremental update, and the check of a sealed file's own startxref. Only
// SigningError may come out.
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;
using ZodivevErov::SigningError;

namespace {

// Each body read may search the whole input, so a table that lists 100,000 objects would cost
// seconds per input and leave no time for fuzzing; the first few thousand reach every code path
// the rest would.
constexpr std::size_t maxObjectsRead = 4096;

void askFormQuestions(const PDFReader& reader)
{
    const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
    if (!root) return;
    const auto catalog =
        PDFReader::dictionaryBody(PDFReader::bytesOfText(reader.objectBody(*root)), 0);
    const auto form = PDFStructure::resolveAcroForm(catalog, reader);
    (void)PDFStructure::allFieldRefs(form, reader);
    (void)PDFStructure::fieldLockMatches(form, "Name", reader);
    (void)PDFStructure::fieldInventory(form, reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = std::make_shared<const ZodivevErov::Bytes>(data, data + size);
    try {
        const auto reader = PDFReader::parse(file);
        std::size_t read = 0;
        for (const auto& entry : reader.locations) {
            if (++read > maxObjectsRead) break;
            try {
                (void)reader.objectBody(entry.first);
                (void)reader.generation(entry.first);
            } catch (const SigningError&) {
            }
        }
        askFormQuestions(reader);
    } catch (const SigningError&) {
    }
    try {
        (void)PDFStructure::parse(file, 0);
    } catch (const SigningError&) {
    }
    try {
        (void)PDFStructure::parseForIncrementalUpdate(file);
    } catch (const SigningError&) {
    }
    try {
        ZodivevErov::verifySealedCrossReferenceChain(*file);
    } catch (const SigningError&) {
    }
    return 0;
}
