#include "ZodivevErov/PDFReader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Compression.hpp"
#include "Support/Thrown.hpp"
#include "Support/Zlib.hpp"

namespace {

using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;

constexpr std::size_t MiB = std::size_t{1024} * 1024;

Bytes deflated(const Bytes& data)
{
    auto encoded = Platform::deflateRaw(data);
    if (!encoded) throw std::runtime_error("deflate failed");
    return *encoded;
}

TEST(Inflate, ZlibHeaderAndLength)
{
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    Bytes stream = TestSupport::zlibCompress(text);
    EXPECT_EQ(PDFReader::inflate(stream), text);
    stream.back() ^= 0xFF; // the Adler-32 checksum is not verified
    EXPECT_EQ(PDFReader::inflate(stream), text);

    struct Case {
        std::string name;
        Bytes input;
        std::string message;
    };
    const Case cases[] = {
        {"six bytes", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00}, "flate stream too short"},
        {"method 7", {0x77, 0x9C, 0x03, 0x00, 0, 0, 0, 1}, "not a zlib/deflate stream"},
        {"header not a multiple of 31",
         {0x78, 0x9D, 0x03, 0x00, 0, 0, 0, 1},
         "not a zlib/deflate stream"},
        // A valid header around an empty final block: nothing decoded is a failure.
        {"empty output", {0x78, 0x9C, 0x03, 0x00, 0, 0, 0, 1}, "flate decode failed"},
        {"reserved block type", {0x78, 0x9C, 0x07, 0x00, 0x00, 0, 0, 0, 1}, "flate decode failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestSupport::thrownMessage([&] { (void)PDFReader::inflate(c.input); }),
                  c.message);
    }
}

TEST(Inflate, PresetDictionaryFlagIsNotLookedAt)
{
    // 0x78 0xBB has the dictionary bit set and is a multiple of 31; the data is read as is.
    Bytes stream = TestSupport::zlibCompress(Bytes{'a', 'b', 'c'});
    stream[1] = 0xBB;
    EXPECT_EQ(PDFReader::inflate(stream), (Bytes{'a', 'b', 'c'}));
}

TEST(RawInflate, TruncatedDataGivesWhatItHolds)
{
    Bytes data(100'000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 / 3);
    const Bytes encoded = deflated(data);
    const Bytes half(encoded.begin(), encoded.begin() + static_cast<long>(encoded.size() / 2));
    const Bytes partial = PDFReader::rawInflate(half);
    ASSERT_FALSE(partial.empty());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
    EXPECT_EQ(TestSupport::thrownMessage([] { (void)PDFReader::rawInflate({}); }),
              "flate decode failed");
}

// The output must stay below the larger of 64 MiB and eight times the input. Bytes after the
// final block count as input (they are ignored by the decoder), which sets the input length
// exactly.
TEST(RawInflate, OutputCapAtTheLimitAndOneByteOver)
{
    struct Case {
        std::string name;
        std::size_t outputSize;
        std::size_t inputSize; // 0: as compressed
        bool accepted;
    };
    const Case cases[] = {
        {"64 MiB - 1 from a small input", 64 * MiB - 1, 0, true},
        {"64 MiB from a small input", 64 * MiB, 0, false},
        // Over 8 MiB of input, the first buffer of the decode-and-double loop is above 64 MiB.
        {"9 MiB input, output one below 72 MiB", 72 * MiB - 1, 9 * MiB, true},
        {"9 MiB input, output 72 MiB", 72 * MiB, 9 * MiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes input = deflated(Bytes(c.outputSize, 'x'));
        ASSERT_LE(input.size(), c.inputSize == 0 ? 8 * MiB : c.inputSize);
        if (c.inputSize != 0) input.resize(c.inputSize, 0xEE);
        if (c.accepted) {
            EXPECT_EQ(PDFReader::rawInflate(input).size(), c.outputSize);
        } else {
            EXPECT_EQ(TestSupport::thrownMessage([&] { (void)PDFReader::rawInflate(input); }),
                      "flate output exceeds 67108864 bytes");
        }
    }
}

} // namespace
