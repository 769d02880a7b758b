#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// Files shaped to make a reader spend time or memory out of proportion to their size. Each
// builder takes a scale, so tests and fuzz seeds use small variants of the shapes that the
// benchmarks measure at full size.
namespace TestSupport::HostilePDF {

// Objects written as "n 0 obj\n" and their text (nothing closes them unless the text does),
// then `tail`, a classic table listing every object, and a trailer whose /Root is object 1.
[[nodiscard]] ZodivevErov::Bytes
rawFile(const std::vector<std::pair<std::int64_t, std::string>>& objects, const std::string& tail);

// An object stream as stored: its number, /N, the decoded payload and whether it is stored
// compressed (/First is the length of `header`).
struct ObjectStream {
    std::int64_t number = 0;
    std::int64_t n = 0;
    std::string header;
    std::string members;
    bool flate = false;
};

// An object of an object stream as the cross-reference data places it.
struct Packed {
    std::int64_t number = 0;
    std::int64_t stream = 0;
    std::int64_t index = 0;
};

// A catalog (object 1) and the object streams at byte offsets, then a cross-reference stream
// that lists them and places the packed objects.
[[nodiscard]] ZodivevErov::Bytes objectStreamFile(const std::vector<ObjectStream>& streams,
                                                  const std::vector<Packed>& packed);

// A page tree of `nodes` /Pages objects, each the only kid of the one before, ending in a page;
// no object has an "endobj" of its own: one "endobj" at the end closes them all.
[[nodiscard]] ZodivevErov::Bytes sharedEndobjKids(std::int64_t nodes);

// `streams` compressed object streams whose headers each name `members` members: the first is
// object 100 + s of stream s, "null", and the rest are empty. The first member of each is read
// through the cross-reference data.
[[nodiscard]] ZodivevErov::Bytes objectStreamHeaders(std::int64_t streams, std::int64_t members);

// A compressed cross-reference stream with /W [0 1 0] listing `rows` objects, after
// `commentBytes` of comment that make the file large.
[[nodiscard]] ZodivevErov::Bytes listedObjects(std::int64_t rows, std::int64_t commentBytes);

// `lines` lines "startxref" and the offset of the line, each pointing at itself.
[[nodiscard]] ZodivevErov::Bytes startxrefToItself(std::int64_t lines);

// `bytes` bytes of nothing but "startxref" lines.
[[nodiscard]] ZodivevErov::Bytes onlyStartxrefLines(std::int64_t bytes);

} // namespace TestSupport::HostilePDF
