/*
 * Checks compression to raw DEFLATE data and back, with no zlib or gzip wrapper around it.
 * Generated data is compressed by a helper that throws on failure, then decompressed under a size
 * limit, and each test compares both the reported outcome and the bytes returned with it.
 */
#include "Platform/Compression.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using Platform::Bytes;
using Platform::InflateOutcome;

// Compressible but not trivial: a repeating ramp with a slowly changing offset.
Bytes sample(std::size_t size)
{
    Bytes data(size);
    // The sum wraps to one byte. At i = 4096 it is 80 + 1 = 81, so the ramp shifts by one every
    // 4096 bytes.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i % 251 + i / 4096);
    return data;
}

Bytes deflated(const Bytes& data)
{
    auto encoded = Platform::deflateRaw(data);
    if (!encoded) throw std::runtime_error("deflate failed");
    return *encoded;
}

TEST(PlatformCompression, RoundTripsAcrossSizes)
{
    for (const std::size_t size : {0U, 1U, 4095U, 4096U, 100'000U, 3'000'000U}) {
        SCOPED_TRACE(size);
        const Bytes data = sample(size);
        const auto result = Platform::inflateRaw(deflated(data), SIZE_MAX);
        EXPECT_EQ(result.outcome, InflateOutcome::complete);
        EXPECT_EQ(result.output, data);
    }
}

TEST(PlatformCompression, EmptyInputEncodesAsOneFinalBlock)
{
    // Read from the low bit, 0x03 marks a final block with fixed codes. The end-of-block code is
    // seven zero bits, five in this byte and two in the next.
    EXPECT_EQ(deflated({}), (Bytes{0x03, 0x00}));
}

TEST(PlatformCompression, LimitHoldsAtTheExactSize)
{
    const Bytes data = sample(50'000);
    const Bytes encoded = deflated(data);
    struct Case {
        std::size_t limit;
        InflateOutcome outcome;
    };
    // The limit is inclusive: 50'000 bytes fit in 50'000, while one less fails and returns no
    // output rather than a part.
    const Case cases[] = {
        {50'000, InflateOutcome::complete},
        {49'999, InflateOutcome::tooLarge},
        {4096, InflateOutcome::tooLarge},
        {0, InflateOutcome::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const auto result = Platform::inflateRaw(encoded, c.limit);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.output.size(), c.outcome == InflateOutcome::complete ? data.size() : 0);
    }
}

TEST(PlatformCompression, TruncatedCorruptAndTrailingInput)
{
    const Bytes data = sample(200'000);
    const Bytes encoded = deflated(data);

    const Bytes half(encoded.begin(), encoded.begin() + static_cast<long>(encoded.size() / 2));
    const auto truncated = Platform::inflateRaw(half, SIZE_MAX);
    EXPECT_EQ(truncated.outcome, InflateOutcome::truncated);
    ASSERT_FALSE(truncated.output.empty());
    EXPECT_LT(truncated.output.size(), data.size());
    // Unlike a result over the limit, truncated input keeps what was decoded so far, which must
    // match the start of the data.
    EXPECT_TRUE(std::equal(truncated.output.begin(), truncated.output.end(), data.begin()));

    // Block type 3 is reserved in RFC 1951.
    const auto corrupt = Platform::inflateRaw(Bytes{0x07, 0x00}, SIZE_MAX);
    EXPECT_EQ(corrupt.outcome, InflateOutcome::corrupt);
    EXPECT_TRUE(corrupt.output.empty());

    // Decoding ends with the final block, so the four bytes after it do not count as corruption.
    Bytes trailing = encoded;
    trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const auto withTrailer = Platform::inflateRaw(trailing, SIZE_MAX);
    EXPECT_EQ(withTrailer.outcome, InflateOutcome::complete);
    EXPECT_EQ(withTrailer.output, data);

    // Empty input holds no final block, so it counts as truncated, not as complete with zero
    // bytes.
    const auto nothing = Platform::inflateRaw({}, SIZE_MAX);
    EXPECT_EQ(nothing.outcome, InflateOutcome::truncated);
    EXPECT_TRUE(nothing.output.empty());
}

} // namespace
