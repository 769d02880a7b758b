#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// What the cross-reference sections of a file list, section by section, as the reader follows
// their chain from the newest one: unlike the reader's map, which keeps only the newest place of
// each object, this keeps every place any section names, so an object that a later update
// rewrote is still known where its older copy stands. It also keeps how each section was found,
// so that a caller can tell a chain whose links all name their sections from one the reader had
// to repair.
namespace ZodivevErov::PDFReaderListing {

struct Section {
    // Where the section was read.
    std::int64_t at = 0;
    // The value that named it: the last startxref's, or the /Prev or /XRefStm of `from`. A
    // section read where its link points has `at == link`.
    std::int64_t link = 0;
    // Index of the section whose /Prev or /XRefStm named it; absent for the newest section.
    std::optional<std::size_t> from;
    // Some object number has two different entries in it (two rows, or overlapping /Index
    // ranges, that differ): readers that take the first and readers that take the last disagree.
    bool ambiguous = false;
    // Its rows at byte offsets: objects[firstObject, endObject).
    std::size_t firstObject = 0;
    std::size_t endObject = 0;
};

struct Listing {
    // (object number, offset) of every row that places an object at a byte offset, as written.
    std::vector<std::pair<std::int64_t, std::int64_t>> objects;
    // Every section of the chain, the newest first, in the order the chain reached them.
    std::vector<Section> sections;
    // How far the file's offsets are off, as the reader repairs them (junk before the header).
    std::int64_t shift = 0;
};

// The listing of the chain that PDFReader::parse follows over the same bytes; absent when the
// chain does not read.
[[nodiscard]] std::optional<Listing> listing(ByteView data);

} // namespace ZodivevErov::PDFReaderListing
