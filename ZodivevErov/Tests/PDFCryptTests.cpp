/*
 * Tests the cipher and string handling of PDFCrypt on hand-built keys, without parsing a PDF.
 * Per-object keys are checked first, then encryption and decryption with them, then the rewriting
 * of strings inside object text, and last the textual look-up of a crypt filter's method. RC4
 * gives the same output for the same key and input, so its results can be compared directly. AES
 * output starts with a fresh initialisation vector, so those tests check sizes and decrypt back
 * instead.
 */
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFCrypt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Crypto.hpp"
#include "Support/Hex.hpp"
#include "Support/Thrown.hpp"

namespace {

using ZodivevErov::Bytes;
using ZodivevErov::ByteView;
using ZodivevErov::PDFCrypt;
using Algorithm = PDFCrypt::Algorithm;
using TestSupport::thrownMessage;

Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Sets three fields and leaves the rest at their defaults, so strings are encrypted unless a test
// sets stringsAreClear. The key length is not checked against the algorithm, which AESFailures
// relies on to pass a 20-byte AES key.
PDFCrypt cryptWith(Algorithm algorithm, std::size_t keyLength, std::int64_t revision)
{
    PDFCrypt crypt;
    crypt.fileKey = Bytes(keyLength, 0x5C);
    crypt.algorithm = algorithm;
    crypt.revision = revision;
    return crypt;
}

TEST(PDFCryptCipher, ObjectKeyLengths)
{
    // An object key is five bytes longer than the file key, up to 16: 5 gives 10, 7 gives 12, and
    // 16 stays 16 rather than 21.
    EXPECT_EQ(cryptWith(Algorithm::rc4, 5, 2).objectKey(1, 0).size(), 10U);
    EXPECT_EQ(cryptWith(Algorithm::rc4, 7, 3).objectKey(1, 0).size(), 12U);
    EXPECT_EQ(cryptWith(Algorithm::rc4, 16, 3).objectKey(1, 0).size(), 16U);
    // At revision 6 the file key is used as it is, with no derivation per object.
    const PDFCrypt r6 = cryptWith(Algorithm::aesCBC, 32, 6);
    EXPECT_EQ(r6.objectKey(1, 0), r6.fileKey);
    // The object number's low three bytes and the generation's low two enter the key, and for
    // AES the salt: the keys differ where those differ, and agree where only dropped bytes do.
    const PDFCrypt aes = cryptWith(Algorithm::aesCBC, 16, 4);
    const PDFCrypt rc4 = cryptWith(Algorithm::rc4, 16, 4);
    EXPECT_NE(aes.objectKey(1, 0), rc4.objectKey(1, 0));
    EXPECT_NE(aes.objectKey(1, 0), aes.objectKey(2, 0));
    EXPECT_NE(aes.objectKey(1, 0), aes.objectKey(1, 1));
    // 1 + (1 << 24) is 16777217, whose low three bytes equal those of 1. Likewise 1 << 16 has two
    // zero low bytes, the same as generation 0.
    EXPECT_EQ(aes.objectKey(1, 0), aes.objectKey(1 + (1 << 24), 0));
    EXPECT_EQ(aes.objectKey(1, 0), aes.objectKey(1, 1 << 16));
}

TEST(PDFCryptCipher, RoundTripsAndSizes)
{
    struct Case {
        std::string name;
        PDFCrypt crypt;
    };
    const Case cases[] = {
        {"RC4-40", cryptWith(Algorithm::rc4, 5, 2)},
        {"RC4-128", cryptWith(Algorithm::rc4, 16, 3)},
        {"AES-128", cryptWith(Algorithm::aesCBC, 16, 4)},
        {"AES-256", cryptWith(Algorithm::aesCBC, 32, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lengths cover empty input, a partial block, exactly one block and several blocks
        // with a remainder.
        for (const std::size_t length : {0U, 1U, 16U, 100U}) {
            const Bytes plain(length, 0x42);
            const Bytes encrypted = c.crypt.encrypt(plain, 7, 0);
            // RC4 keeps the length. AES adds a 16-byte initialisation vector and pads to the next
            // block, adding a whole block when the data already fits: 0 and 1 give 32, 16 gives
            // 48, 100 gives 128.
            const std::size_t expected =
                c.crypt.algorithm == Algorithm::rc4 ? length : 16 + 16 * (length / 16 + 1);
            EXPECT_EQ(encrypted.size(), expected);
            EXPECT_EQ(c.crypt.decrypt(encrypted, 7, 0), plain);
            if (c.crypt.algorithm == Algorithm::aesCBC) {
                EXPECT_NE(c.crypt.encrypt(plain, 7, 0), encrypted); // a fresh IV each time
            }
        }
    }
}

TEST(PDFCryptCipher, AESFailures)
{
    const PDFCrypt aes = cryptWith(Algorithm::aesCBC, 16, 4);
    // Sixteen bytes are an initialisation vector with no blocks after it, which decrypts to
    // nothing, as does empty input. The 36 bytes below leave 20 after the vector, and the message
    // counts only those.
    EXPECT_EQ(aes.decrypt(Bytes(16, 1), 1, 0), Bytes{});
    EXPECT_EQ(aes.decrypt({}, 1, 0), Bytes{});
    EXPECT_EQ(thrownMessage([&] { (void)aes.decrypt(Bytes(36, 1), 1, 0); }),
              "AES stream length 20 is not a multiple of 16");
    // A last block whose fill byte is 0 after decryption: a malformed fill.
    const Bytes key = aes.objectKey(1, 0);
    const Bytes iv(16, 9);
    Bytes data = iv;
    // Encrypting without padding keeps the zero fill byte as it is. The data is then a vector and
    // one whole block, so it passes the length check and fails only when the padding is examined.
    const auto block = Platform::aesCBCEncrypt(key, iv, Bytes(16, 0), Platform::BlockPadding::none);
    data.insert(data.end(), block.output.begin(), block.output.end());
    EXPECT_EQ(thrownMessage([&] { (void)aes.decrypt(data, 1, 0); }),
              "AES operation failed with status -4304");
    // An AES key of the wrong size is the cipher's parameter error.
    const PDFCrypt odd = cryptWith(Algorithm::aesCBC, 20, 6);
    // Revision 6 matters here: a derived key would be cut to 16 bytes and hide the wrong length,
    // while the unchanged 20-byte key reaches the cipher.
    EXPECT_EQ(thrownMessage([&] { (void)odd.encrypt(Bytes(3), 1, 0); }),
              "AES operation failed with status -4300");
}

TEST(PDFCryptCipher, RC4OfNothingIsNothing)
{
    // RC4's key schedule takes the key index modulo the key length, which cannot work for zero, so
    // an empty key has to be a case of its own: the data comes back unchanged.
    EXPECT_EQ(PDFCrypt::rc4({}, bytes("abc")), bytes("abc"));
    EXPECT_EQ(PDFCrypt::rc4(bytes("key"), {}), Bytes{});
    // Encryption and decryption are the same operation in RC4, so a round trip could pass with a
    // wrong key stream. Fixed output bytes rule that out.
    EXPECT_EQ(TestSupport::toHex(PDFCrypt::rc4(bytes("Key"), bytes("Plaintext"))),
              "bbf316e8d940af0ad3");
}

TEST(PDFCryptEncryptingStrings, ReplacesStringsOnly)
{
    const PDFCrypt crypt = cryptWith(Algorithm::rc4, 5, 2);
    // Must use the same object number and generation as the call under test, 4 and 0, since both
    // enter the key.
    const auto hexOf = [&](std::string_view plain) {
        return "<" + ZodivevErov::ByteText::upperHex(crypt.encrypt(bytes(plain), 4, 0)) + ">";
    };
    struct Case {
        std::string text;
        std::string expected;
    };
    // Literal and hexadecimal strings both come out as upper-case hexadecimal, with escapes
    // resolved first, so A\)B is encrypted as three bytes. The << of a dictionary does not start a
    // string, a comment is copied up to its CR or LF, and an unterminated string runs to the end
    // of the text.
    const Case cases[] = {
        {"<< /T (A\\)B) /V <41 42> >>", "<< /T " + hexOf("A)B") + " /V " + hexOf("AB") + " >>"},
        {"<</A<41>>>", "<</A" + hexOf("A") + ">>"},
        {"% (x) <41>\n(y)", "% (x) <41>\n" + hexOf("y")},
        {"(a) % (x)", hexOf("a") + " % (x)"},
        {"[(a)(b)] % trailing\r<<>>", "[" + hexOf("a") + hexOf("b") + "] % trailing\r<<>>"},
        {"(unterminated", hexOf("unterminated")},
        {"/Name 12 0 R", "/Name 12 0 R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crypt.encryptingStrings(c.text, 4, 0), c.expected);
    }

    // With clear strings the text comes back untouched, so a literal string is not even rewritten
    // as hexadecimal.
    PDFCrypt clear = crypt;
    clear.stringsAreClear = true;
    EXPECT_EQ(clear.encryptingStrings("<< /T (A) >>", 4, 0), "<< /T (A) >>");
}

TEST(PDFCryptEncryptingStrings, AESStringsDecryptBack)
{
    const PDFCrypt crypt = cryptWith(Algorithm::aesCBC, 16, 4);
    const std::string text = crypt.encryptingStrings("<< /T (A\\)B) >>", 3, 0);
    // The positions below depend on this prefix of seven characters and on the four closing ones,
    // so the test stops if it is wrong.
    ASSERT_EQ(text.substr(0, 7), "<< /T <");
    const Bytes encrypted = PDFCrypt::hexBytes(text.substr(7, text.size() - 7 - 4));
    EXPECT_EQ(text.substr(text.size() - 4), "> >>");
    // Three bytes pad to one block of 16, after a vector of 16.
    EXPECT_EQ(encrypted.size(), 32U);
    EXPECT_EQ(crypt.decrypt(encrypted, 3, 0), bytes("A)B"));
}

TEST(PDFCryptDecryptingStrings, UndoesEncryptingStrings)
{
    const std::string text = "<< /T (A\\)B) /K [<41> (x)] % (c)\n/N /Name >>";
    // The round trip restores the bytes of a string, not its notation: (A\)B) returns as <412942>
    // and (x) as <78>. The comment and the names pass through both ways.
    const std::string plain = "<< /T <412942> /K [<41> <78>] % (c)\n/N /Name >>";
    for (const auto& crypt : {cryptWith(Algorithm::rc4, 5, 2), cryptWith(Algorithm::aesCBC, 16, 4),
                              cryptWith(Algorithm::aesCBC, 32, 6)}) {
        SCOPED_TRACE(crypt.fileKey.size());
        EXPECT_EQ(crypt.decryptingStrings(crypt.encryptingStrings(text, 7, 1), 7, 1), plain);
    }

    PDFCrypt clear = cryptWith(Algorithm::aesCBC, 16, 4);
    clear.stringsAreClear = true;
    EXPECT_EQ(clear.decryptingStrings(text, 7, 1), text);

    // Twenty bytes are an initialisation vector and four bytes that no AES block holds.
    const auto aes = cryptWith(Algorithm::aesCBC, 16, 4);
    EXPECT_EQ(
        thrownMessage([&] { (void)aes.decryptingStrings("<" + std::string(40, 'A') + ">", 7, 1); }),
        "AES stream length 4 is not a multiple of 16");
}

TEST(PDFCryptFilters, MethodLookUpKeepsItsQuirks)
{
    struct Case {
        std::string name;
        std::string filter;
        std::string dict;
        std::optional<std::string> method;
    };
    const std::string padding(180, ' ');
    // Together with the 80 spaces added in its case this makes 180 characters but 280 bytes, so a
    // window counted in bytes would miss the /CFM.
    std::string crlf100;
    for (int i = 0; i < 100; ++i)
        crlf100 += "\r\n";
    // 180 characters, but 360 and 540 bytes, and 360 code points for the combining marks.
    std::string twoByte180;
    std::string combining180;
    for (int i = 0; i < 180; ++i) {
        twoByte180 += "\u00E9";
        combining180 += "e\u0301";
    }
    // Identity answers None even where the dictionary gives it a method, and Std finds StdCF
    // because the name matches as a prefix. A missing /CF, filter or /CFM gives no value, which is
    // distinct from None.
    const Case cases[] = {
        {"plain", "StdCF", "<</CF <</StdCF <</CFM /AESV2>>>> /StmF /StdCF>>", "AESV2"},
        {"Identity is None", "Identity", "<</CF <</Identity <</CFM /AESV2>>>>>>", "None"},
        {"no /CF", "StdCF", "<</StdCF <</CFM /AESV2>>>>", std::nullopt},
        {"no such filter", "Other", "<</CF <</StdCF <</CFM /AESV2>>>>>>", std::nullopt},
        {"no /CFM", "StdCF", "<</CF <</StdCF <</Length 16>>>>>>", std::nullopt},
        {"prefix matches the longer name", "Std", "<</CF <</StdCF <</CFM /V2>>>>>>", "V2"},
        {"/CFM within 200 characters", "StdCF", "<</CF <</StdCF <<" + padding + "/CFM /V2>>>>>>",
         "V2"},
        {"/CFM beyond 200 characters", "StdCF",
         "<</CF <</StdCF <<" + padding + std::string(20, ' ') + "/CFM /V2>>>>>>", std::nullopt},
        // 100 CR LF pairs are 100 characters but 200 bytes.
        {"CR LF pairs count as one character each", "StdCF",
         "<</CF <</StdCF <<" + crlf100 + std::string(80, ' ') + "/CFM /V2>>>>>>", "V2"},
        // The dictionary is read as UTF-8 text, so a character may take several bytes.
        {"a two-byte letter is one character", "StdCF",
         "<</CF <</StdCF <</N (" + twoByte180 + ")/CFM /V2>>>>>>", "V2"},
        {"a letter with its combining mark is one character", "StdCF",
         "<</CF <</StdCF <</N (" + combining180 + ")/CFM /V2>>>>>>", "V2"},
        {"/CFM beyond 200 two-byte letters", "StdCF",
         "<</CF <</StdCF <</N (" + twoByte180 + std::string(20, 'x') + ")/CFM /V2>>>>>>",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFCrypt::cryptFilterMethod(c.filter, c.dict), c.method);
    }
}

} // namespace
