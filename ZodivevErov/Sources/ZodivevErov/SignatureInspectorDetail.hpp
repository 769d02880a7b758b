#pragma once

// Internal to the signature inspector: the records that carry one signature through the
// whole-file pass, and the raw readers of signature dictionaries. Tests use them; callers of the
// library must not.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SignedCMS.hpp"

namespace ZodivevErov::SignatureInspector::detail {

// One signature dictionary found in the raw bytes. Offsets are into the whole file.
struct RawSignature {
    std::int64_t dictStart = 0;    // the "<<" that opens the dictionary
    std::int64_t dictEnd = 0;      // just after its ">>"
    std::int64_t outerStart = 0;   // the "(" or "<" that opens /Contents
    std::int64_t outerEnd = 0;     // just after the ")" or ">" that closes it
    std::int64_t payloadStart = 0; // outerStart + 1
    std::int64_t payloadEnd = 0;   // outerEnd - 1, the closing delimiter
    bool isHex = false;            // a hexadecimal string, else a literal one

    friend bool operator==(const RawSignature&, const RawSignature&) = default;
};

// What the scan found. An incomplete scan stopped early (work budget or entry cap): its entries
// are those before `stoppedAt`, the offset of the /Contents key it did not decide.
struct SignatureScan {
    std::vector<RawSignature> signatures;
    bool complete = true;
    std::optional<std::int64_t> stoppedAt;
};

// The bytes a byte range covers, as views into the shared file: (offset, length) pairs in
// order, never a copy, so large signed revisions are hashed in place.
struct SignedContent {
    std::shared_ptr<const Bytes> file;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;

    // The ranges as views; they live as long as `file`. The caller built the ranges within it.
    [[nodiscard]] std::vector<ByteView> views() const;
    // The covered bytes joined: for tests and small signatures only.
    [[nodiscard]] Bytes joined() const;
};

// The outcome of the integrity step for one signature.
struct IntegrityResult {
    Integrity integrity = Integrity::notChecked;
    // Just after the last covered byte; absent when the byte range was missing or rejected, or
    // /Contents gave no bytes. `signedContent` is absent with it.
    std::optional<std::int64_t> signedEnd;
    std::optional<SignedContent> signedContent;
    // For "adbe.x509.rsa_sha1" only: the /Cert certificate whose key verified the raw signature,
    // and the digest named in its PKCS#1 digest information.
    std::optional<CMS::LightCertificate> x509Signer;
    std::optional<ASN1::ObjectIdentifier> x509DigestAlgorithm;
};

// Everything read for one signature before its trust is judged.
struct Intermediate {
    RawSignature sig;
    std::string dictString; // the dictionary's bytes as UTF-8, invalid sequences as U+FFFD
    std::string subFilter;  // without its slash; empty when absent
    std::optional<std::chrono::sys_seconds> pdfDate; // /M
    std::optional<std::string> location;             // trimmed; absent when empty
    std::optional<std::string> reason;               // trimmed; absent when empty
    std::optional<Bytes> cms; // /Contents decoded and cut to its outer length
    std::optional<CMS::Parsed> parsed;
    std::optional<SignedCMS::Facts> facts;
    std::optional<SignedContent> signedContent;
    std::vector<CMS::LightCertificate> x509Certs; // /Cert of "adbe.x509.rsa_sha1"
    std::optional<CMS::LightCertificate> x509Signer;
    std::optional<ASN1::ObjectIdentifier> x509DigestAlgorithm;
    Integrity integrity = Integrity::notChecked;
    std::optional<std::int64_t> signedEndOffset;
    // The signer certificate once the whole-file pass has bound it; absent until then.
    std::optional<CMS::LightCertificate> boundSigner;
};

// The whole file and, computed at most once, the reader of its newest revision. Not shared
// between threads.
class LatestRevision {
public:
    explicit LatestRevision(std::shared_ptr<const Bytes> bytes) : bytes_(std::move(bytes)) {}

    [[nodiscard]] const std::shared_ptr<const Bytes>& bytes() const noexcept { return bytes_; }
    // The first call parses the file; a failure is remembered and never retried. Null after a
    // failure; the reader lives as long as this record.
    [[nodiscard]] const PDFReader* reader();

private:
    struct Unparsed {};
    struct Failed {};

    std::shared_ptr<const Bytes> bytes_;
    std::variant<Unparsed, PDFReader, Failed> cachedReader_;
};

// An object header "objNum gen obj".
struct ObjectHeader {
    std::int64_t objNum = 0;
    std::int64_t gen = 0;

    friend bool operator==(const ObjectHeader&, const ObjectHeader&) = default;
};

// ---- The scan

// Most entries one scan reports; the whole-file pass evaluates far fewer.
inline constexpr std::size_t maximumScanEntries = 1024;
// How far before its /Contents key a signature dictionary may open.
inline constexpr std::int64_t enclosingDictWindow = 0x20000;

// Every /Contents string of a signature dictionary, in file order, by a plain byte search that
// sees every revision (dictionaries inside object streams excepted). Usage-rights dictionaries
// are left out. Work is bounded by 16 x file size + 16 MiB bytes visited and by
// `maximumScanEntries`; a scan stopped by either says so.
[[nodiscard]] SignatureScan locateSignatureDicts(ByteView file);

// The nearest dictionary that opens at most `enclosingDictWindow` bytes before `keyOffset` and
// closes at or after `mustContainEnd`: its "<<" and the offset after its ">>".
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>>
enclosingDict(std::int64_t keyOffset, std::int64_t mustContainEnd, ByteView bytes);
// Offset just after the ">>" matching the "<<" at `from`; absent when none stands there or the
// dictionary does not close (strings and comments are skipped).
[[nodiscard]] std::optional<std::int64_t> matchDictEnd(std::int64_t from, ByteView bytes);
// Offset of the ")" closing the literal string whose "(" is at `openingParen`; absent when the
// data ends first.
[[nodiscard]] std::optional<std::int64_t> findMatchingLiteralStringEnd(std::int64_t openingParen,
                                                                       ByteView bytes);

// A /Type /Sig or /DocTimeStamp marker anywhere in the text, or one of the five signature
// sub-filters. `dictText` is UTF-8 (invalid bytes as U+FFFD).
[[nodiscard]] bool isSignatureDict(std::string_view dictText);
// A /TransformMethod naming UR3 or UR, at any depth outside strings.
[[nodiscard]] bool isUsageRightsDict(ByteView dictBytes);

// The object numbers of the catalog's /Perms /UR3 and /UR references; empty when there are
// none or /Perms does not read.
[[nodiscard]] std::set<std::int64_t> usageRightsObjectNumbers(PDFTextView rootDict,
                                                              const PDFReader& reader);
// The header standing right before `before`, separated from it by white space only, within 64
// bytes; absent otherwise.
[[nodiscard]] std::optional<ObjectHeader> precedingObjectHeader(std::int64_t before,
                                                                ByteView bytes);

// ---- Values of one dictionary

// The name after the first occurrence of the key (anywhere in the text), without its slash and
// undecoded; absent when no name follows.
[[nodiscard]] std::optional<std::string> parseName(std::string_view key, std::string_view dictText);
// The decoded bytes (still encrypted in an encrypted file) of the first string value of the key
// at any depth; absent when there is none.
[[nodiscard]] std::optional<Bytes> parseRawStringBytes(std::string_view key, ByteView dictBytes);
// The bytes between a literal string's parentheses, escapes decoded; a trailing backslash is
// dropped.
[[nodiscard]] Bytes unescapePDFLiteral(ByteView body);
// The bytes between a hexadecimal string's angle brackets; non-digits are skipped and an odd
// last digit is followed by 0.
[[nodiscard]] Bytes hexDecodeRaw(ByteView body);
// The same, except that an odd last digit is dropped.
[[nodiscard]] Bytes hexDecodeEvenDigits(ByteView body);
// A hexadecimal /Contents payload decoded and cut to its outer DER/BER length (uncut when the
// header does not measure); absent when nothing decodes.
[[nodiscard]] std::optional<Bytes> hexDecodeTrimmed(ByteView payload);
// The same for a literal /Contents payload.
[[nodiscard]] std::optional<Bytes> literalDecodeTrimmed(ByteView payload);
// A PDF date "D:YYYYMMDDHHmmSSOHH'mm'" (all after the year optional) as UTC; out-of-range
// fields carry over. Absent without four leading digits.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parsePDFDate(std::string_view text);
// A PDF text string as UTF-8: UTF-16BE after FE FF (absent when it does not decode), else UTF-8
// when valid, else Latin-1. Absent for no bytes.
[[nodiscard]] std::optional<std::string> decodePDFTextBytes(ByteView bytes);
// The certificates of /Cert (a string or an array of strings) that read, in order; each entry
// decrypted for `objRef` when the file's strings are encrypted and decryption gives DER.
[[nodiscard]] std::vector<CMS::LightCertificate>
parseX509CertEntries(ByteView dictBytes, const PDFCrypt* crypt, std::optional<ObjectHeader> objRef);

} // namespace ZodivevErov::SignatureInspector::detail
