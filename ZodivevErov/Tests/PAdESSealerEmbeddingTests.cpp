/*
 * Checks how a signature gets into an assembled PDF: the tests build a small file with
 * placeholders, let fillByteRangeAndSign change it in place with some source, then read the ranges
 * and hex digits back out of the changed bytes. The fixture pins the clock and collects the
 * diagnostic lines, so tests can also compare what was logged, or that nothing was. Tests without
 * the fixture cover damaged buffers, the hex and search helpers, and the capacities the
 * constructor rejects.
 */
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningDiagnostics.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/TestCMSSources.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/Thrown.hpp"

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

// The first number is already 0; the other three have room for ten characters each, so filling
// them in does not change the file's length.
const std::string byteRangePlaceholder = "[0 ########## ########## ##########]";

// A signature dictionary in the middle of a file, as the update assembly leaves it: a head
// before it and a cross-reference tail after it.
struct Assembled {
    Bytes file;
    // Offset of the signature object, handed to the sealer along with the file.
    std::int64_t signatureAt = 0;
};

Assembled assembled(std::int64_t capacity, const std::string& contents = "")
{
    const std::string head = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    // Two hex digits stand for one byte: a capacity of 8 gives 16 zeros between the brackets.
    // Non-empty contents are used verbatim, and capacity then has no effect.
    const std::string placeholder =
        contents.empty() ? "<" + std::string(static_cast<std::size_t>(2 * capacity), '0') + ">"
                         : contents;
    const std::string signature = "2 0 obj\n<< /Type /Sig /ByteRange " + byteRangePlaceholder +
                                  " /Contents " + placeholder + " /M (D:20240301120000Z) >>\n" +
                                  "endobj\nxref\n0 3\ntrailer\n<< /Size 3 >>\n%%EOF\n";
    const std::string all = head + signature;
    // The signature object starts right after the head, so the head's length is its offset.
    return {Bytes(all.begin(), all.end()), static_cast<std::int64_t>(head.size())};
}

std::string text(ByteView bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The bytes a filled /ByteRange names, joined.
Bytes coveredBytes(const Bytes& file)
{
    const std::string all = text(file);
    // 12 is the length of "/ByteRange [", which puts at on the first number.
    const auto at = all.find("/ByteRange [") + 12;
    long long a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(std::sscanf(all.c_str() + at, "%lld %lld %lld %lld", &a, &b, &c, &d), 4);
    Bytes covered(file.begin() + a, file.begin() + a + b);
    // The numbers are two pairs of offset and length. With [0 100 120 50], bytes 0 to 99 and 120
    // to 169 are joined and the 20 between them, the place of the signature, are left out.
    covered.insert(covered.end(), file.begin() + c, file.begin() + c + d);
    // The second range has to reach the end of the file, or trailing bytes would be unsigned.
    EXPECT_EQ(static_cast<std::size_t>(c + d), file.size());
    return covered;
}

// The hex digits between the brackets of /Contents.
std::string contentsHex(const Bytes& file)
{
    const std::string all = text(file);
    // 11 is the length of "/Contents <". The closing bracket is searched from there, so earlier
    // ones in the file do not count.
    const auto lt = all.find("/Contents <") + 11;
    return all.substr(lt, all.find('>', lt) - lt);
}

// Routes the diagnostics into lines_ for the length of one test. The sink is set through a static
// function, so it must be put in place and taken away around each test.
class EmbeddingTest : public testing::Test {
protected:
    void SetUp() override
    {
        SigningDiagnostics::setSink(
            std::make_shared<const SigningDiagnostics::Sink>([this](std::string_view line) {
                // The sink, clearLines and lines all take lock_ before they touch lines_.
                const std::lock_guard guard(lock_);
                lines_.emplace_back(line);
            }));
    }
    // The sink captures this, so it has to be gone before the fixture is destroyed.
    void TearDown() override { SigningDiagnostics::setSink(nullptr); }

    void clearLines()
    {
        const std::lock_guard guard(lock_);
        lines_.clear();
    }

    std::vector<std::string> lines()
    {
        const std::lock_guard guard(lock_);
        // Returns a copy made under the lock, so callers compare a snapshot.
        return lines_;
    }

    // A member, so the override exists from before SetUp until after TearDown. It is the same
    // instant that the tests pass to makeOpenSSLSignedData.
    const SigningClock::Override clock_{utc(2024, 3, 1, 12)};

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

std::int64_t openSSLSignatureSize()
{
    // Made once and then reused. The three bytes signed here are not the document, so the
    // exact-fit tests rely on the size of this RSA-signed CMS not depending on the content.
    static const auto size = static_cast<std::int64_t>(
        makeOpenSSLSignedData(cmsTestIdentities().rsa, Bytes{1, 2, 3}, utc(2024, 3, 1, 12), false)
            .size());
    return size;
}

// A result source that also offers material on the side, which must not be read: the result
// carries its own.
class ResultWithSideMaterialSource final : public RecordingSource,
                                           public SignatureResultSource,
                                           public RevocationProviding {
public:
    ResultWithSideMaterialSource(std::function<DetachedSignature(ByteView)> make,
                                 RevocationMaterial side)
        : make_(std::move(make)), side_(std::move(side))
    {
    }
    DetachedSignature detachedSignature(ByteView signedBytes) override
    {
        // Recorded before make_ runs, so the call is noted even if make_ throws.
        record(signedBytes);
        return make_(signedBytes);
    }
    [[nodiscard]] std::optional<RevocationMaterial> revocationMaterial() const override
    {
        return side_;
    }

private:
    std::function<DetachedSignature(ByteView)> make_;
    RevocationMaterial side_;
};

} // namespace

// At exactly the capacity no zero padding is left, so /Contents must equal the hex of the whole
// CMS.
TEST_F(EmbeddingTest, CMSOfExactlyTheCapacityFillsTheStringAndCoversTheRanges)
{
    const std::int64_t capacity = openSSLSignatureSize();
    auto [file, at] = assembled(capacity);
    // Copied first, because the call below overwrites file.
    const Bytes before = file;
    OpenSSLCMSSource source;
    const DetachedSignature signature =
        PAdESSealer(capacity, SealKind::signature).fillByteRangeAndSign(file, at, source);

    EXPECT_EQ(file.size(), before.size());
    EXPECT_EQ(contentsHex(file), text(PAdESSealer::hexEncode(signature.cms)));
    EXPECT_EQ(contentsHex(file).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(signature.isTestPayload);
    EXPECT_FALSE(signature.revocationMaterial);
    const Bytes covered = coveredBytes(file);
    // Verified against the bytes the written /ByteRange names, so a wrong range fails here even if
    // the source was given the right content.
    EXPECT_EQ(SignedCMS::covers(signature.cms, covered, "adbe.pkcs7.detached", {}), true);
    // Outside /ByteRange and /Contents nothing moved.
    const std::string all = text(file);
    const std::string original = text(before);
    // This offset serves for both texts, since filling moves nothing. The search for > starts here
    // because the catalog before it already contains some.
    const auto contentsAt = all.find("/Contents <");
    EXPECT_EQ(all.substr(0, all.find("/ByteRange [")),
              original.substr(0, original.find("/ByteRange [")));
    EXPECT_EQ(all.substr(all.find('>', contentsAt)),
              original.substr(original.find('>', contentsAt)));
    EXPECT_EQ(lines(), std::vector<std::string>{"seal: CMS digest SHA-256, signing-certificate-v2 "
                                                "no, SubFilter adbe.pkcs7.detached"});
}

// The capacity is one below the CMS size, so the message must name capacity + 1 as the actual
// size. The same limit holds for a test payload.
TEST_F(EmbeddingTest, CMSOneByteOverTheCapacityFailsAlsoAsTestPayload)
{
    const std::int64_t capacity = openSSLSignatureSize() - 1;
    const std::string expected = "CMS (" + std::to_string(capacity + 1) +
                                 " bytes) exceeds /Contents capacity (" + std::to_string(capacity) +
                                 " bytes)";
    auto [file, at] = assembled(capacity);
    OpenSSLCMSSource signer;
    // The init-captures give the lambda its own names for the structured bindings, which C++17
    // does not let it capture directly.
    EXPECT_EQ(
        thrownMessage([&, &file = file, at = at] {
            (void)PAdESSealer(capacity, SealKind::signature).fillByteRangeAndSign(file, at, signer);
        }),
        expected);

    auto [again, at2] = assembled(capacity);
    // Filler bytes that are no CMS: the size is checked even where the content is not.
    FakeTestPayloadSource payload(Bytes(static_cast<std::size_t>(capacity + 1), 0xAB));
    EXPECT_EQ(thrownMessage([&, &again = again, at2 = at2] {
                  (void)PAdESSealer(capacity, SealKind::signature)
                      .fillByteRangeAndSign(again, at2, payload);
              }),
              expected);
}

// Four bytes become eight digits, and the other eight of the 16-digit placeholder stay zero.
TEST_F(EmbeddingTest, TestPayloadIsEmbeddedUncheckedFlaggedAndLogged)
{
    auto [file, at] = assembled(8);
    FakeTestPayloadSource source(Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    const DetachedSignature signature =
        PAdESSealer(8, SealKind::signature).fillByteRangeAndSign(file, at, source);
    EXPECT_TRUE(signature.isTestPayload);
    EXPECT_EQ(contentsHex(file), "deadbeef00000000");
    // The ranges themselves lie in the covered bytes, so this only holds if /ByteRange is filled
    // in before the source is asked.
    EXPECT_EQ(source.lastContent, coveredBytes(file));
    EXPECT_EQ(lines(), std::vector<std::string>{"seal: test payload embedded unchecked"});
}

// The CMS is built over the word "other", and 4096 bytes leave it ample room, so the refusal comes
// from the content and not from the size.
TEST_F(EmbeddingTest, CMSOverOtherContentIsRefusedAndNothingLogged)
{
    auto [file, at] = assembled(4096);
    FixedCMSSource source(makeSignedData(detachedSignature(Bytes{'o', 't', 'h', 'e', 'r'})));
    EXPECT_EQ(
        thrownMessage([&, &file = file, at = at] {
            (void)PAdESSealer(4096, SealKind::signature).fillByteRangeAndSign(file, at, source);
        }),
        "signature does not match this document, nothing embedded: the returned CMS signs "
        "different content");
    EXPECT_TRUE(lines().empty());
}

// The source's own exception type has to reach the caller, not a SigningError wrapped around it.
TEST_F(EmbeddingTest, SourceFailurePassesOnUnchanged)
{
    auto [file, at] = assembled(64);
    ThrowingSource source;
    EXPECT_THROW((void)PAdESSealer(64, SealKind::signature).fillByteRangeAndSign(file, at, source),
                 std::runtime_error);
}

// Which ability decides each field of the result, and what the log says.
TEST_F(EmbeddingTest, CapabilitiesAreProbedInOrder)
{
    // Signs whatever content it is given, so the CMS matches the file and passes the sealer's
    // check.
    const auto sign = [](ByteView content) {
        return makeOpenSSLSignedData(cmsTestIdentities().rsa, content, utc(2024, 3, 1, 12), false);
    };
    const RevocationMaterial material{{Bytes{1}}, {Bytes{2}}, {Bytes{3}}};
    const std::string signedLine =
        "seal: CMS digest SHA-256, signing-certificate-v2 no, SubFilter adbe.pkcs7.detached";
    const std::string uncheckedLine = "seal: test payload embedded unchecked";

    // The whole result wins; its own test flag is read, the source's report is not.
    FakeResultSource resultReal([&](ByteView content) {
        return DetachedSignature{sign(content), material, false};
    });
    FakeResultSource resultPayload([&](ByteView) {
        return DetachedSignature{Bytes{0x30, 0x00}, std::nullopt, true};
    });
    // Contradicts the flag in the result on purpose; the row expects true, so the result's flag
    // has to win.
    resultPayload.reportsTestPayload = false;
    FakeRevocationSource revocation(sign, material);
    ResultWithSideMaterialSource resultWithSide(
        [&](ByteView content) {
            return DetachedSignature{sign(content), std::nullopt, false};
        },
        material);
    FakeTestPayloadSource testPayload(Bytes{0x30, 0x00});

    struct Row {
        const char* name;
        // Not owned: the sources are locals declared above and outlive the rows.
        CMSSource* source;
        std::optional<RevocationMaterial> material;
        bool testPayload;
        std::string line;
    };
    const std::vector<Row> rows{
        {"result with material", &resultReal, material, false, signedLine},
        {"result reporting a test payload", &resultPayload, std::nullopt, true, uncheckedLine},
        {"result beside material on the side", &resultWithSide, std::nullopt, false, signedLine},
        {"revocation on the side", &revocation, material, false, signedLine},
        {"test payload", &testPayload, std::nullopt, true, uncheckedLine},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, lines from earlier rows would pile up and the one-line comparison would
        // fail from the second row on.
        clearLines();
        auto [file, at] = assembled(4096);
        const DetachedSignature signature =
            PAdESSealer(4096, SealKind::signature).fillByteRangeAndSign(file, at, *row.source);
        EXPECT_EQ(signature.revocationMaterial, row.material);
        EXPECT_EQ(signature.isTestPayload, row.testPayload);
        EXPECT_EQ(lines(), std::vector<std::string>{row.line});
    }
    // Each of these two sources appears in one row, so a count of 1 shows that a seal asks its
    // source for a signature just once.
    EXPECT_EQ(resultReal.calls, 1);
    EXPECT_EQ(revocation.calls, 1);
}

// The logged SubFilter follows the source's type, not the CMS: the marked source gets
// ETSI.CAdES.detached although its CMS lacks the attribute. That gives a warning after the usual
// line, not a refusal.
TEST_F(EmbeddingTest, CAdESSourceLinesAndItsWarning)
{
    // Marked as CAdES but signing without signing-certificate-v2.
    struct MarkedPlain final : OpenSSLCMSSource, CAdESSignatureSource {};
    OpenSSLCAdESCMSSource cades;
    MarkedPlain marked;
    auto [file, at] = assembled(4096);
    (void)PAdESSealer(4096, SealKind::signature).fillByteRangeAndSign(file, at, cades);
    auto [again, at2] = assembled(4096);
    (void)PAdESSealer(4096, SealKind::signature).fillByteRangeAndSign(again, at2, marked);
    // The log is not cleared between the two seals: the first leaves one line, the second two.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "seal: CMS digest SHA-256, signing-certificate-v2 yes, SubFilter "
                  "ETSI.CAdES.detached",
                  "seal: CMS digest SHA-256, signing-certificate-v2 no, SubFilter "
                  "ETSI.CAdES.detached",
                  "seal: warning, CAdES source returned a CMS without signing-certificate-v2"}));
}

// For a time stamp the log names the imprint's digest in place of the three signature details.
TEST_F(EmbeddingTest, DocumentTimeStampLogsItsImprint)
{
    auto [file, at] = assembled(8192);
    TimeStampSource source;
    const DetachedSignature token =
        PAdESSealer(8192, SealKind::documentTimestamp).fillByteRangeAndSign(file, at, source);
    EXPECT_EQ(source.lastContent, coveredBytes(file));
    EXPECT_EQ(lines(), std::vector<std::string>{"seal: time stamp imprint SHA-256"});
    // A signature where a time stamp is expected, and the reverse, are refused.
    auto [again, at2] = assembled(8192);
    // The same source is used again; only the SealKind differs, so the kind alone causes the
    // refusal.
    EXPECT_EQ(
        thrownMessage([&, &again = again, at2 = at2] {
            (void)PAdESSealer(8192, SealKind::signature).fillByteRangeAndSign(again, at2, source);
        }),
        "signature does not match this document, nothing embedded: a time stamp came back "
        "where a signature was expected");
    EXPECT_FALSE(token.cms.empty());
}

// Each buffer breaks one thing the sealer looks for, and the message must say which. No log is
// compared, so the fixture is not needed.
TEST(Embedding, DamagedBuffersFailWithInternalMessages)
{
    struct Row {
        std::string file;
        std::string message;
    };
    // An intact range for the rows that damage /Contents, so that /ByteRange cannot be what fails
    // there.
    const std::string range = "/ByteRange " + byteRangePlaceholder + " ";
    const std::vector<Row> rows{
        {"<< " + range + "/Contents>>", "internal: /Contents token not found in assembled PDF"},
        {"<< " + range + "/Contents (00) >>", "internal: /Contents value is not a hex string"},
        {"<< " + range + "/Contents    ", "internal: /Contents value is not a hex string"},
        {"<< " + range + "/Contents <0000", "internal: unterminated /Contents hex string"},
        {"<< /ByteRange [1 ] /Contents <0000> >>", "internal: /ByteRange placeholder not found"},
        {"<< /Contents <0000> /ByteRange [0 ###", "internal: /ByteRange placeholder not found"},
        {"<< " + range + "/Contents <00> >>", "internal: hex (4) longer than placeholder (2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        Bytes file(row.file.begin(), row.file.end());
        // Two bytes fit the capacity of 2 and make four digits. In the last row the file has room
        // for only two, so the placeholder's real length is checked apart from the capacity.
        FakeTestPayloadSource source(Bytes{0x30, 0x00});
        EXPECT_EQ(
            thrownMessage([&] {
                (void)PAdESSealer(2, SealKind::signature).fillByteRangeAndSign(file, 0, source);
            }),
            row.message);
    }
}

// Digits are lower case and small bytes keep their leading zero: 0x0F becomes "0f".
TEST(Embedding, HexEncodeAndFirstRange)
{
    EXPECT_EQ(text(PAdESSealer::hexEncode(Bytes{0x00, 0x0F, 0xA0, 0xFF})), "000fa0ff");
    EXPECT_TRUE(PAdESSealer::hexEncode({}).empty());

    // "abc" occurs at 0 and 3, so a search from 1 finds 3, while from 4 only two bytes remain and
    // nothing matches.
    const std::string haystack = "abcabc";
    const Bytes data(haystack.begin(), haystack.end());
    struct Row {
        std::string pattern;
        ByteView bytes;
        std::int64_t from;
        std::optional<std::int64_t> expected;
    };
    // A negative start counts as 0, and an empty pattern matches nowhere. In the last row the
    // start plus the pattern's length would exceed the 64-bit range, and the answer is still none.
    const std::vector<Row> rows{
        {"abc", data, 0, 0},      {"abc", data, 1, 3},
        {"abc", data, -5, 0},     {"abc", data, 4, {}},
        {"", data, 0, {}},        {"abc", {}, 0, {}},
        {"abcabcd", data, 0, {}}, {"c", data, 5, 5},
        {"c", data, 6, {}},       {"abc", data, std::numeric_limits<std::int64_t>::max(), {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(PAdESSealer::firstRange(row.pattern, row.bytes, row.from), row.expected)
            << row.pattern << " from " << row.from;
    }
}

// EXPECT_DEATH runs the constructor in a child process and looks for the text in its error output.
// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(EmbeddingDeathTest, CapacityBelowOneOrOverflowingStopsTheProgram)
{
    EXPECT_DEATH(PAdESSealer(0, SealKind::signature), "contentsByteCapacity");
    EXPECT_DEATH(PAdESSealer(-1, SealKind::documentTimestamp), "contentsByteCapacity");
    // Half the maximum is 2^62 - 1. Its digits alone, 2^63 - 2, would still fit in 64 bits; adding
    // the two brackets does not.
    EXPECT_DEATH(PAdESSealer(std::numeric_limits<std::int64_t>::max() / 2, SealKind::signature),
                 "contentsByteCapacity");
}
