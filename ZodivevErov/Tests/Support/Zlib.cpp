/*
 * Calls zlib directly for compressed streams and checksums that tests can hold against the
 * project's own results.
 */
#include "Support/Zlib.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace TestSupport {

ZodivevErov::Bytes zlibCompress(ZodivevErov::ByteView data)
{
    // The worst-case size for this input, so compress2 has room even for data that does not
    // shrink; it then sets length to the bytes really written.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    ZodivevErov::Bytes out(length);
    if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compress2 failed");
    }
    out.resize(length);
    return out;
}

std::uint32_t zlibAdler32(ZodivevErov::ByteView data)
{
    uLong sum = adler32(0, Z_NULL, 0);
    // adler32 takes a uInt length, so the data goes in pieces of 1 MiB with the sum carried on:
    // 2.5 MiB makes pieces of 1, 1 and 0.5 MiB. Empty data skips the loop and gives 1.
    for (std::size_t at = 0; at < data.size(); at += 1 << 20) {
        const auto piece = std::min<std::size_t>(data.size() - at, 1 << 20);
        sum = adler32(sum, data.data() + at, static_cast<uInt>(piece));
    }
    return static_cast<std::uint32_t>(sum);
}

} // namespace TestSupport
