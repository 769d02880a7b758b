/*
 * Opens PDF files encrypted by the standard security handler under the empty user password, and
 * converts the strings and payloads of single objects between stored and plain form. `make` reads
 * the encryption dictionary, settles on one cipher, derives the file key and proves it against /U
 * before handing out a value; key derivation and proof take different routes below and from /R 5.
 * The resulting value then derives a key per object for each encrypt or decrypt call. The string
 * methods pass those two calls into one scanner that walks object text and rewrites its strings.
 */
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/ByteText.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "Platform/Crypto.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFEscapes.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFReaderSections.hpp"
#include "ZodivevErov/UTF8.hpp"

namespace ZodivevErov {

namespace {

using Platform::DigestAlgorithm;

// Also the length of the initialisation vector that stands in front of every AES payload.
constexpr std::size_t aesBlock = 16;
// ISO 32000-1 Algorithm 1 step (b): appended to the object-key input for AES ("sAlT").
constexpr std::array<std::uint8_t, 4> aesSalt = {0x73, 0x41, 0x6C, 0x54};
// Algorithm 2 step (f): appended when document metadata is not encrypted.
constexpr std::array<std::uint8_t, 4> metadataInClear = {0xFF, 0xFF, 0xFF, 0xFF};

ByteView prefix(ByteView bytes, std::size_t length)
{
    // The clamp lets callers pass short input: a 20-byte /O gives its 20 bytes where 32 are asked
    // for.
    return bytes.first(std::min(length, bytes.size()));
}

bool equalBytes(ByteView a, ByteView b)
{
    // The four-iterator form treats different lengths as unequal, so a truncated /U does not match
    // by its leading bytes alone.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

[[noreturn]] void failAES(Platform::CipherStatus status)
{
    throw SigningError::pdf("AES operation failed with status " +
                            std::to_string(static_cast<std::int32_t>(status)));
}

using ByteText::bytesOf;
using ByteText::textOf;

// The first `count` characters of UTF-8 text, a character being what a reader sees as one: an
// extended grapheme cluster (CR LF, a letter with its combining marks, an ill-formed byte's
// U+FFFD). ICU reports boundaries as 32-bit indices, so at most 2^31 - 1 bytes are looked at.
std::string_view utf8CharacterPrefix(std::string_view text, std::size_t count)
{
    text = text.substr(
        0, std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    // ICU calls that receive a failed status do nothing, so one check after the last call covers
    // them all.
    UErrorCode status = U_ZERO_ERROR;
    // Declared before the iterator so that it is closed after it: the iterator reads through this
    // text.
    const std::unique_ptr<UText, decltype(&utext_close)> source(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status),
        &utext_close);
    const std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), source.get(), &status);
    // Failure here means ICU is out of memory or lacks its data; there is no answer to give,
    // and like every other failure of the security handler it is a SigningError.
    if (U_FAILURE(status))
        throw SigningError::pdf("character boundary analysis failed: " +
                                std::string(u_errorName(status)));

    // Holds the byte offset of the last boundary passed. For "e", U+0301, "x" (4 bytes) and a
    // count of 1, the first boundary is at 3, so the accent stays with its letter. Text with fewer
    // characters than asked for comes back whole.
    std::size_t end = 0;
    for (std::size_t counted = 0; counted < count; ++counted) {
        const std::int32_t next = ubrk_next(breaks.get());
        if (next == UBRK_DONE) break;
        end = static_cast<std::size_t>(next);
    }
    return text.substr(0, end);
}

// "/EncryptMetadata false" anywhere in the dictionary (crypt filter dictionaries included),
// with any white space between key and value: line breaks there are as valid as blanks.
bool declaresMetadataInClear(std::string_view dictText)
{
    constexpr std::string_view key = "/EncryptMetadata";
    // The search goes on past occurrences with another value, so a "false" in a nested crypt
    // filter counts even after a "true" further up.
    for (auto at = dictText.find(key); at != std::string_view::npos;
         at = dictText.find(key, at + 1)) {
        const auto value = static_cast<std::size_t>(PDFReader::skippingWhitespace(
            bytesOf(dictText), static_cast<std::int64_t>(at + key.size())));
        if (dictText.substr(value, 5) == "false") return true;
    }
    return false;
}

// Key length in bytes for revisions below 5, from /Length in bits.
std::size_t keyLength(std::int64_t keyBits)
{
    // The result stays between 5 and 16, as rc4FileKey needs to only ever shorten an MD5 digest. A
    // missing, small or negative length gives 5; 100 bits give 12.
    if (keyBits >= 128) return 16;
    if (keyBits < 40) return 5;
    return static_cast<std::size_t>(keyBits / 8);
}

// One digest, failing as the hasher's other steps do when the library fails.
Bytes digestOf(DigestAlgorithm algorithm, ByteView data)
{
    Platform::Hasher hasher(algorithm);
    hasher.update(data);
    return hasher.finish();
}

// Hashes the low `count` bytes of the value, least significant first, and drops the rest: 258 with
// a count of 3 gives 02 01 00. The count must not exceed the 8 bytes of the buffer.
void appendLittleEndian(Platform::Hasher& hasher, std::uint64_t value, std::size_t count)
{
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    hasher.update(ByteView(bytes).first(count));
}

// What chooseCipher settles from /V and the crypt filters. The defaults are 40-bit RC4 with
// nothing clear, which is what a dictionary with /V up to 3 and no /Length gets.
struct CipherChoice {
    PDFCrypt::Algorithm algorithm = PDFCrypt::Algorithm::rc4;
    std::int64_t keyBits = 40;
    bool streamsAreClear = false;
    bool stringsAreClear = false;
};

CipherChoice chooseCipher(std::int64_t v, std::string_view dictText)
{
    CipherChoice choice;
    choice.keyBits = PDFReader::topLevelIntValue("/Length", dictText).value_or(40);
    // Crypt filters exist from /V 4 on; below that /Length alone sets the key size.
    if (v <= 3) return choice;

    // A missing filter name means Identity. With both missing, the method looked up below is
    // "None" and both kinds of data are clear.
    const std::string streamFilter = PDFReader::nameValue("/StmF", dictText).value_or("Identity");
    const std::string stringFilter = PDFReader::nameValue("/StrF", dictText).value_or("Identity");
    choice.streamsAreClear = streamFilter == "Identity";
    choice.stringsAreClear = stringFilter == "Identity";
    // One cipher serves strings and streams: the stream filter's method decides for both.
    const std::string& consulted = choice.streamsAreClear ? stringFilter : streamFilter;
    const auto method = PDFCrypt::cryptFilterMethod(consulted, dictText);
    if (method == "AESV2") {
        choice.algorithm = PDFCrypt::Algorithm::aesCBC;
        // The method fixes the key size here, so /Length is overridden.
        choice.keyBits = v == 5 ? 256 : 128;
    } else if (method == "AESV3") {
        choice.algorithm = PDFCrypt::Algorithm::aesCBC;
        choice.keyBits = 256;
    } else if (!method || method == "V2" || method == "None") {
        // A filter or method that was not found falls back to what /V implies: 256-bit AES for 5,
        // otherwise the RC4 default with the /Length read above.
        if (v == 5) {
            choice.algorithm = PDFCrypt::Algorithm::aesCBC;
            choice.keyBits = 256;
        }
        if (method == "None") {
            choice.streamsAreClear = true;
            choice.stringsAreClear = true;
        }
    } else {
        throw SigningError::pdf("unsupported crypt filter method /" + *method);
    }
    return choice;
}

// ISO 32000-1 Algorithm 2 for the empty user password.
Bytes rc4FileKey(ByteView o, std::int64_t p, ByteView id0, std::int64_t revision,
                 bool metadataClear, std::size_t length)
{
    // The order of the updates is part of the algorithm. One input changed or moved gives a
    // different key, which verifyEmptyUserPassword then rejects.
    Platform::Hasher hasher(DigestAlgorithm::md5);
    hasher.update(PDFCrypt::pad);
    hasher.update(prefix(o, 32));
    // /P is a signed 32-bit number, usually negative; the cast keeps its bit pattern, so -4 is
    // hashed as FC FF FF FF.
    appendLittleEndian(hasher, static_cast<std::uint64_t>(p), 4);
    hasher.update(id0);
    if (revision >= 4 && metadataClear) hasher.update(metadataInClear);
    Bytes digest = hasher.finish();
    // From revision 3 on the digest is hashed 50 more times, each time over its first `length`
    // bytes only, not over all 16. With a 5-byte key, hashing the full digest would give another
    // key.
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            digest = digestOf(DigestAlgorithm::md5, prefix(digest, length));
        }
    }
    digest.resize(length);
    return digest;
}

// Whether the first whole-name "/Encrypt" of the trailer holds the null object.
bool encryptIsNull(ByteView trailerBytes)
{
    const auto after = PDFCrypt::indexAfterKey("/Encrypt", trailerBytes);
    if (!after) return false;
    const auto at = PDFReader::skippingWhitespace(trailerBytes, *after);
    // Used only once "null" has matched. The byte after the word must not continue it, so "null>>"
    // counts as null while "nullX" does not.
    const auto end = static_cast<std::size_t>(at) + 4;
    return PDFReader::matches("null", trailerBytes, at) &&
           (end == trailerBytes.size() || !PDFByteUtilities::isNameContinuation(trailerBytes[end]));
}

// The object text with every literal and hexadecimal string replaced by the upper-case
// hexadecimal string of `transform` applied to its bytes. Comments are copied as they are.
PDFText replacingStrings(PDFTextView text, const std::function<Bytes(ByteView)>& transform)
{
    const ByteView bytes = bytesOf(text);
    const auto size = static_cast<std::int64_t>(bytes.size());
    PDFText out;
    out.reserve(text.size() + 32);

    std::int64_t i = 0;
    while (i < size) {
        const char c = text[static_cast<std::size_t>(i)];
        // Both bytes of a dictionary opener are taken together; taking one would leave the second
        // "<" to be read as the start of a hexadecimal string.
        if (c == '<' && i + 1 < size && text[static_cast<std::size_t>(i + 1)] == '<') {
            out += "<<";
            i += 2;
        } else if (c == '(' || c == '<') {
            std::int64_t end = i;
            const auto string = PDFCrypt::readString(bytes, end);
            // Copying one byte and stepping on keeps the scan moving when no string was read.
            if (!string || end <= i) {
                out += c;
                ++i;
                continue;
            }
            // Hexadecimal form needs no escaping whatever bytes the transform returns. With a
            // transform that changes nothing, "(Hi)" becomes "<4869>".
            out += '<';
            ByteText::appendUpperHex(out, transform(*string));
            out += '>';
            i = end;
        } else if (c == '%') {
            // A comment runs to the line end, which the next step copies; strings in it stay.
            const auto lineEnd = text.find_first_of("\r\n", static_cast<std::size_t>(i));
            // A comment that no line end closes is the rest of the text. Without this branch, a
            // lone "(" in a comment would open a string that swallows the objects after it.
            if (lineEnd == PDFTextView::npos) {
                out += text.substr(static_cast<std::size_t>(i));
                break;
            }
            out += text.substr(static_cast<std::size_t>(i), lineEnd - static_cast<std::size_t>(i));
            i = static_cast<std::int64_t>(lineEnd);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace

std::optional<PDFCrypt> PDFCrypt::make(ByteView trailerBytes,
                                       const DictionaryResolver& resolveDictBytes)
{
    const PDFTextView trailer = textOf(trailerBytes);
    // A key whose value is null is an absent key.
    if (trailer.find("/Encrypt") == PDFTextView::npos || encryptIsNull(trailerBytes)) {
        return std::nullopt;
    }

    Bytes encryptBytes;
    // The dictionary is either an indirect object or written in the trailer itself. PDF leaves its
    // strings unencrypted, so they can be read before a key exists.
    if (const auto reference = PDFReader::objectRef("/Encrypt", trailer)) {
        encryptBytes = resolveDictBytes(*reference);
    } else {
        const auto after = indexAfterKey("/Encrypt", trailerBytes);
        if (!after) throw SigningError::pdf("/Encrypt present but not resolvable");
        encryptBytes = PDFReader::dictionaryBodyBytes(trailerBytes, *after);
    }
    // The look-ups read the dictionary as UTF-8 text: that decides how many characters the
    // crypt filter window holds and how names appear in messages.
    const std::string dictText = utf8Repaired(encryptBytes);

    const auto filter = PDFReader::nameValue("/Filter", dictText);
    if (filter != "Standard") {
        throw SigningError::pdf("unsupported security handler /" + filter.value_or(""));
    }
    const std::int64_t v = PDFReader::topLevelIntValue("/V", dictText).value_or(0);
    const std::int64_t r = PDFReader::topLevelIntValue("/R", dictText).value_or(0);
    const std::int64_t p = PDFReader::topLevelIntValue("/P", dictText).value_or(0);
    // Taken from the raw bytes and not from dictText: UTF-8 repair would replace ill-formed bytes
    // of these binary values and so change the key and the comparison.
    const auto o = stringValue("/O", encryptBytes, false);
    const auto u = stringValue("/U", encryptBytes, false);
    if (!o || !u) throw SigningError::pdf("/Encrypt missing /O or /U");
    const bool metadataClear = declaresMetadataInClear(dictText);
    const CipherChoice choice = chooseCipher(v, dictText);

    PDFCrypt crypt;
    crypt.algorithm = choice.algorithm;
    crypt.revision = r;
    crypt.streamsAreClear = choice.streamsAreClear;
    crypt.stringsAreClear = choice.stringsAreClear;
    // The stored flag depends on /V, while rc4FileKey applies the same declaration by /R, so the
    // declaration itself is passed on there and not this field.
    crypt.metadataIsClear = v >= 4 && metadataClear;
    // From revision 5 on the key is unwrapped from /UE and the password is checked on the way. The
    // file identifier plays no part, so this path returns before /ID is demanded.
    if (r >= 5) {
        auto key = aes256FileKey(r, *u, encryptBytes);
        if (!key) throw SigningError::pdfPasswordRequired();
        crypt.fileKey = std::move(*key);
        return crypt;
    }
    // The first of the two identifiers in the trailer's /ID array; it enters both the key and the
    // check against /U.
    const auto id0 = stringValue("/ID", trailerBytes, true);
    if (!id0) throw SigningError::pdf("encrypted document has no /ID");
    crypt.fileKey = rc4FileKey(*o, p, *id0, r, metadataClear, keyLength(choice.keyBits));
    // RC4 under a wrong key yields garbage without any error, so the key has to be proven here,
    // before the first object is decrypted.
    if (!verifyEmptyUserPassword(crypt.fileKey, *u, *id0, r)) {
        throw SigningError::pdfPasswordRequired();
    }
    return crypt;
}

std::optional<std::string> PDFCrypt::cryptFilterMethod(std::string_view name,
                                                       std::string_view dictText)
{
    if (name == "Identity") return "None";
    const auto filters = dictText.find("/CF");
    if (filters == std::string_view::npos) return std::nullopt;
    std::string slashName(1, '/');
    slashName += name;
    // Starting behind "/CF" skips earlier mentions of the name, such as the one in "/StmF /StdCF".
    // In "/CF<</StdCF<</CFM/AESV2>>>>" the window for StdCF begins at "<</CFM" and the result is
    // "AESV2".
    const auto entry = dictText.find(slashName, filters + 3);
    if (entry == std::string_view::npos) return std::nullopt;
    const std::string_view window =
        utf8CharacterPrefix(dictText.substr(entry + slashName.size()), 200);
    return PDFReader::nameValue("/CFM", window);
}

bool PDFCrypt::verifyEmptyUserPassword(ByteView key, ByteView u, ByteView id, std::int64_t revision)
{
    // In revision 2, /U is the pad encrypted once under the file key, so all 32 bytes are
    // compared.
    if (revision == 2) return equalBytes(rc4(key, pad), prefix(u, 32));

    // Algorithm 5: RC4 of MD5(pad, ID0), then 19 more passes under the key XORed with i.
    Platform::Hasher hasher(DigestAlgorithm::md5);
    hasher.update(pad);
    hasher.update(id);
    Bytes x = rc4(key, hasher.finish());
    Bytes passKey(key.begin(), key.end());
    for (std::uint8_t i = 1; i <= 19; ++i) {
        // Each pass key comes from the original key, not from the previous pass key; only x
        // carries over from pass to pass.
        std::transform(key.begin(), key.end(), passKey.begin(),
                       [i](std::uint8_t byte) { return static_cast<std::uint8_t>(byte ^ i); });
        x = rc4(passKey, x);
    }
    // From revision 3 on only the first 16 bytes of /U carry the result; the rest is arbitrary
    // padding and must not be compared.
    return equalBytes(prefix(x, 16), prefix(u, 16));
}

std::optional<Bytes> PDFCrypt::aes256FileKey(std::int64_t revision, ByteView u,
                                             ByteView encryptBytes)
{
    // /U holds a 32-byte hash, an 8-byte validation salt and an 8-byte key salt, 48 bytes
    // together; anything after them is ignored.
    if (u.size() < 48) throw SigningError::pdf("/U too short for /R " + std::to_string(revision));
    const ByteView hash = u.subspan(0, 32);
    const ByteView validationSalt = u.subspan(32, 8);
    const ByteView keySalt = u.subspan(40, 8);

    // The hash covers password, then salt. With the empty password that leaves the salt alone, and
    // the last argument of hash2B stays empty because it serves the owner password only.
    const Bytes test = revision == 5 ? digestOf(DigestAlgorithm::sha256, validationSalt)
                                     : hash2B({}, validationSalt, {});
    // `make` turns this absent result into pdfPasswordRequired. A malformed /UE is reported only
    // once the password has verified.
    if (!equalBytes(test, hash)) return std::nullopt;
    // The second salt gives a key unrelated to the hash stored in /U; it serves only to unwrap
    // /UE.
    const Bytes intermediate =
        revision == 5 ? digestOf(DigestAlgorithm::sha256, keySalt) : hash2B({}, keySalt, {});

    const auto ue = stringValue("/UE", encryptBytes, false);
    if (!ue || ue->size() < 32) {
        throw SigningError::pdf("/Encrypt missing /UE for /R " + std::to_string(revision));
    }
    // /UE is the 32-byte file key wrapped as exactly two AES blocks with a zero vector and no
    // padding. Asking for padding removal would take the last key bytes for padding.
    const std::array<std::uint8_t, aesBlock> zeroIV{};
    auto result = Platform::aesCBCDecrypt(intermediate, zeroIV, ByteView(*ue).first(32),
                                          Platform::BlockPadding::none);
    if (result.status != Platform::CipherStatus::success) failAES(result.status);
    return std::move(result.output);
}

Bytes PDFCrypt::hash2B(ByteView password, ByteView salt, ByteView userKey)
{
    Platform::Hasher first(DigestAlgorithm::sha256);
    first.update(password);
    first.update(salt);
    first.update(userKey);
    Bytes k = first.finish();

    for (int pass = 0;; ++pass) {
        Bytes k1;
        // Sixty-four copies make the length a multiple of 16 whatever the parts measure, so the
        // encryption below works without padding. An empty password and user key with a 32-byte k
        // give 2048 bytes.
        k1.reserve(64 * (password.size() + k.size() + userKey.size()));
        for (int i = 0; i < 64; ++i) {
            k1.insert(k1.end(), password.begin(), password.end());
            k1.insert(k1.end(), k.begin(), k.end());
            k1.insert(k1.end(), userKey.begin(), userKey.end());
        }
        // k holds at least 32 bytes: it is always a SHA-2 digest of 256 bits or more.
        const auto e = Platform::aesCBCEncrypt(ByteView(k).first(16), ByteView(k).subspan(16, 16),
                                               k1, Platform::BlockPadding::none);
        // A failing cipher ends the loop with the K of this pass; the caller's comparison
        // then fails, which is the answer for input the algorithm cannot take.
        if (e.status != Platform::CipherStatus::success) break;
        // The sum of the first 16 bytes modulo 3 equals them read as one big-endian number.
        unsigned sum = 0;
        // The shortcut holds because 256 leaves remainder 1 when divided by 3, so the place of a
        // byte in the number does not matter.
        for (std::size_t i = 0; i < 16; ++i)
            sum += e.output[i];
        static constexpr DigestAlgorithm next[] = {DigestAlgorithm::sha256, DigestAlgorithm::sha384,
                                                   DigestAlgorithm::sha512};
        k = digestOf(next[sum % 3], e.output);
        const int passes = pass + 1;
        // At least 64 passes run, and then the last byte of e decides: at pass 64 it must be at
        // most 32, at pass 65 at most 33. The limit reaches 255 at pass 287, so the loop ends
        // there at the latest.
        if (passes >= 64 && e.output.back() <= passes - 32) break;
    }
    // The last digest may have 48 or 64 bytes; the algorithm's result is its first 32.
    k.resize(32);
    return k;
}

Bytes PDFCrypt::objectKey(std::int64_t objNum, std::int64_t gen) const
{
    if (revision >= 5) return fileKey;
    Platform::Hasher hasher(DigestAlgorithm::md5);
    hasher.update(fileKey);
    // Object number and generation enter as 3 and 2 low bytes in this order, so equal strings in
    // different objects are encrypted under different keys.
    appendLittleEndian(hasher, static_cast<std::uint64_t>(objNum), 3);
    appendLittleEndian(hasher, static_cast<std::uint64_t>(gen), 2);
    if (algorithm == Algorithm::aesCBC) hasher.update(aesSalt);
    Bytes key = hasher.finish();
    // The key is 5 bytes longer than the file key, up to the 16 an MD5 digest has: a 5-byte file
    // key gives 10, one of 11 or more gives 16.
    key.resize(std::min<std::size_t>(fileKey.size() + 5, 16));
    return key;
}

Bytes PDFCrypt::decrypt(ByteView data, std::int64_t objNum, std::int64_t gen) const
{
    const Bytes key = objectKey(objNum, gen);
    if (algorithm == Algorithm::rc4) return rc4(key, data);

    // Data no longer than the vector holds no cipher block and decrypts to nothing, without an
    // error.
    if (data.size() <= aesBlock) return {};
    const ByteView iv = data.first(aesBlock);
    const ByteView body = data.subspan(aesBlock);
    // CBC works on whole blocks only: 40 stored bytes leave a body of 24 and are refused here,
    // with a message that names the length.
    if (body.size() % aesBlock != 0) {
        throw SigningError::pdf("AES stream length " + std::to_string(body.size()) +
                                " is not a multiple of 16");
    }
    auto result = Platform::aesCBCDecrypt(key, iv, body, Platform::BlockPadding::pkcs7);
    if (result.status != Platform::CipherStatus::success) failAES(result.status);
    return std::move(result.output);
}

Bytes PDFCrypt::encrypt(ByteView data, std::int64_t objNum, std::int64_t gen) const
{
    const Bytes key = objectKey(objNum, gen);
    // RC4 combines the data with a key stream by XOR, so encrypting and decrypting are the same
    // call and the length does not change.
    if (algorithm == Algorithm::rc4) return rc4(key, data);

    std::array<std::uint8_t, aesBlock> iv{};
    // Going on with the zero-filled array would give equal plain texts of one object equal cipher
    // texts.
    if (!Platform::randomBytes(iv)) {
        throw SigningError::pdf("could not generate an initialisation vector");
    }
    auto result = Platform::aesCBCEncrypt(key, iv, data, Platform::BlockPadding::pkcs7);
    if (result.status != Platform::CipherStatus::success) failAES(result.status);
    // The vector goes first because `decrypt` takes it from the first 16 bytes. Padding adds 1 to
    // 16 bytes, so 5 plain bytes are stored as 32 and 16 plain bytes as 48.
    Bytes out(iv.begin(), iv.end());
    out.insert(out.end(), result.output.begin(), result.output.end());
    return out;
}

PDFText PDFCrypt::encryptingStrings(PDFTextView text, std::int64_t objNum, std::int64_t gen) const
{
    if (stringsAreClear) return PDFText(text);
    return replacingStrings(text, [&](ByteView plain) { return encrypt(plain, objNum, gen); });
}

PDFText PDFCrypt::decryptingStrings(PDFTextView text, std::int64_t objNum, std::int64_t gen) const
{
    if (stringsAreClear) return PDFText(text);
    return replacingStrings(text, [&](ByteView stored) { return decrypt(stored, objNum, gen); });
}

PDFText PDFCrypt::movingStrings(PDFTextView text, std::optional<std::int64_t> from,
                                std::int64_t to) const
{
    if (stringsAreClear) return PDFText(text);
    return replacingStrings(text, [&](ByteView stored) {
        // Strings in an object stream are covered by the encryption of the stream as a whole, so
        // there is nothing to decrypt first.
        if (!from) return encrypt(stored, to, 0);
        try {
            return encrypt(decrypt(stored, *from, 0), to, 0);
        } catch (const SigningError&) {
            // One undecryptable string does not stop the move of the whole object. Its bytes stay
            // the same, though replacingStrings still writes them in hexadecimal form.
            return Bytes(stored.begin(), stored.end());
        }
    });
}

std::optional<std::int64_t> PDFCrypt::indexAfterKey(std::string_view key, ByteView bytes)
{
    const PDFTextView text = textOf(bytes);
    // An empty key would be found at every position.
    if (key.empty()) return std::nullopt;
    for (auto at = text.find(key); at != PDFTextView::npos; at = text.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        // A hit inside a longer name is passed over: "/U" in "/UE(a)/U(b)" gives the index before
        // "(b)". Without this test the look-up of /U could return the value of /UE.
        if (end == text.size() || !PDFByteUtilities::isNameContinuation(bytes[end])) {
            return static_cast<std::int64_t>(end);
        }
    }
    return std::nullopt;
}

std::optional<Bytes> PDFCrypt::stringValue(std::string_view key, ByteView bytes, bool insideArray)
{
    const auto after = indexAfterKey(key, bytes);
    if (!after) return std::nullopt;
    std::int64_t position = PDFReader::skippingWhitespace(bytes, *after);
    if (insideArray) {
        // With insideArray set, a string that stands directly after the key does not count; the
        // bracket is required.
        if (position >= static_cast<std::int64_t>(bytes.size()) ||
            bytes[static_cast<std::size_t>(position)] != '[') {
            return std::nullopt;
        }
        position = PDFReader::skippingWhitespace(bytes, position + 1);
    }
    return readString(bytes, position);
}

std::optional<std::vector<Bytes>> PDFCrypt::stringArray(std::string_view key, ByteView bytes)
{
    const auto after = indexAfterKey(key, bytes);
    if (!after) return std::nullopt;
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::int64_t position = PDFReader::skippingWhitespace(bytes, *after);
    if (position >= size || bytes[static_cast<std::size_t>(position)] != '[') return std::nullopt;
    ++position;

    std::vector<Bytes> strings;
    for (;;) {
        position = PDFReader::skippingWhitespace(bytes, position);
        // Data that ends before the closing bracket gives the strings read so far.
        if (position >= size || bytes[static_cast<std::size_t>(position)] == ']') return strings;
        // A successful read moves the position by at least one byte, which is what ends this loop.
        auto string = readString(bytes, position);
        if (!string) return strings;
        strings.push_back(std::move(*string));
    }
}

std::optional<Bytes> PDFCrypt::readString(ByteView bytes, std::int64_t& position)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (position < 0 || position >= size) return std::nullopt;
    const auto at = [&](std::int64_t i) { return bytes[static_cast<std::size_t>(i)]; };

    if (at(position) == '<') {
        if (position + 1 < size && at(position + 1) == '<') return std::nullopt;
        std::int64_t end = position + 1;
        // A hexadecimal string without ">" runs to the end of the data, and the position then
        // stops at the size, not one past it.
        while (end < size && at(end) != '>')
            ++end;
        const PDFTextView digits = textOf(bytes.subspan(
            static_cast<std::size_t>(position + 1), static_cast<std::size_t>(end - position - 1)));
        position = end < size ? end + 1 : size;
        return hexBytes(digits);
    }
    if (at(position) != '(') return std::nullopt;

    // A string the data ends inside gives what was gathered, a trailing backslash included.
    auto body = PDFEscapes::decodeLiteralBody(bytes, position + 1, true);
    position = body.end;
    return std::move(body.bytes);
}

Bytes PDFCrypt::hexBytes(std::string_view text)
{
    Bytes out;
    out.reserve(text.size() / 2 + 1);
    // The first digit of a pair while it waits for its second; -1 when none waits. "4 8 6" gives
    // 0x48, then 0x60 from the leftover digit.
    int high = -1;
    for (const char c : text) {
        const auto digit = ByteText::hexDigitValue(static_cast<std::uint8_t>(c));
        if (!digit) continue;
        const int value = *digit;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high * 16));
    return out;
}

Bytes PDFCrypt::rc4(ByteView key, ByteView data)
{
    // RC4's key schedule repeats the key bytes, so it has no meaning for an empty key.
    if (key.empty() || data.empty()) return {data.begin(), data.end()};
    return Platform::rc4(key, data);
}

} // namespace ZodivevErov
