#pragma once

#include <cstdint>

#include "ZodivevErov/Bytes.hpp"

// Flate test data made by zlib itself (not by our Platform layer), so that our decoder is
// checked against an independent encoder.
namespace TestSupport {

// A complete zlib stream (RFC 1950: header, DEFLATE data, Adler-32) of the data.
[[nodiscard]] ZodivevErov::Bytes zlibCompress(ZodivevErov::ByteView data);

// zlib's Adler-32 of the data.
[[nodiscard]] std::uint32_t zlibAdler32(ZodivevErov::ByteView data);

} // namespace TestSupport
