#pragma once

#include <cstdint>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// The newest cross-reference section of a file as written, for checks of an update writer: the
// in-use entries in the order the section lists them, repeats kept, so that a number listed
// twice shows. Classic tables and cross-reference streams (type 1 rows; type 2 rows are listed
// with their object stream as offset). Throws ZodivevErov::SigningError or std::runtime_error
// when the section cannot be read. A file with bytes before its header may state its offsets from
// the header (PDFReader::headerShift): `headerShift` is added to every stated offset, so the
// entries give positions in the file.
namespace TestSupport {

struct SectionEntry {
    std::int64_t number = 0;
    std::int64_t offset = 0;
};

[[nodiscard]] std::vector<SectionEntry> newestSectionEntries(ZodivevErov::ByteView file,
                                                         std::int64_t headerShift = 0);

} // namespace TestSupport
