// The revision audit on arbitrary bytes: the first four bytes choose where the signature ends,
// the rest is the file, and the latest revision is the whole file parsed. A verdict always comes
// back; nothing may be thrown.
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/RevisionAudit.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

using ZodivevErov::PDFReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) return 0;
    std::uint32_t choice = 0;
    for (std::size_t i = 0; i < 4; ++i)
        choice = choice << 8 | data[i];
    const auto file = std::make_shared<const ZodivevErov::Bytes>(data + 4, data + size);
    // Mostly inside the file, sometimes at or past its end.
    const auto signedEnd = static_cast<std::int64_t>(choice % (file->size() + 2));
    std::optional<PDFReader> latest;
    (void)ZodivevErov::RevisionAudit::verdict(file, signedEnd, [&]() -> const PDFReader* {
        try {
            latest = PDFReader::parse(file);
        } catch (const ZodivevErov::SigningError&) {
            return nullptr;
        }
        return &*latest;
    });
    return 0;
}
