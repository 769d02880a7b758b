#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// What the cross-reference sections of a file list, section by section, as the reader follows
// their chain from the newest one: unlike the reader's map, which keeps only the newest place of
// each object, this keeps every place any section names, so an object that a later update
// rewrote is still known where its older copy stands.
namespace ZodivevErov::PDFReaderListing {

struct Listing {
    // (object number, offset) of every row that places an object at a byte offset, as written.
    std::vector<std::pair<std::int64_t, std::int64_t>> objects;
    // Where each section of the chain was read (a cross-reference stream's own object is there).
    std::vector<std::int64_t> sections;
    // How far the file's offsets are off, as the reader repairs them (junk before the header).
    std::int64_t shift = 0;
};

// The listing of the chain that PDFReader::parse follows over the same bytes; absent when the
// chain does not read.
[[nodiscard]] std::optional<Listing> listing(ByteView data);

} // namespace ZodivevErov::PDFReaderListing
