#include "Platform/Compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace Platform {

namespace {

// zlib counts in 32-bit `uInt`; larger spans are fed in pieces of this size.
constexpr std::size_t maxPiece = UINT_MAX;

// Feeds the next piece of `input` once zlib has used up the previous one.
void refill(z_stream& stream, ByteView input, std::size_t& fed)
{
    if (stream.avail_in != 0 || fed == input.size()) return;
    const std::size_t piece = std::min(input.size() - fed, maxPiece);
    // zlib's interface is not const-correct; it never writes through next_in.
    stream.next_in = const_cast<Bytef*>(input.data() + fed);
    stream.avail_in = static_cast<uInt>(piece);
    fed += piece;
}

// Starts a little above the usual PDF compression ratio so that most streams need no regrowth.
std::size_t firstOutputSize(std::size_t inputSize, std::size_t maxOutput)
{
    constexpr std::size_t ratio = 4;
    constexpr std::size_t minimum = 4096;
    const std::size_t guess =
        inputSize > SIZE_MAX / ratio ? SIZE_MAX : std::max(inputSize * ratio, minimum);
    return std::min(guess, maxOutput);
}

struct InflateStream {
    z_stream stream{};
    bool ready = false;
    InflateStream() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~InflateStream()
    {
        if (ready) inflateEnd(&stream);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
};

struct DeflateStream {
    z_stream stream{};
    bool ready = false;
    DeflateStream()
    {
        ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                             Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflateStream()
    {
        if (ready) deflateEnd(&stream);
    }
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;
};

} // namespace

InflateResult inflateRaw(ByteView deflated, std::size_t maxOutput)
{
    InflateStream inflater;
    if (!inflater.ready) return {InflateOutcome::corrupt, {}};
    z_stream& stream = inflater.stream;

    Bytes out(firstOutputSize(deflated.size(), maxOutput));
    std::size_t produced = 0;
    std::size_t fed = 0;
    for (;;) {
        refill(stream, deflated, fed);
        if (produced == out.size()) {
            if (out.size() == maxOutput) {
                // The limit is reached: one more byte of output means the data is too large,
                // none means it ends exactly here.
                std::uint8_t probe = 0;
                stream.next_out = &probe;
                stream.avail_out = 1;
                const int status = inflate(&stream, Z_NO_FLUSH);
                if (stream.avail_out == 0) return {InflateOutcome::tooLarge, {}};
                if (status == Z_STREAM_END) return {InflateOutcome::complete, std::move(out)};
                if (status == Z_OK || status == Z_BUF_ERROR) {
                    if (stream.avail_in == 0 && fed == deflated.size()) {
                        return {InflateOutcome::truncated, std::move(out)};
                    }
                    continue;
                }
                return {InflateOutcome::corrupt, {}};
            }
            const std::size_t grown = out.size() > maxOutput / 2 ? maxOutput : out.size() * 2;
            out.resize(grown);
        }
        const std::size_t room = std::min(out.size() - produced, maxPiece);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END) {
            out.resize(produced);
            return {InflateOutcome::complete, std::move(out)};
        }
        if (status != Z_OK && status != Z_BUF_ERROR) return {InflateOutcome::corrupt, {}};
        // Room left over with all input used: the data stops before its final block.
        if (stream.avail_out != 0 && stream.avail_in == 0 && fed == deflated.size()) {
            out.resize(produced);
            return {InflateOutcome::truncated, std::move(out)};
        }
    }
}

std::optional<Bytes> deflateRaw(ByteView data)
{
    DeflateStream deflater;
    if (!deflater.ready) return std::nullopt;
    z_stream& stream = deflater.stream;

    const std::size_t bound =
        data.size() <= maxPiece ? deflateBound(&stream, static_cast<uLong>(data.size())) : 0;
    Bytes out(std::max<std::size_t>(bound, 64));
    std::size_t produced = 0;
    std::size_t fed = 0;
    for (;;) {
        refill(stream, data, fed);
        if (produced == out.size()) out.resize(out.size() * 2);
        const std::size_t room = std::min(out.size() - produced, maxPiece);
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        const int flush = fed == data.size() ? Z_FINISH : Z_NO_FLUSH;
        const int status = deflate(&stream, flush);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) return std::nullopt;
    }
    out.resize(produced);
    return out;
}

} // namespace Platform
