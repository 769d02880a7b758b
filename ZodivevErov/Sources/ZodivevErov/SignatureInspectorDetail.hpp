#pragma once

// Internal to the signature inspector: the records that carry one signature through the
// whole-file pass, and the raw readers of signature dictionaries. Tests use them; callers of the
// library must not.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/RevisionAudit.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"
#include "ZodivevErov/TrustContext.hpp"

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
    // Bytes the scan's walks visited, to show they stay linear in the file's size.
    std::int64_t work = 0;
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
    // For a CMS whose digest matched: the signer bound over the covered bytes, absent when none
    // binds (then the CMS is forged or its signer unknown).
    std::optional<CMS::LightCertificate> boundSigner;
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

// ---- Integrity of one signature

// Most signatures one inspection evaluates; what follows is summed up in one stand-in entry.
inline constexpr std::size_t maximumEvaluatedSignatures = 256;

// The two (offset, length) pairs of a /ByteRange, in order.
using ByteRange = std::array<std::pair<std::int64_t, std::int64_t>, 2>;

// The /ByteRange of a signature dictionary's text: at the first "/ByteRange" anywhere (even inside
// a longer name), an inline array when "[" follows after space, LF, CR or TAB, else the array of
// the object it references, read through the newest revision. Between the array's first "[" and
// the next "]", tokens split at those four separators that read wholly as decimal integers with an
// optional sign (64 bits, locale-free) count; exactly four, none negative. Absent otherwise.
[[nodiscard]] std::optional<ByteRange> parseByteRange(std::string_view dictText,
                                                      LatestRevision& latest);

// The revision audits of one file: one session, whose audits share what they read, and one
// verdict per signed end (signatures over one revision share it).
class AuditVerdicts {
public:
    explicit AuditVerdicts(LatestRevision& latest);
    [[nodiscard]] RevisionAudit::Verdict verdict(std::int64_t signedEnd,
                                                 const RevisionAudit::SignatureHolds& holds);

private:
    RevisionAudit::Session session_;
    std::map<std::int64_t, RevisionAudit::Verdict> known_;
};

// Integrity, signed end and signed content of a record whose dictionary, sub-filter, /Contents,
// CMS, facts and /Cert certificates are read. The byte range must lie in the file and frame
// /Contents (the first pair from 0 to its opening delimiter or just after, the second from just
// after its closing delimiter or on it); else notChecked without signed end. A raw
// "adbe.x509.rsa_sha1" signature binds the first /Cert key that verifies it (none: notChecked
// without certificates, invalid with); a CMS must cover the signed bytes (false: invalid;
// undecidable: notChecked) and, when its signer identifier names a certificate whose key could
// verify the SignerInfo's algorithm, bind it (else invalid). What is covered and bound then takes
// the revision audit's verdict: allowed valid, disallowed changedLater, undetermined notChecked.
// `holds` answers the audit for the signatures of widgets added after this one.
[[nodiscard]] IntegrityResult
computeIntegrityAndEnd(const Intermediate& record,
                       const std::vector<CMS::LightCertificate>& dssCerts, LatestRevision& latest,
                       AuditVerdicts& audits, const RevisionAudit::SignatureHolds& holds = {});

// ---- Trust evaluation of one record

// Certificates that may serve as issuers, owned by the CMS, the store and the trust context (they
// must outlive the pool); no two share a SHA-256.
using CertificatePool = std::vector<const CMS::LightCertificate*>;
// A chain from the leaf up, owned like a pool's certificates.
using CertificateChain = std::vector<const CMS::LightCertificate*>;

// A chain that reached an accepted anchor: the leaf first, the listed certificate last.
struct TrustedChain {
    TrustAnchor anchor;
    CertificateChain chain;
};

// A document time stamp whose token verified and whose chain is anchored and valid at its
// generation time; `signedEnd` is the end of the bytes it covers.
struct DocumentTimestamp {
    std::int64_t signedEnd = 0;
    std::chrono::sys_seconds genTime;
};

// What the evaluation of every record of one file shares, one thread at a time. The store and the
// context must outlive the evaluation.
struct DocumentFacts {
    const OfflineValidation::DSSStore& dss;
    const TrustContext& trust;
    std::int64_t fileSize = 0;
    std::optional<std::int64_t> docMDPPermission;
    bool hasFieldLockAll = false;
    std::vector<DocumentTimestamp> docTimestamps;
    // Certificate, OCSP and CRL signature checks already made for this document: the store's
    // material is checked once however many signatures it serves. One thread at a time.
    std::shared_ptr<SignerInfoVerifier::VerificationMemo> verificationMemo =
        std::make_shared<SignerInfoVerifier::VerificationMemo>();
};

// The certificates of `first`, then those of `second` whose SHA-256 (exact text) is not yet in.
[[nodiscard]] CertificatePool mergedCerts(const CertificatePool& first,
                                          std::span<const CMS::LightCertificate> second);

// A record's pool: the CMS's certificates (else the /Cert ones), those inside the CMS's OCSP
// responses, the store's, then the context's bundled ones. Views into all of them.
[[nodiscard]] CertificatePool certificatePool(const Intermediate& record,
                                              const OfflineValidation::DSSStore& dss,
                                              const TrustContext& trust);

// The CMS's signer bound as the evaluation binds it: over the SHA-1 the SignedData carries (for
// "adbe.pkcs7.sha1" or content of 20 octets), else over the covered bytes, else through its signed
// attributes alone; `extraCerts` (the store's) serve when the CMS lacks the certificate.
[[nodiscard]] std::optional<CMS::LightCertificate>
bindSigner(const CMS::Parsed& parsed, const std::optional<SignedCMS::Facts>& facts,
           std::string_view subFilter, const std::optional<SignedContent>& content,
           const std::vector<CMS::LightCertificate>& extraCerts);

// The certificate that signed the record: the raw X.509 signer, else the one the whole-file pass
// bound, else the CMS's signer bound over its direct content with the store's certificates as
// extras. Absent when none binds.
[[nodiscard]] std::optional<CMS::LightCertificate>
resolveSigner(const Intermediate& record, const OfflineValidation::DSSStore& dss);

// The chain from `leaf` to the first accepted anchor: for a signature a qca anchor, for a time
// stamp a qtst-listed leaf itself, else any anchor outside the Swiss Government PKI above a leaf
// with the time-stamping usage. At most eight issuers; each is the first CA of the pool whose name
// matches and whose key verifies the certificate below (no backtracking). Absent when no accepted
// anchor is reached. The chain points into `pool` and at `leaf`.
[[nodiscard]] std::optional<TrustedChain> buildTrustedChain(const CMS::LightCertificate& leaf,
                                                            const CertificatePool& pool,
                                                            bool isTimeStamp,
                                                            const TrustContext& trust);

// Whether every certificate of the chain has both validity bounds and covers `at` (inclusive).
[[nodiscard]] bool chainValidAt(const CertificateChain& chain, std::chrono::sys_seconds at);

// The time proven by the first signature time-stamp token that verifies over the signature value
// and whose authority chains to an accepted anchor valid at its genTime; else the earliest
// document time stamp applied to a later revision (signedEnd strictly greater; first listed on
// ties). Absent when neither exists.
[[nodiscard]] std::optional<std::chrono::sys_seconds>
resolveTrustedSigningTime(const CMS::Parsed* parsed, std::optional<std::int64_t> signedEndOffset,
                          const OfflineValidation::DSSStore& dss,
                          std::span<const DocumentTimestamp> docTimestamps,
                          const TrustContext& trust);

// False without a reference time or for an empty chain; else whether some certificate lacks a
// validity bound or does not cover the reference time (bounds inclusive).
[[nodiscard]] bool chainOutsideValidity(std::optional<std::chrono::sys_seconds> referenceTime,
                                        const CertificateChain& chain);

// What the embedded OCSP responses and CRLs (the store's first, then the CMS's) say about every
// link of the chain below its anchor at the reference time: revoked as soon as a verified source
// says so, good when each link is covered, else notEmbedded (also without a reference time or
// for a chain shorter than two).
[[nodiscard]] OfflineValidation::RevocationOutcome chainRevocationOutcome(
    std::optional<std::chrono::sys_seconds> referenceTime, const CertificateChain& chain,
    std::span<const OfflineValidation::ParsedOCSP> storeOCSPs,
    std::span<const OfflineValidation::ParsedCRL> storeCRLs, const CertificatePool& pool,
    std::span<const OfflineValidation::ParsedOCSP> cmsOCSPs,
    std::span<const OfflineValidation::ParsedCRL> cmsCRLs);

[[nodiscard]] RevocationCheckStatus
revocationCheckStatus(const OfflineValidation::RevocationOutcome& outcome);

// Whether the signer's certificate claims qualified status: a regulated Swiss seal under a qca
// anchor of ZertES (or both lists), a QCP-n-qscd or QCP-l-qscd policy, or QcCompliance with
// QcSSCD. False without a signer.
[[nodiscard]] bool computeClaimsQualified(const CMS::LightCertificate* signer,
                                          const std::optional<TrustedChain>& chain);

// The verdict on one record. Never fails: what does not read or verify narrows the result.
[[nodiscard]] SignatureInfo makeSignatureInfo(const Intermediate& record,
                                              const DocumentFacts& document);

} // namespace ZodivevErov::SignatureInspector::detail
