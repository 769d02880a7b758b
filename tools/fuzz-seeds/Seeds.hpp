#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

namespace FuzzSeeds {

// One seed file: its name and its bytes.
struct Seed {
    std::string name;
    ZodivevErov::Bytes bytes;
};

// Small files whose document security store takes each form the reader knows: /Certs, /OCSPs
// and /CRLs as direct or indirect arrays, /VRI direct or indirect with direct or indirect
// entries, a store inside an object stream with compressed material, a store an update adds to
// an AES-256 file, odd /VRI keys, and more references than the reader's limits.
[[nodiscard]] std::vector<Seed> dssSeeds();

} // namespace FuzzSeeds
