/*
 * Checks the platform's digests, ciphers, HMAC and random source against published vectors and
 * small hand-built edge cases. The table-driven tests keep keys and expected results as hex text,
 * turn them into bytes with fromHex, and compare output as hex so that a mismatch prints readably;
 * SCOPED_TRACE names the row that failed. Cipher calls return a status together with an output,
 * and where a vector or a round trip is compared the status is asserted first, so a refused call
 * stops the test before its output is read. The tests share only constants and do not depend on
 * their order.
 */
#include "Platform/Crypto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Support/Hex.hpp"

namespace {

using Platform::BlockPadding;
using Platform::Bytes;
using Platform::CipherStatus;
using Platform::DigestAlgorithm;
using TestSupport::fromHex;
using TestSupport::toHex;

// The length comes from the view, so no terminator is added and "" gives an empty buffer.
Bytes ascii(std::string_view text)
{
    return {text.begin(), text.end()};
}

// The 448-bit and 896-bit two-block messages of the FIPS 180-4 examples.
constexpr std::string_view twoBlock448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// At 112 bytes this message just overflows one 128-byte block of SHA-384 and SHA-512: 112 + 1
// marker byte + 16 length bytes = 129. twoBlock448 does the same to the 64-byte blocks of the
// shorter hashes: 56 + 1 + 8 = 65. Changing either length could lose the case where only the
// padding spills into a second block.
constexpr std::string_view twoBlock896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
    "pqrsmnopqrstnopqrstu";

TEST(PlatformDigest, PublishedVectors)
{
    // The digest is lower-case hex, two characters per byte, and must match what toHex prints.
    struct Case {
        DigestAlgorithm algorithm;
        std::string message;
        std::string digest;
    };
    // RFC 1321 appendix A.5 and the FIPS 180-4 examples.
    const Case cases[] = {
        {DigestAlgorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {DigestAlgorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {DigestAlgorithm::md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {DigestAlgorithm::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {DigestAlgorithm::md5,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {DigestAlgorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::sha1, std::string(twoBlock448),
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {DigestAlgorithm::sha224, "abc",
         "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {DigestAlgorithm::sha224, std::string(twoBlock448),
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {DigestAlgorithm::sha256, "abc",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::sha256, std::string(twoBlock448),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {DigestAlgorithm::sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {DigestAlgorithm::sha384, std::string(twoBlock896),
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
         "91746039"},
        {DigestAlgorithm::sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {DigestAlgorithm::sha512, std::string(twoBlock896),
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
         "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + " / " + std::to_string(static_cast<int>(c.algorithm)));
        // A named buffer, because the view that is cut into pieces below points into it and must
        // not outlive it.
        const Bytes message = ascii(c.message);
        EXPECT_EQ(toHex(Platform::digest(c.algorithm, message).value()), c.digest);
        // Ties the reported length to the vector: SHA-224 gives 28 bytes, and its digest text has
        // 56 characters.
        EXPECT_EQ(Platform::digestLength(c.algorithm) * 2, c.digest.size());
        // Fed in uneven pieces, the incremental digest must agree with the one-shot one.
        Platform::Hasher hasher(c.algorithm);
        Platform::ByteView rest(message);
        // Pieces grow 1, 4, 7, 10 and so on, so updates end at odd places inside a block. The
        // 80-byte MD5 message goes in as 1, 4, 7, 10, 13, 16, 19 and a last piece of 10, which
        // std::min cuts down from 22. For the empty message the loop body never runs, which checks
        // finish() on a hasher that was never updated.
        for (std::size_t piece = 1; !rest.empty(); piece += 3) {
            const auto take = std::min(piece, rest.size());
            hasher.update(rest.first(take));
            rest = rest.subspan(take);
        }
        EXPECT_EQ(toHex(hasher.finish()), c.digest);
    }
}

TEST(PlatformDigest, MillionTimesA)
{
    // FIPS 180-4's long message: one million repetitions of "a", fed in 1000-byte pieces.
    const Bytes thousand(1000, 'a');
    Platform::Hasher hasher(DigestAlgorithm::sha256);
    // 1000 is no multiple of the 64-byte block, so the hasher must carry a remainder between
    // updates: the first call fills 15 blocks and leaves 40 bytes, the second starts with those 40
    // and leaves 16.
    for (int i = 0; i < 1000; ++i)
        hasher.update(thousand);
    EXPECT_EQ(toHex(hasher.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// NIST SP 800-38A, F.2.1 to F.2.6: the same four plaintext blocks under AES-128, -192 and -256.
TEST(PlatformAES, CBCVectorsOfSP80038A)
{
    const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    // 128 hex digits, apart from the spaces, make 64 bytes. BlockPadding::none needs such a whole
    // number of 16-byte blocks, and the ciphertext then has the same length as the plaintext.
    const Bytes plain =
        fromHex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        std::string name;
        std::string key;
        std::string cipher;
    };
    const Case cases[] = {
        {"AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"AES-192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"AES-256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes key = fromHex(c.key);
        const auto encrypted = Platform::aesCBCEncrypt(key, iv, plain, BlockPadding::none);
        ASSERT_EQ(encrypted.status, CipherStatus::success);
        EXPECT_EQ(toHex(encrypted.output), c.cipher);
        // Decrypts the published ciphertext, not the output from above, so the two directions are
        // checked independently and cannot agree on a shared mistake.
        const auto decrypted =
            Platform::aesCBCDecrypt(key, iv, fromHex(c.cipher), BlockPadding::none);
        ASSERT_EQ(decrypted.status, CipherStatus::success);
        EXPECT_EQ(decrypted.output, plain);
    }
}

TEST(PlatformAES, PKCS7FillIsAddedAndStripped)
{
    const Bytes key(16, 0x11);
    const Bytes iv(16, 0x22);
    // The lengths sit on and around the block boundaries, where the amount of fill changes:
    // nothing, one byte, one short of a block, a full block, one over, and two blocks.
    for (const std::size_t length : {0U, 1U, 15U, 16U, 17U, 32U}) {
        SCOPED_TRACE(length);
        const Bytes plain(length, 0xA5);
        const auto encrypted = Platform::aesCBCEncrypt(key, iv, plain, BlockPadding::pkcs7);
        ASSERT_EQ(encrypted.status, CipherStatus::success);
        // PKCS#7 adds at least one byte, so a whole block of plaintext still grows: 0 and 15 give
        // 16, 16 and 17 give 32, and 32 gives 48.
        EXPECT_EQ(encrypted.output.size(), (length / 16 + 1) * 16);
        const auto decrypted =
            Platform::aesCBCDecrypt(key, iv, encrypted.output, BlockPadding::pkcs7);
        ASSERT_EQ(decrypted.status, CipherStatus::success);
        EXPECT_EQ(decrypted.output, plain);
        // The fill is visible when it is not stripped: its last byte counts the fill bytes.
        const auto raw = Platform::aesCBCDecrypt(key, iv, encrypted.output, BlockPadding::none);
        ASSERT_EQ(raw.status, CipherStatus::success);
        // For 15 bytes the last byte is 1, for 17 it is 15, and for 0, 16 or 32 it is 16. The
        // output is never empty here, since even empty plaintext was encrypted to one block, so
        // back() is valid.
        EXPECT_EQ(raw.output.back(), 16 - length % 16);
    }
}

TEST(PlatformAES, RefusesWhatItCannotDo)
{
    const Bytes key(16, 1);
    const Bytes iv(16, 2);
    // A block whose last byte, decrypted, is no valid fill count (0): encrypt a zero block
    // without padding, then ask for the fill to be stripped.
    const auto zeroBlock = Platform::aesCBCEncrypt(key, iv, Bytes(16, 0), BlockPadding::none);
    // Without this ciphertext the "fill byte 0" row below would not test the padding check at all.
    ASSERT_EQ(zeroBlock.status, CipherStatus::success);
    struct Case {
        std::string name;
        Platform::CipherResult result;
        CipherStatus expected;
    };
    // The calls run while the table is built, and the loop only inspects the stored results. Each
    // row breaks one rule: AES keys have 16, 24 or 32 bytes, the IV has 16, unpadded input and any
    // ciphertext come in whole blocks, and the fill count is 1 to 16. Empty ciphertext is aligned,
    // as 0 is a multiple of 16, but padded data holds at least one block, hence badPadding and not
    // misaligned.
    const Case cases[] = {
        {"key of 15 bytes", Platform::aesCBCEncrypt(Bytes(15, 1), iv, {}, BlockPadding::pkcs7),
         CipherStatus::invalidParameter},
        {"IV of 8 bytes", Platform::aesCBCDecrypt(key, Bytes(8, 2), Bytes(16), BlockPadding::none),
         CipherStatus::invalidParameter},
        {"encrypt 17 bytes unpadded",
         Platform::aesCBCEncrypt(key, iv, Bytes(17), BlockPadding::none), CipherStatus::misaligned},
        {"decrypt 20 bytes", Platform::aesCBCDecrypt(key, iv, Bytes(20), BlockPadding::pkcs7),
         CipherStatus::misaligned},
        {"decrypt nothing with fill", Platform::aesCBCDecrypt(key, iv, {}, BlockPadding::pkcs7),
         CipherStatus::badPadding},
        {"fill byte 0", Platform::aesCBCDecrypt(key, iv, zeroBlock.output, BlockPadding::pkcs7),
         CipherStatus::badPadding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.status, c.expected);
        // A refusal must hand back no partial data, so a caller that overlooks the status does not
        // get half-decrypted bytes.
        EXPECT_TRUE(c.result.output.empty());
    }
}

// SP 800-67's three-key example: with a zero IV the first CBC block is the first ECB block, and
// a whole plaintext block gains a whole block of fill.
TEST(PlatformTripleDES, KnownBlockFillAndRefusals)
{
    const Bytes key = fromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    // Eight characters are exactly one DES block, so the output is the known block followed by a
    // block of fill.
    const auto result = Platform::tripleDESCBCEncrypt(key, Bytes(8, 0), ascii("The qufc"));
    ASSERT_EQ(result.status, CipherStatus::success);
    // Has to be an assertion that stops the test: the next line forms an iterator 8 bytes into the
    // output.
    ASSERT_EQ(result.output.size(), 16U);
    EXPECT_EQ(toHex(Bytes(result.output.begin(), result.output.begin() + 8)), "a826fd8ce53b855f");
    EXPECT_EQ(Platform::tripleDESCBCEncrypt(key, Bytes(8, 0), {}).output.size(), 8U);
    // A 16-byte key, the two-key form of triple DES, is refused; the key must have all 24 bytes.
    // The next check refuses an IV of AES size, since the DES block is 8 bytes.
    EXPECT_EQ(Platform::tripleDESCBCEncrypt(Bytes(16, 1), Bytes(8, 0), {}).status,
              CipherStatus::invalidParameter);
    EXPECT_EQ(Platform::tripleDESCBCEncrypt(key, Bytes(16, 0), {}).status,
              CipherStatus::invalidParameter);
}

// RFC 2202 test cases 2 and 6 (a key longer than the block), and an empty key.
TEST(PlatformHMAC, PublishedVectors)
{
    EXPECT_EQ(toHex(*Platform::hmac(DigestAlgorithm::sha1, ascii("Jefe"),
                                    ascii("what do ya want for nothing?"))),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // SHA-1 works on 64-byte blocks, so HMAC first replaces this 80-byte key with its 20-byte
    // digest.
    EXPECT_EQ(
        toHex(*Platform::hmac(DigestAlgorithm::sha1, Bytes(80, 0xaa),
                              ascii("Test Using Larger Than Block-Size Key - Hash Key First"))),
        "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    // An empty key is legal for HMAC, which pads it with zeros to a full block, and the result
    // must still hold a value.
    EXPECT_EQ(toHex(*Platform::hmac(DigestAlgorithm::sha256, {}, {})),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// RFC 6229: key streams (encryptions of zero bytes) at chosen offsets.
TEST(PlatformRC4, KeyStreamsOfRFC6229)
{
    struct Case {
        std::string key;
        std::size_t offset;
        std::string stream;
    };
    const Case cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
        {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
        {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " @" + std::to_string(c.offset));
        // RC4 XORs its key stream into the data, so zero bytes come out as the stream itself. The
        // cipher cannot jump ahead, so to see 16 bytes at offset 4096 the test encrypts 4112 and
        // drops the first 4096. Offsets 240 and 256 lie on either side of the point where RC4's
        // 8-bit counter wraps.
        const Bytes stream = Platform::rc4(fromHex(c.key), Bytes(c.offset + 16, 0));
        EXPECT_EQ(toHex(Platform::ByteView(stream).subspan(c.offset)), c.stream);
    }
}

TEST(PlatformRC4, IsItsOwnInverseAndLeavesDataAloneWithoutKey)
{
    const Bytes plain = ascii("Plaintext");
    const Bytes encrypted = Platform::rc4(ascii("Key"), plain);
    EXPECT_EQ(toHex(encrypted), "bbf316e8d940af0ad3");
    EXPECT_EQ(Platform::rc4(ascii("Key"), encrypted), plain);
    // The RC4 key schedule takes key bytes modulo the key length, which has no meaning for length
    // 0; here an empty key must return the data unchanged.
    EXPECT_EQ(Platform::rc4({}, plain), plain);
}

TEST(PlatformRandom, FillsAndDiffers)
{
    // Both buffers start equal, so a source that reported success without writing would fail the
    // comparison below. Two honest 32-byte draws coincide with a chance of 1 in 2^256.
    Bytes first(32, 0);
    Bytes second(32, 0);
    ASSERT_TRUE(Platform::randomBytes(first));
    ASSERT_TRUE(Platform::randomBytes(second));
    EXPECT_NE(first, second);
}

} // namespace
