/*
 * Checks how base64 lists of certificates, OCSP responses and CRLs become revocation material, and
 * which limits hold before decoding. The run helper calls decode with a wrapped decoder and
 * records the result, the kind of failure and the number of decoder calls. That count is what
 * shows that oversized input is refused from its text alone, before an item is decoded.
 */
#include <string>

#include <gtest/gtest.h>

#include "ZodivevErov/ProxyRevocationDecoder.hpp"

using namespace ZodivevErov;
using namespace ZodivevErov::ProxyRevocationDecoder;

namespace {

using Kind = InvalidMaterial::Kind;

// The encoding of `size` bytes of one value.
std::string itemOf(std::size_t size, std::uint8_t value = 0x30)
{
    return encodeBase64(Bytes(size, value));
}

// When failure and material are both empty, decode returned nothing without raising an error,
// which is an accepted outcome.
struct Outcome {
    std::optional<Kind> failure;
    std::optional<RevocationMaterial> material;
    int decodeCalls = 0;
};

Outcome run(const nlohmann::json& object, BlobDecoder decoder = decodeBase64)
{
    Outcome outcome;
    // Counts the call before passing it on, so a text that the decoder refuses is counted too.
    const BlobDecoder counting = [&](std::string_view text) {
        ++outcome.decodeCalls;
        return decoder(text);
    };
    try {
        outcome.material = decode(object, counting);
    } catch (const InvalidMaterial& error) {
        // Only InvalidMaterial is caught; another exception would leave run and fail the test.
        outcome.failure = error.kind();
    }
    return outcome;
}

} // namespace

TEST(ProxyRevocationDecoder, Table)
{
    const std::string twoMiB = itemOf(maxItemBytes);
    // 2,097,152 bytes make 699,051 groups of three, the last one short by a byte, and so 699,051 ×
    // 4 = 2,796,204 characters.
    ASSERT_EQ(twoMiB.size(), maxItemText);
    // One group of four characters longer than the longest text allowed.
    const std::string tooLongText(2796208, 'A');
    // 2,796,204 characters whose padding says 2,097,153 bytes: past the size rule, not the length.
    const std::string oneByteOver = std::string(maxItemText - 4, 'A') + "AAAA";
    nlohmann::json thirtyTwo = nlohmann::json::array();
    for (int i = 0; i < 32; ++i)
        thirtyTwo.push_back("MAA=");
    nlohmann::json thirtyThree = thirtyTwo;
    thirtyThree.push_back("MAA=");

    struct Row {
        const char* name;
        nlohmann::json object;
        std::optional<Kind> failure;
        bool material;
        int decodeCalls;
    };
    // Zero calls mean that the text alone was enough to refuse. "MA A" has four characters and
    // reaches the decoder, while the text with a line break has nine and fails on its length. Four
    // items of 2 MiB fill the total exactly, counted over all three members, so the single byte of
    // "AA==" tips it over. In the last row the size failure in crl wins over the bad certificate,
    // so sizes are checked across all members before decoding starts.
    const std::vector<Row> rows{
        {"nothing", nlohmann::json::object(), std::nullopt, false, 0},
        {"OCSP without certificate", {{"ocsp", {"MAA="}}}, std::nullopt, false, 1},
        {"32 items", {{"certs", thirtyTwo}}, std::nullopt, true, 32},
        {"33 items", {{"certs", thirtyThree}}, Kind::oversized, false, 0},
        {"an item of exactly 2 MiB", {{"certs", {twoMiB}}}, std::nullopt, true, 1},
        {"a text of 2,796,208 characters", {{"certs", {tooLongText}}}, Kind::oversized, false, 0},
        {"four 2 MiB items over three members",
         {{"certs", {twoMiB, twoMiB}}, {"ocsp", {twoMiB}}, {"crl", {twoMiB}}},
         std::nullopt,
         true,
         4},
        {"and one byte more",
         {{"certs", {twoMiB, twoMiB}}, {"ocsp", {twoMiB}}, {"crl", {twoMiB, "AA=="}}},
         Kind::oversized,
         false,
         0},
        {"size rule past the length rule", {{"certs", {oneByteOver}}}, Kind::oversized, false, 0},
        {"a space", {{"certs", {"MA A"}}}, Kind::malformed, false, 1},
        {"a line break", {{"certs", {"MAA=\nMAA="}}}, Kind::malformed, false, 0},
        {"length not a multiple of 4", {{"certs", {"MAA"}}}, Kind::malformed, false, 0},
        {"empty text", {{"certs", {""}}}, Kind::malformed, false, 0},
        {"a text in place of an array", {{"certs", "MAA="}}, Kind::malformed, false, 0},
        {"an element that is not text", {{"certs", {5}}}, Kind::malformed, false, 0},
        {"oversized crl before an undecodable certificate",
         {{"certs", {"!!!!"}}, {"crl", {tooLongText}}},
         Kind::oversized,
         false,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = run(row.object);
        EXPECT_EQ(outcome.failure, row.failure);
        EXPECT_EQ(outcome.material.has_value(), row.material);
        EXPECT_EQ(outcome.decodeCalls, row.decodeCalls);
    }

    // Distinct bytes in each list show that no member ends up in another's place and that the
    // order within certs is kept.
    const auto material =
        decode({{"certs", {"MAA=", "MQ=="}}, {"ocsp", {"Mg=="}}, {"crl", {"Mw=="}}});
    ASSERT_TRUE(material);
    EXPECT_EQ(material->certs, (std::vector<Bytes>{{0x30, 0x00}, {0x31}}));
    EXPECT_EQ(material->ocsp, (std::vector<Bytes>{{0x32}}));
    EXPECT_EQ(material->crl, (std::vector<Bytes>{{0x33}}));

    // A lenient decoder that reads "QR==" (padding bits set) as "QQ==" still fails: the decoded
    // item must encode back to the very same text.
    const BlobDecoder lenient = [](std::string_view) { return std::optional<Bytes>(Bytes{0x41}); };
    EXPECT_EQ(run({{"certs", {"QR=="}}}, lenient).failure, Kind::malformed);
    // An empty result does not encode back to "MAA=" either, so it is refused as malformed.
    const BlobDecoder empty = [](std::string_view) { return std::optional<Bytes>(Bytes{}); };
    EXPECT_EQ(run({{"certs", {"MAA="}}}, empty).failure, Kind::malformed);
}
