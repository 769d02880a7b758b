/*
 * Checks how the inspector reads a signature's byte range and how it judges the bytes that range
 * covers. Most tests append a signature with one deviation to an unsigned PDF, inspect the file
 * through a helper that insists on exactly one result, and compare integrity, signed end and some
 * details. The deviations concern the form of the range, bytes altered or added after signing, the
 * signed message and the certificates on offer. Range parsing is also tested alone, together with
 * the latest-revision object it needs to follow a reference to an array.
 */
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Support/References.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using SignatureInspector::Integrity;
using SignatureInspector::detail::ByteRange;
using SignatureInspector::detail::LatestRevision;

namespace {

// The one signature the file must hold.
SignatureInspector::SignatureInfo onlySignature(const Bytes& file)
{
    auto found = SignatureInspector::inspect(ByteView(file));
    // The helper returns a value, so it cannot use the fatal ASSERT macros, which need a void
    // function. Throwing ends the test before front() is called on an empty list.
    if (found.size() != 1) throw std::logic_error(std::to_string(found.size()) + " signatures");
    return std::move(found.front());
}

// A detached CMS over the covered bytes, changed by `change` before it is signed.
std::function<Bytes(const Bytes&)> signedDataWith(std::function<void(SignedDataSpec&)> change)
{
    // The change is captured by value because the returned function runs later, once the covered
    // bytes are known. It is applied before signing, so the message is signed with the deviation
    // in it.
    return [change](const Bytes& covered) {
        SignedDataSpec spec = detachedSignature(covered);
        change(spec);
        return makeSignedData(spec);
    };
}

} // namespace

TEST(ParseByteRange, ReadsExactlyFourNonNegativeIntegers)
{
    // Object 12 holds the array that the "12 0 R" case points to. Object 13 is not defined, so a
    // reference to it must give nothing.
    const auto file =
        std::make_shared<const Bytes>(TestPDF()
                                          .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                                          .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                                          .object(12, "[0 100 200 300]")
                                          .trailer("/Root 1 0 R")
                                          .build()
                                          .bytes);
    // The numbers are pairs of offset and length: 100 bytes from 0 and 300 bytes from 200. Bytes
    // 100 to 199 lie between the ranges.
    const ByteRange standard{{{0, 100}, {200, 300}}};
    struct Case {
        const char* dictionary;
        std::optional<ByteRange> expected;
    };
    // The numbers are counted after the unusable tokens are dropped: "0 100 x 200 1.5
    // 99999999999999999999 300" leaves four and is accepted. Three or five numbers, a negative one
    // or a missing bracket give no range. The largest signed 64-bit value passes although the file
    // is tiny, so the parser does not compare ranges with the file size.
    const Case cases[] = {
        {"<< /ByteRange [0 100 200 300] >>", standard},
        {"<< /ByteRange[0 100 200 300] >>", standard},
        {"<< /ByteRange [ 0  100 200 300 ] >>", standard},
        {"<< /ByteRange\r\n[0\r\n100\r\n200\r\n300\r\n] >>", standard},
        {"<< /ByteRange\t[0\t100 200 300] >>", standard},
        {"<< /ByteRange [+0 +100 200 300] >>", standard},
        // words, fractions and numbers beyond 64 bits are passed over
        {"<< /ByteRange [0 100 x 200 1.5 99999999999999999999 300] >>", standard},
        {"<< /ByteRange [0 9223372036854775807 200 300] >>",
         ByteRange{{{0, 9223372036854775807}, {200, 300}}}},
        // the first occurrence anywhere decides, inside a string or a longer name too
        {"<< /ByteRangeX [0 100 200 300] /ByteRange [0 100 200 300] >>", std::nullopt},
        {"<< /Reason (/ByteRange [1 2 3 4]) /ByteRange [0 100 200 300] >>",
         ByteRange{{{1, 2}, {3, 4}}}},
        {"<< /ByteRange 12 0 R >>", standard},
        {"<< /ByteRange [0 100 200] >>", std::nullopt},
        {"<< /ByteRange [0 -1 200 300] >>", std::nullopt},
        {"<< /ByteRange [0 100 200 300 400] >>", std::nullopt},
        {"<< /ByteRange [0 100 200 300 >>", std::nullopt},
        {"<< /Contents <00> >>", std::nullopt},
        // a form feed separates neither the key from the array nor two numbers
        {"<< /ByteRange\f[0 100 200 300] >>", std::nullopt},
        {"<< /ByteRange [0\f100 200 300] >>", std::nullopt},
        {"<< /ByteRange 13 0 R >>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dictionary);
        // A new object for each case keeps the cases independent of what an earlier lookup may
        // have loaded.
        LatestRevision latest(file);
        EXPECT_EQ(SignatureInspector::detail::parseByteRange(c.dictionary, latest), c.expected);
    }
    // An indirect array needs the newest revision's reader.
    LatestRevision unreadable(
        std::make_shared<const Bytes>(TestPDF::bytesOf("12 0 obj [0 1 2 3]")));
    // The text of object 12 is in these bytes, but they form no readable PDF. The parser must
    // return nothing rather than find the object by searching the text.
    EXPECT_EQ(SignatureInspector::detail::parseByteRange("/ByteRange 12 0 R", unreadable),
              std::nullopt);
}

TEST(InspectIntegrity, ByteRangeCoverageAndLaterChanges)
{
    const Bytes plain = appendSignature(unsignedPDF(), {.reason = "Because"}).bytes;
    // This is the signed end expected from the cases that add bytes later, where the file itself
    // is longer.
    const auto size = static_cast<std::int64_t>(plain.size());
    const auto signedWith = [](ByteRangeForm form) {
        return appendSignature(unsignedPDF(), {.byteRange = std::move(form)}).bytes;
    };
    const auto signedBy = [](std::function<void(SignedDataSpec&)> change) {
        return appendSignature(unsignedPDF(), {.value = signedDataWith(std::move(change))}).bytes;
    };
    // Signs with a key that does not belong to the signer's certificate. The message digest stays
    // right, so only the check of the signature itself can notice.
    const auto otherKey = [](SignedDataSpec& spec) { spec.signer.key = {KeyKind::rsa2048, 1}; };
    // CR, LF and two spaces put four bytes behind the signed end. Integrity stays valid, but the
    // signed end keeps its old value and the full-file flag must be false.
    Bytes trailingBlanks = plain;
    for (const char c : std::string("\r\n  "))
        trailingBlanks.push_back(static_cast<std::uint8_t>(c));
    // A further revision that writes object 4 with new page text. The signed bytes are untouched,
    // which is why the result is changedLater and not invalid.
    const Bytes changedLater =
        TestPDF::appendingTo(std::make_shared<const Bytes>(plain))
            .stream(4, "", TestPDF::bytesOf("BT /F1 24 Tf 72 700 Td (Changed) Tj ET"))
            .build()
            .bytes;
    struct Case {
        std::string name;
        Bytes file;
        Integrity expected;
        // When empty, the expected end is the file's own size, except for notChecked cases, which
        // must report no end at all.
        std::optional<std::int64_t> signedEnd;
    };
    // Replacing "world" with "World" keeps the length, so the ranges still fit and only the digest
    // fails. Ranges that take in the delimiters of /Contents are accepted, while a range that
    // starts at 1 leaves the first byte unsigned and is not evaluated.
    const Case cases[] = {
        {"plain", plain, Integrity::valid, size},
        {"a covered byte changed", TestPDF::replacingLast(plain, "signed world", "signed World"),
         Integrity::invalid, size},
        {"CR LF and spaces appended", trailingBlanks, Integrity::valid, size},
        {"a disallowed update", changedLater, Integrity::changedLater, size},
        {"ranges from just after '<' and from '>'", signedWith({.rangesTakeDelimiters = true}),
         Integrity::valid, std::nullopt},
        {"an indirect array in object 12", signedWith({.indirect = 12}), Integrity::valid,
         std::nullopt},
        {"a range not from 0", signedWith({.firstOffset = 1}), Integrity::notChecked, std::nullopt},
        {"a range past the end",
         signedWith({.numbers =
                         [](const std::array<std::int64_t, 4>& v) {
                             // Only the last length grows by one. For example, [0 100 200 300] in
                             // a file of 500 bytes would become [0 100 200 301] and end at 501.
                             return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
                                    std::to_string(v[2]) + " " + std::to_string(v[3] + 1);
                         }}),
         Integrity::notChecked, std::nullopt},
        // One byte between ">" and the second range is signed by nobody.
        {"second range from one byte after '>'",
         signedWith({.numbers =
                         [](const std::array<std::int64_t, 4>& v) {
                             // The start moves up by one and the length shrinks by one, so the end
                             // stays the same: 200 + 300 and 201 + 299 are both 500. The case
                             // therefore depends on the uncovered byte alone.
                             return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " +
                                    std::to_string(v[2] + 1) + " " + std::to_string(v[3] - 1);
                         }}),
         Integrity::notChecked, std::nullopt},
        {"message digest of other bytes",
         signedBy([](SignedDataSpec& spec) { spec.messageDigestOverride = Bytes(32, 0x5A); }),
         Integrity::invalid, std::nullopt},
        // The digest matches, but the certificate the signer names does not verify the
        // signature: forged.
        {"right digest, signature by another key", signedBy(otherKey), Integrity::invalid,
         std::nullopt},
        // Without the named certificate nobody can tell; the bytes are still covered.
        {"right digest, signer certificate missing", signedBy([&](SignedDataSpec& spec) {
             // The wrong key is the same as in the case above, so the missing certificate alone
             // turns the result from invalid to valid. Valid then speaks for the digest, not for
             // the signer.
             otherKey(spec);
             spec.includeSignerCertificate = false;
         }),
         Integrity::valid, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = onlySignature(c.file);
        const auto fileSize = static_cast<std::int64_t>(c.file.size());
        EXPECT_EQ(info.integrity(), c.expected);
        if (c.expected == Integrity::notChecked) {
            EXPECT_EQ(info.signedEndOffset(), std::nullopt);
        } else {
            EXPECT_EQ(info.signedEndOffset(), c.signedEnd.value_or(fileSize));
        }
        // An empty optional never equals a number, so this line also expects the flag to be false
        // for ranges that were not evaluated.
        EXPECT_EQ(info.technicalDetails().byteRangeCoversFullFile,
                  info.signedEndOffset() == fileSize);
    }
    EXPECT_EQ(onlySignature(plain).technicalDetails().reason, "Because");
}

TEST(InspectIntegrity, RawX509SignatureBindsTheFirstCertificateThatVerifies)
{
    const auto& identities = cmsTestIdentities();
    // The value is a bare RSA signature in a DER octet string. Unlike a CMS message it does not
    // name its signer, so the certificates on offer have to be tried.
    const auto byOtherKey = [](const Bytes& covered) {
        return ASN1::DER::octetString(
            sign({KeyKind::rsa2048, 1}, SignatureScheme::pkcs1v15, "SHA1", covered));
    };
    struct Case {
        std::string name;
        std::vector<Bytes> certificates;
        std::function<Bytes(const Bytes&)> value;
        Integrity expected;
    };
    // A null value function leaves signing to the helper. An unsuitable certificate in front must
    // be passed over, not end the search. A certificate that fails to verify gives invalid,
    // whereas with no certificate there is nothing to test against and the result is notChecked.
    const Case cases[] = {
        {"right certificate after one without an RSA key",
         {identities.ecP256.der, identities.rsa.der},
         nullptr,
         Integrity::valid},
        {"wrong certificate", {identities.rsa.der}, byOtherKey, Integrity::invalid},
        {"no certificate", {}, nullptr, Integrity::notChecked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = appendSignature(unsignedPDF(), {.kind = SignatureKind::rawX509,
                                                           .value = c.value,
                                                           .certificates = c.certificates})
                               .bytes;
        const auto info = onlySignature(file);
        EXPECT_EQ(info.integrity(), c.expected);
        // The range is complete in all three cases, so the end is reported even for notChecked. In
        // the test above, notChecked came from the range itself and no end was given.
        EXPECT_EQ(info.signedEndOffset(), static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(info.technicalDetails().signerBound, c.expected == Integrity::valid);
        if (c.expected == Integrity::valid) {
            // This name belongs to the second certificate of the list, which shows that the EC one
            // before it was not bound.
            EXPECT_EQ(info.signerName(), "RSA Signer");
            EXPECT_EQ(info.technicalDetails().digestAlgorithmName, "SHA-1");
        }
    }
}

TEST(InspectIntegrity, UsageRightsSignatureNamedInPermsIsLeftOut)
{
    const Bytes rights = appendSignature(unsignedPDF(), {.usageRights = true}).bytes;
    // The file now holds two signatures, and the helper would throw if both were listed. The
    // reason shows that the one left is the ordinary signature, added second.
    const auto info = onlySignature(appendSignature(rights, {.reason = "Because"}).bytes);
    EXPECT_EQ(info.technicalDetails().reason, "Because");
    EXPECT_EQ(info.integrity(), Integrity::valid);
}

// Over a file encrypted with an empty user password, the signature dictionary's /M and /Reason
// are stored encrypted for its object, /Contents in clear.
TEST(InspectIntegrity, EncryptedFileDecryptsTheDictionaryTexts)
{
    // The two option sets make qpdf encrypt with a 128-bit key without AES and with a 256-bit key,
    // so both ways of decrypting the texts are exercised.
    for (const std::string options : {"--allow-weak-crypto --encrypt \"\" owner 128 --use-aes=n --",
                                      "--encrypt \"\" owner 256 --"}) {
        SCOPED_TRACE(options);
        const auto encrypted = rewrittenByQpdf(unsignedPDF(), options);
        if (!encrypted) ZE_REFERENCE_MISSING("qpdf not installed or failing");
        const Bytes file = appendSignature(*encrypted, {.reason = "Weil so"}).bytes;
        // The reason must not appear in clear in the file. Without this check, reading it back
        // below would not prove that anything was decrypted.
        EXPECT_EQ(std::string(file.begin(), file.end()).find("(Weil"), std::string::npos);
        const auto info = onlySignature(file);
        EXPECT_EQ(info.integrity(), Integrity::valid);
        EXPECT_EQ(info.technicalDetails().reason, "Weil so");
        // No time is passed to the helper above, so this is the one it writes by itself, read back
        // from the encrypted /M.
        EXPECT_EQ(info.signingTime(), utc(2024, 3, 1, 12));
    }
}
