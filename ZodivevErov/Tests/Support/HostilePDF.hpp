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

// A page tree of `nodes` /Pages objects, each the only kid of the one before, ending in a page;
// no object has an "endobj" of its own: one "endobj" at the end closes them all.
[[nodiscard]] ZodivevErov::Bytes sharedEndobjKids(std::int64_t nodes);

} // namespace TestSupport::HostilePDF
