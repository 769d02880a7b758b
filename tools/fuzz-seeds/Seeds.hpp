#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

namespace FuzzSeeds {

// One seed file: its name, its bytes and, for a signed file, where the signature under attack
// ends (the revision audit's target takes it as a prefix).
struct Seed {
    std::string name;
    ZodivevErov::Bytes bytes;
    std::optional<std::int64_t> signedEnd;
};

// Signed files followed by updates that try to change what viewers draw while the signature
// seems to hold: ambiguous cross-reference rows, tails that make viewers rebuild the object
// map, headers hidden from a naive scan, streams whose extent is ambiguous, empty signature
// fields that draw, a renumbered form, reordered annotations and objects with two roles.
[[nodiscard]] std::vector<Seed> attackSeeds();

// Small files whose document security store takes each form the reader knows: /Certs, /OCSPs
// and /CRLs as direct or indirect arrays, /VRI direct or indirect with direct or indirect
// entries, a store inside an object stream with compressed material, a store an update adds to
// an AES-256 file, odd /VRI keys, and more references than the reader's limits.
[[nodiscard]] std::vector<Seed> dssSeeds();

} // namespace FuzzSeeds
