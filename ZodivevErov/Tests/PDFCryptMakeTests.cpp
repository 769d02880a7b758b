/*
 * Compares PDFCrypt::make with keys worked out a second time by the helpers here. They form a
 * chain: fileKeyFor gives the expected key, userEntryFor turns it into /U, dictionary writes that
 * into the text of an encryption dictionary, and makeWith hands the text to make through a
 * resolver. The /O, /P and document ID values enter both the hash and the text, so the two uses
 * must stay equal. Revision 6 stands outside the chain: its cases build /U with PDFCrypt::hash2B.
 */
#include "ZodivevErov/PDFCrypt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Crypto.hpp"
#include "Support/Hex.hpp"
#include "Support/Thrown.hpp"

// Set-up of the security handler on hand-written encryption dictionaries: the choices that
// qpdf cannot be asked to make (key lengths, where /EncryptMetadata stands, crypt filters) and
// the failures. The /U of each dictionary is made here for the key the case expects, so a
// handler that derives another key reports a password instead.
namespace {

using ZodivevErov::Bytes;
using ZodivevErov::ByteView;
using ZodivevErov::PDFCrypt;
using Algorithm = PDFCrypt::Algorithm;
using Platform::DigestAlgorithm;
using TestSupport::thrownMessage;
using TestSupport::toHex;

// Copies byte for byte, so a test text may hold values such as \xE9 that are not UTF-8.
Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

Bytes ownerEntry()
{
    return Bytes(32, 0x4F);
}
Bytes documentID()
{
    return bytes("0123456789abcdef");
}
// As an unsigned 32-bit number this is 0xFFFFFFD4. The dictionary prints it signed and the key
// hash takes the 32 bits, so both read this one constant.
constexpr std::int64_t permissions = -44;

// ISO 32000-1 Algorithm 2 for the empty user password.
Bytes fileKeyFor(std::int64_t revision, std::size_t length, bool fourFF)
{
    // The order of the updates is part of the algorithm: the padding that stands for an empty
    // password, /O, /P, the ID, then the optional four bytes. Swapping two of them gives another
    // key, and the /U made from it no longer fits.
    Platform::Hasher hasher(DigestAlgorithm::md5);
    hasher.update(PDFCrypt::pad);
    hasher.update(ownerEntry());
    const auto p = static_cast<std::uint32_t>(permissions);
    // /P goes in lowest byte first, whatever the machine's byte order: 0xFFFFFFD4 becomes D4 FF FF
    // FF.
    const Bytes pBytes = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                          static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
    hasher.update(pBytes);
    hasher.update(documentID());
    if (fourFF) hasher.update(Bytes(4, 0xFF));
    Bytes key = hasher.finish();
    // Revision 2 skips this loop. From revision 3 the digest is hashed 50 more times, each time
    // over its first length bytes only, so a 5-byte key drops 11 of the 16 bytes before each
    // round. The length must not exceed 16, the size of an MD5 digest.
    for (int i = 0; revision >= 3 && i < 50; ++i) {
        key = Platform::digest(DigestAlgorithm::md5, ByteView(key).first(length)).value();
    }
    // The digest has 16 bytes whatever the key length; a 40-bit key keeps the first 5.
    key.resize(length);
    return key;
}

// Algorithms 4 and 5: the /U that the key gives.
Bytes userEntryFor(const Bytes& key, std::int64_t revision)
{
    // Revision 2 encrypts the bare padding once, and the ID plays no part in this step.
    if (revision == 2) return Platform::rc4(key, PDFCrypt::pad);
    Bytes seed(PDFCrypt::pad.begin(), PDFCrypt::pad.end());
    const Bytes id = documentID();
    seed.insert(seed.end(), id.begin(), id.end());
    Bytes x = Platform::rc4(key, Platform::digest(DigestAlgorithm::md5, seed).value());
    // Together with the pass above this makes 20 encryptions. Each starts again from the original
    // key, not from the previous passKey: pass 3 uses the key with each byte XORed with 3.
    for (std::uint8_t i = 1; i <= 19; ++i) {
        Bytes passKey = key;
        for (auto& byte : passKey)
            byte ^= i;
        x = Platform::rc4(passKey, x);
    }
    // The computed part is 16 bytes long; zeros fill the entry up to the 32 bytes of a /U string.
    x.resize(32, 0);
    return x;
}

std::string trailerText()
{
    // Object 9 is the number the resolver should be asked for. Both /ID strings are equal, so this
    // trailer cannot show which of them enters the key.
    return "<< /Size 10 /Encrypt 9 0 R /ID [<" + toHex(documentID()) + "><" + toHex(documentID()) +
           ">] >>";
}

// An encryption dictionary of revision r whose /U fits the key.
std::string dictionary(std::int64_t v, std::int64_t r, const std::string& entries, const Bytes& key)
{
    // The r written as /R also selects how /U is made, so the two cannot disagree. The extra
    // entries come last and carry what a case varies, such as /Length or the crypt filters.
    return "<< /Filter /Standard /V " + std::to_string(v) + " /R " + std::to_string(r) + " /P " +
           std::to_string(permissions) + " /O <" + toHex(ownerEntry()) + "> /U <" +
           toHex(userEntryFor(key, r)) + "> " + entries + " >>";
}

std::optional<PDFCrypt> makeWith(const std::string& trailer, const std::string& dict)
{
    // Answers with the same dictionary for whatever object number is asked; FindsTheDictionary
    // checks the number itself.
    return PDFCrypt::make(bytes(trailer), [&](std::int64_t) { return bytes(dict); });
}

TEST(PDFCryptMake, KeyLengthsCiphersAndClearFlags)
{
    struct Case {
        std::string name;
        std::int64_t v;
        std::int64_t r;
        std::string entries;
        // Counted in bytes, while the top-level /Length in the entries counts bits: 128 there is
        // 16 here.
        std::size_t keyLength;
        bool fourFF;
        Algorithm algorithm;
        // Rows that leave out these last two fields expect both streams and strings to be
        // encrypted.
        bool streamsAreClear = false;
        bool stringsAreClear = false;
    };
    const std::string stdCF = "/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> ";
    // The key length stays between 40 and 128 bits: no /Length or 32 gives 5 bytes, 256 gives 16,
    // and 44, which is no whole number of bytes, gives 5. /EncryptMetadata false has no effect at
    // revision 3 but counts at revision 4, also after two spaces or a line break and inside the
    // filter. A missing /StmF or /StrF leaves that kind of data clear, as does /CFM /None; a
    // filter without /CFM still means RC4.
    const Case cases[] = {
        {"V 2 without /Length", 2, 3, "", 5, false, Algorithm::rc4},
        {"/Length 128", 2, 3, "/Length 128", 16, false, Algorithm::rc4},
        {"/Length 256 under V 2", 2, 3, "/Length 256", 16, false, Algorithm::rc4},
        {"/Length 32", 2, 3, "/Length 32", 5, false, Algorithm::rc4},
        {"/Length 56", 2, 3, "/Length 56", 7, false, Algorithm::rc4},
        {"/Length 44", 2, 3, "/Length 44", 5, false, Algorithm::rc4},
        {"revision 2", 1, 2, "", 5, false, Algorithm::rc4},
        {"R 3 ignores /EncryptMetadata", 2, 3, "/Length 128 /EncryptMetadata false", 16, false,
         Algorithm::rc4},
        {"R 4 takes /EncryptMetadata false", 4, 4,
         "/Length 128 /EncryptMetadata false /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF "
         "/StrF /StdCF",
         16, true, Algorithm::rc4},
        {"two spaces", 4, 4,
         "/Length 128 /EncryptMetadata  false /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF /StrF "
         "/StdCF",
         16, true, Algorithm::rc4},
        {"a line break", 4, 4,
         "/Length 128 /EncryptMetadata\r\nfalse /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF /StrF "
         "/StdCF",
         16, true, Algorithm::rc4},
        {"inside the crypt filter", 4, 4,
         "/Length 128 /CF << /StdCF << /CFM /V2 /EncryptMetadata false >> >> /StmF /StdCF /StrF "
         "/StdCF",
         16, true, Algorithm::rc4},
        {"/EncryptMetadata true", 4, 4,
         "/Length 128 /EncryptMetadata true /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF /StrF "
         "/StdCF",
         16, false, Algorithm::rc4},
        {"AESV2", 4, 4, stdCF + "/StmF /StdCF /StrF /StdCF", 16, false, Algorithm::aesCBC},
        {"AESV2 for strings only", 4, 4, stdCF + "/StmF /Identity /StrF /StdCF", 16, false,
         Algorithm::aesCBC, true, false},
        {"both filters absent", 4, 4, "/Length 128", 16, false, Algorithm::rc4, true, true},
        {"method None", 4, 4, "/CF << /StdCF << /CFM /None >> >> /StmF /StdCF /Length 128", 16,
         false, Algorithm::rc4, true, true},
        {"filter without /CFM, no /StrF", 4, 4, "/CF << /StdCF << >> >> /StmF /StdCF /Length 40", 5,
         false, Algorithm::rc4, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes key = fileKeyFor(c.r, c.keyLength, c.fourFF);
        const auto crypt = makeWith(trailerText(), dictionary(c.v, c.r, c.entries, key));
        // An empty optional means an unencrypted document. The lines below dereference the result,
        // so the test has to end here in that case.
        ASSERT_TRUE(crypt.has_value());
        EXPECT_EQ(crypt->fileKey, key);
        EXPECT_EQ(crypt->algorithm, c.algorithm);
        EXPECT_EQ(crypt->revision, c.r);
        EXPECT_EQ(crypt->streamsAreClear, c.streamsAreClear);
        EXPECT_EQ(crypt->stringsAreClear, c.stringsAreClear);
        // The key derivation and the clear metadata streams go by the same entry.
        EXPECT_EQ(crypt->metadataIsClear, c.fourFF);
    }
}

TEST(PDFCryptMake, FindsTheDictionary)
{
    const Bytes key = fileKeyFor(3, 16, false);
    const std::string dict = dictionary(2, 3, "/Length 128", key);

    // Without /Encrypt the answer is nullopt and the resolver stays unused, since calling it would
    // throw.
    EXPECT_EQ(PDFCrypt::make(bytes("<< /Size 3 /Root 1 0 R >>"),
                             [](std::int64_t) -> Bytes { throw std::logic_error("resolved"); }),
              std::nullopt);

    std::vector<std::int64_t> asked;
    const auto referenced = PDFCrypt::make(bytes(trailerText()), [&](std::int64_t number) {
        asked.push_back(number);
        return bytes(dict);
    });
    // Exactly one call, with the object number taken from "9 0 R".
    EXPECT_EQ(asked, std::vector<std::int64_t>{9});
    ASSERT_TRUE(referenced.has_value());
    EXPECT_EQ(referenced->fileKey, key);

    // Here the dictionary stands in the trailer itself, and /ID holds one string instead of two,
    // which is enough.
    const std::string inlineTrailer =
        "<< /ID [<" + toHex(documentID()) + ">] /Encrypt " + dict + " >>";
    const auto inlined = PDFCrypt::make(bytes(inlineTrailer), [](std::int64_t) -> Bytes {
        throw std::logic_error("an inline dictionary needs no resolver");
    });
    ASSERT_TRUE(inlined.has_value());
    EXPECT_EQ(inlined->fileKey, key);

    // A key that merely begins with /Encrypt must not pass for an unencrypted document: the
    // outcome is an error, not nullopt.
    EXPECT_EQ(thrownMessage([] {
                  (void)PDFCrypt::make(bytes("<< /EncryptFoo 1 >>"),
                                       [](std::int64_t) { return Bytes{}; });
              }),
              "/Encrypt present but not resolvable");
    // An error thrown by the resolver reaches the caller with its own text.
    EXPECT_EQ(thrownMessage([] {
                  (void)PDFCrypt::make(bytes("<< /Encrypt 4 0 R >>"), [](std::int64_t) -> Bytes {
                      throw ZodivevErov::SigningError::pdf(
                          "/Encrypt object 4 is not at a byte offset");
                  });
              }),
              "/Encrypt object 4 is not at a byte offset");
}

TEST(PDFCryptMake, Failures)
{
    // Without /Length the key has 5 bytes. A /U made from this key is correct for revision 3,
    // which leaves /ID as the only fault in the rows that use it.
    const Bytes key5 = fileKeyFor(3, 5, false);
    // Long enough for revision 6, so it passes the length check and fails at the hash comparison.
    const Bytes u48(48, 0x55);
    // A revision 6 /U that the empty password validates, so that /UE is needed next.
    const Bytes salts = bytes("vsaltvslksaltks");
    // A revision 6 /U is 32 hash bytes, an 8-byte validation salt and an 8-byte key salt. The hash
    // covers the empty password and the first salt.
    Bytes u6 = PDFCrypt::hash2B({}, ByteView(salts).first(8), {});
    u6.insert(u6.end(), salts.begin(), salts.end());
    // The salts text has 15 bytes, so this one completes the entry: 32 + 15 + 1 = 48.
    u6.push_back('!');

    struct Case {
        std::string name;
        std::string trailer;
        std::string dict;
        std::string message;
    };
    // Left open on purpose: each row appends its own /U or /UE and the closing brackets.
    const std::string r6 = "<< /Filter /Standard /V 5 /R 6 /O <00> /CF << /StdCF << /CFM /AESV3 "
                           ">> >> /StmF /StdCF /StrF /StdCF ";
    // The rows also fix the order of the checks. The handler name comes before /O and /U, which
    // its rows lack as well. The filter method comes before the password, since /U <00> in those
    // rows could not match a key. For revision 6 the order is length of /U, its hash, then /UE.
    const Case cases[] = {
        {"other handler", trailerText(), "<< /Filter /FooHandler /V 2 /R 3 >>",
         "unsupported security handler /FooHandler"},
        {"no /Filter", trailerText(), "<< /V 2 /R 3 >>", "unsupported security handler /"},
        // The dictionary is read as UTF-8: a byte that is not UTF-8 is quoted as U+FFFD.
        {"handler name not UTF-8", trailerText(), "<< /Filter /Caf\xE9 /V 2 /R 3 >>",
         "unsupported security handler /Caf\xEF\xBF\xBD"},
        {"no /O", trailerText(), "<< /Filter /Standard /V 2 /R 3 /U <00> >>",
         "/Encrypt missing /O or /U"},
        {"/O not a string", trailerText(), "<< /Filter /Standard /V 2 /R 3 /O 5 /U <00> >>",
         "/Encrypt missing /O or /U"},
        {"AESV1", trailerText(),
         "<< /Filter /Standard /V 4 /R 4 /O <00> /U <00> /CF << /StdCF << /CFM /AESV1 >> >> "
         "/StmF /StdCF >>",
         "unsupported crypt filter method /AESV1"},
        {"method name not UTF-8", trailerText(),
         "<< /Filter /Standard /V 4 /R 4 /O <00> /U <00> /CF << /StdCF << /CFM /AES\xFF >> >> "
         "/StmF /StdCF >>",
         "unsupported crypt filter method /AES\xEF\xBF\xBD"},
        {"no /ID", "<< /Encrypt 9 0 R >>", dictionary(2, 3, "", key5),
         "encrypted document has no /ID"},
        {"/ID not an array", "<< /Encrypt 9 0 R /ID <00> >>", dictionary(2, 3, "", key5),
         "encrypted document has no /ID"},
        {"wrong /U", trailerText(), dictionary(2, 3, "", fileKeyFor(3, 5, true)),
         "pdfPasswordRequired"},
        {"/U of 40 bytes", trailerText(), r6 + "/U <" + toHex(Bytes(40, 1)) + "> >>",
         "/U too short for /R 6"},
        {"/U that does not validate", trailerText(), r6 + "/U <" + toHex(u48) + "> >>",
         "pdfPasswordRequired"},
        {"no /UE", trailerText(), r6 + "/U <" + toHex(u6) + "> >>",
         "/Encrypt missing /UE for /R 6"},
        {"/UE of 31 bytes", trailerText(),
         r6 + "/U <" + toHex(u6) + "> /UE <" + toHex(Bytes(31, 2)) + "> >>",
         "/Encrypt missing /UE for /R 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownMessage([&] { (void)makeWith(c.trailer, c.dict); }), c.message);
    }
}

TEST(PDFCryptMake, LongUserEntryIsCutToItsKeyBytes)
{
    const Bytes salts = bytes("vsaltvslksaltks!");
    Bytes u6 = PDFCrypt::hash2B({}, ByteView(salts).first(8), {});
    u6.insert(u6.end(), salts.begin(), salts.end());
    u6.insert(u6.end(), 10, 0xAA); // bytes after the 48 that count are ignored
    const Bytes ue(40, 0x33);      // only the first 32 bytes are the wrapped key
    const std::string dict =
        "<< /Filter /Standard /V 5 /R 6 /O <00> /U <" + toHex(u6) + "> /UE <" + toHex(ue) + "> >>";
    const auto crypt = makeWith(trailerText(), dict);
    ASSERT_TRUE(crypt.has_value());
    // The wrapped bytes are arbitrary, so there is no expected key to compare with, only its
    // length.
    EXPECT_EQ(crypt->fileKey.size(), 32U);
    EXPECT_EQ(crypt->algorithm, Algorithm::aesCBC); // V 5 with no filters: AES-256
    EXPECT_TRUE(crypt->streamsAreClear);
}

} // namespace
