#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Raw DEFLATE (RFC 1951, no zlib header or checksum) over zlib. Nothing outside Platform/
// includes zlib headers.
namespace Platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// How a raw DEFLATE decode ended.
enum class InflateOutcome {
    complete,  // the final block was decoded
    truncated, // the input ended before the final block; `output` holds what was decoded
    corrupt,   // the data is not valid DEFLATE; `output` is empty
    tooLarge,  // the output would exceed the limit; `output` is empty
};

struct InflateResult {
    InflateOutcome outcome;
    Bytes output;
};

// Decodes raw DEFLATE in one pass. At most `maxOutput` bytes are ever held: an output that
// would grow past it stops the decode with `tooLarge`. Bytes after the final block are ignored.
[[nodiscard]] InflateResult inflateRaw(ByteView deflated, std::size_t maxOutput);

// Encodes raw DEFLATE at zlib's default level; the empty input gives the two bytes 03 00.
// Absent only when zlib fails (out of memory).
[[nodiscard]] std::optional<Bytes> deflateRaw(ByteView data);

} // namespace Platform
