#include "Support/Zlib.hpp"

#include <zlib.h>

#include <stdexcept>

namespace TestSupport {

ZodivevErov::Bytes zlibCompress(ZodivevErov::ByteView data)
{
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    ZodivevErov::Bytes out(length);
    if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compress2 failed");
    }
    out.resize(length);
    return out;
}

} // namespace TestSupport
