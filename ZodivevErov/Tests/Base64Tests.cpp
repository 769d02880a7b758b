/*
 * Checks that the decoder refuses whatever departs from strict Base64, that the encoder gives
 * known texts, and that both agree with a reference encoder over a range of lengths.
 */
#include "ZodivevErov/Base64.hpp"

#include "Support/TestBase64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using ZodivevErov::Bytes;
using ZodivevErov::decodeBase64;
using ZodivevErov::encodeBase64;

TEST(Base64, DecodesOnlyStrictStandardBase64)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<Bytes> expected;
    };
    // Empty text decodes to an empty value, not to a refusal. Bits that padding leaves over must
    // be zero: in Zg== the g is 100000 and its last four bits are clear, while the h of Zh== is
    // 100001. With one pad two bits are left over, so Zm8= passes and Zm9= does not.
    const Case cases[] = {
        {"empty", "", Bytes{}},
        {"two pads", "Zg==", Bytes{'f'}},
        {"one pad", "Zm8=", Bytes{'f', 'o'}},
        {"no pad", "Zm9vYmFy", Bytes{'f', 'o', 'o', 'b', 'a', 'r'}},
        {"plus and slash", "+/+/", Bytes{0xFB, 0xFF, 0xBF}},
        {"missing padding", "Zg", std::nullopt},
        {"one pad short", "Zg=", std::nullopt},
        {"three pads", "Zg===", std::nullopt},
        {"pad-only quantum", "====", std::nullopt},
        {"three pads in a quantum", "Z===", std::nullopt},
        {"pad inside", "Zm=v", std::nullopt},
        {"pad before the last quantum", "Zg==Zm9v", std::nullopt},
        {"line break", "Zm9v\nYmFy", std::nullopt},
        {"trailing line break", "Zm9v\n", std::nullopt},
        {"leading blank", " Zm9v", std::nullopt},
        {"url-safe alphabet", "-_-_", std::nullopt},
        {"leftover bits after two pads", "Zh==", std::nullopt},
        {"leftover bits after one pad", "Zm9=", std::nullopt},
        {"byte above ASCII", "Zm9\xC3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeBase64(c.text), c.expected);
    }
}

TEST(Base64, EncodesRFC4648Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encodeBase64(Bytes(plain.begin(), plain.end())), encoded) << plain;
    }
    EXPECT_EQ(encodeBase64(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

// OpenSSL's encoder is the reference, and our decoder reads both back.
TEST(Base64, DecodesWhatAnEncoderWrites)
{
    Bytes bytes;
    // `bytes` holds `length` octets at each comparison, as the push comes last. The range takes in
    // each remainder modulo 3 and texts of up to 96 characters, where an encoder that breaks lines
    // at 64 or 76 would differ.
    for (int length = 0; length <= 70; ++length) {
        EXPECT_EQ(encodeBase64(bytes), TestSupport::toBase64(bytes)) << length;
        EXPECT_EQ(decodeBase64(TestSupport::toBase64(bytes)), bytes) << length;
        // The cast keeps the low eight bits: the values begin 255, 36, 73.
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 255));
    }
}
