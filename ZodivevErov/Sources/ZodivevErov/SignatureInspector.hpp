#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/SwissOfficialAuthority.hpp"
#include "ZodivevErov/TrustContext.hpp"
#include "ZodivevErov/TrustListAnchors.hpp"

// The verdict on every signature and document time stamp of a PDF, as plain values. Nothing here
// is shared or changed once built.
namespace ZodivevErov::SignatureInspector {

// Whether the signed bytes are intact and what happened to the file afterwards.
enum class Integrity {
    valid,        // the signature covers its bytes and nothing that matters changed afterwards
    invalid,      // the signature does not match the bytes it claims to cover
    notChecked,   // no usable byte range, CMS or certificate, or later revisions not judged
    changedLater, // the signed revision is intact but a later revision made a forbidden change
};

[[nodiscard]] std::string_view rawValue(Integrity integrity) noexcept;
// Exact, case-sensitive match of a raw value; absent for any other text.
[[nodiscard]] std::optional<Integrity> integrityFromRawValue(std::string_view text) noexcept;

// Outcome of the offline revocation check of the signer's chain.
enum class RevocationCheckStatus {
    good,          // every link is covered by a good OCSP response or CRL
    revoked,       // a certificate of the chain was revoked at or before the reference time
    notEmbedded,   // no reference time, a chain shorter than two, or a link without material
    notApplicable, // document time stamps have no revocation check
};

[[nodiscard]] std::string_view rawValue(RevocationCheckStatus status) noexcept;
// Exact, case-sensitive match of a raw value; absent for any other text.
[[nodiscard]] std::optional<RevocationCheckStatus>
revocationCheckStatusFromRawValue(std::string_view text) noexcept;

// Which trust-list entry anchors the signer's chain, or why none does. Built only through the
// factories, so a field that is not the case's payload keeps its default and `==` compares the
// case and its payload.
class TrustStatus {
public:
    enum class Kind {
        trustedZertES,             // provider, qualified
        trustedEIDAS,              // provider, territory, qualified
        trustedZertESAndEIDAS,     // provider, qualified
        trustedSwissGovernmentPKI, // provider
        trustedTimestamp,          // regime, provider, territory
        untrustedIssuer,           // issuerName
        unverified,
    };

    [[nodiscard]] static TrustStatus trustedZertES(std::string provider, bool qualified);
    [[nodiscard]] static TrustStatus trustedEIDAS(std::string provider, std::string territory,
                                                  bool qualified);
    [[nodiscard]] static TrustStatus trustedZertESAndEIDAS(std::string provider, bool qualified);
    [[nodiscard]] static TrustStatus trustedSwissGovernmentPKI(std::string provider);
    [[nodiscard]] static TrustStatus trustedTimestamp(TrustAnchorRegime regime,
                                                      std::string provider, std::string territory);
    [[nodiscard]] static TrustStatus untrustedIssuer(std::optional<std::string> issuerName);
    [[nodiscard]] static TrustStatus unverified();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // Payloads; empty, false or absent in the cases that do not carry them.
    [[nodiscard]] const std::string& provider() const noexcept { return provider_; }
    [[nodiscard]] bool qualified() const noexcept { return qualified_; }
    [[nodiscard]] const std::string& territory() const noexcept { return territory_; }
    [[nodiscard]] std::optional<TrustAnchorRegime> regime() const noexcept { return regime_; }
    [[nodiscard]] const std::optional<std::string>& issuerName() const noexcept
    {
        return issuerName_;
    }

    // The `qualified` payload of the three list cases; false for the others.
    [[nodiscard]] bool isTrustedQualified() const noexcept;
    [[nodiscard]] bool isTrustedTimestamp() const noexcept;
    // The provider of the five trusted cases; absent for untrustedIssuer and unverified.
    [[nodiscard]] std::optional<std::string> trustedProviderName() const;

    friend bool operator==(const TrustStatus&, const TrustStatus&) = default;

private:
    explicit TrustStatus(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string provider_;
    bool qualified_ = false;
    std::string territory_;
    std::optional<TrustAnchorRegime> regime_;
    std::optional<std::string> issuerName_;
};

// The overall classification, in this order.
enum class QualificationVerdict {
    verifiedQualified,                 // qualified; trusted time and revocation confirmed
    issuerTrustedUnverifiedRevocation, // qualified; trusted time or revocation not confirmed
    revoked,                           // a certificate of the chain was revoked
    expired,                           // a certificate of the chain was outside its validity
    documentTimestamp,                 // an intact document time stamp that is not expired
    standardOrUntrusted,               // any other signature that is not broken
    invalid,                           // broken, without signer, or not checkable when anchored
};

// Whether one more signature would break the document's certification or field lock.
class CountersignImpact {
public:
    enum class Kind { breaksCertification, safe, breaksFieldLock };

    [[nodiscard]] static CountersignImpact breaksCertification(std::int64_t permission);
    [[nodiscard]] static CountersignImpact safe();
    [[nodiscard]] static CountersignImpact breaksFieldLock();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The certification's permission for breaksCertification; absent otherwise.
    [[nodiscard]] std::optional<std::int64_t> permission() const noexcept { return permission_; }

    friend bool operator==(const CountersignImpact&, const CountersignImpact&) = default;

private:
    explicit CountersignImpact(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<std::int64_t> permission_;
};

// What one more signature would do to the document, read from its newest revision without
// checking any signature. An unreadable file, or one without a readable catalog, is safe: the
// caller learns nothing more. Never throws.
[[nodiscard]] CountersignImpact countersignImpact(ByteView pdf);

// What the verdict rests on, for display. Aggregate: members in this order.
struct TechnicalDetails {
    // The digest's display name: of a raw PKCS#1 signature, else of the CMS; for a time stamp
    // the imprint's, else the CMS's.
    std::optional<std::string> digestAlgorithmName;
    bool hasESSCertBinding = false; // the signed attributes carry an ESS signing-certificate hash
    bool signerBound = false;       // a signer certificate was found and bound to the signature
    bool byteRangeCoversFullFile = false; // the signed bytes end at the end of the file
    bool hasLaterRevisions = false;       // the signed bytes end before the end of the file
    std::optional<std::string> location;  // /Location, trimmed; absent when empty
    std::optional<std::string> reason;    // /Reason, trimmed; absent when empty
    std::optional<std::chrono::sys_seconds> certificateValidFrom;
    std::optional<std::chrono::sys_seconds> certificateValidTo;
    std::optional<std::string> certificateSerialHex; // "0A:1B:..." upper case
    std::optional<std::string> certificateFingerprintSHA256;
    // Common name (else organization) of each certificate of the chain, signer first.
    std::vector<std::string> certificateChainSubjects;
    bool isQcCompliance = false;
    bool isQcSSCD = false;
    bool hasQCPNaturalQSCDPolicy = false;
    bool hasQCPLegalPolicy = false; // QCP-l or QCP-l-qscd
    bool isElectronicSeal = false;
    RevocationCheckStatus revocationStatus = RevocationCheckStatus::notEmbedded;
    std::int64_t dssCertificateCount = 0;         // in the document security store
    std::int64_t dssOCSPCount = 0;                // in the store plus those in the CMS
    std::int64_t dssCRLCount = 0;                 // in the store plus those in the CMS
    std::optional<std::int64_t> docMDPPermission; // absent when the document is not certified
    bool hasFieldLockAll = false;

    friend bool operator==(const TechnicalDetails&, const TechnicalDetails&) = default;
};

// The verdict on one signature or document time stamp. Immutable once built.
class SignatureInfo {
public:
    // Stores every argument. `isTimestamp` is whether `subFilter` is exactly "ETSI.RFC3161".
    // Without a verdict one is derived from the sub-filter, integrity, trust and `hasDSS` only:
    // a time stamp is documentTimestamp when valid, else invalid; a signature that is invalid or
    // changedLater is invalid; one anchored as qualified on a list is verifiedQualified with
    // validation material and issuerTrustedUnverifiedRevocation without; any other is
    // standardOrUntrusted.
    SignatureInfo(std::optional<std::string> signerName,
                  std::optional<std::chrono::sys_seconds> signingTime, std::string subFilter,
                  Integrity integrity, bool hasDSS, bool claimsQualified, TrustStatus trust,
                  std::optional<std::string> issuerName,
                  std::optional<QualificationVerdict> verdict,
                  std::optional<std::chrono::sys_seconds> trustedSigningTime,
                  std::optional<std::int64_t> signedEndOffset, bool isElectronicSeal,
                  std::optional<SwissOfficialAuthority> swissAuthority,
                  TechnicalDetails technicalDetails);

    // The signer certificate's common name, else its organization name.
    [[nodiscard]] const std::optional<std::string>& signerName() const noexcept
    {
        return signerName_;
    }
    // The trusted signing time, else /M, else the CMS signing-time attribute (for a time stamp
    // the token's generation time first).
    [[nodiscard]] const std::optional<std::chrono::sys_seconds>& signingTime() const noexcept
    {
        return signingTime_;
    }
    // Backed by a verified time stamp; absent otherwise.
    [[nodiscard]] const std::optional<std::chrono::sys_seconds>& trustedSigningTime() const noexcept
    {
        return trustedSigningTime_;
    }
    // /SubFilter without its slash; empty when absent.
    [[nodiscard]] const std::string& subFilter() const noexcept { return subFilter_; }
    [[nodiscard]] bool isTimestamp() const noexcept { return isTimestamp_; }
    [[nodiscard]] bool isElectronicSeal() const noexcept { return isElectronicSeal_; }
    [[nodiscard]] Integrity integrity() const noexcept { return integrity_; }
    // Validation material for this signature is embedded in the file.
    [[nodiscard]] bool hasDSS() const noexcept { return hasDSS_; }
    [[nodiscard]] bool claimsQualified() const noexcept { return claimsQualified_; }
    [[nodiscard]] const TrustStatus& trust() const noexcept { return trust_; }
    [[nodiscard]] QualificationVerdict verdict() const noexcept { return verdict_; }
    // The signer certificate's issuer common name, else its organization name.
    [[nodiscard]] const std::optional<std::string>& issuerName() const noexcept
    {
        return issuerName_;
    }
    // Offset just after the last byte /ByteRange covers; absent without usable range or bytes.
    [[nodiscard]] std::optional<std::int64_t> signedEndOffset() const noexcept
    {
        return signedEndOffset_;
    }
    [[nodiscard]] const std::optional<SwissOfficialAuthority>& swissAuthority() const noexcept
    {
        return swissAuthority_;
    }
    [[nodiscard]] const TechnicalDetails& technicalDetails() const noexcept
    {
        return technicalDetails_;
    }

    friend bool operator==(const SignatureInfo&, const SignatureInfo&) = default;

private:
    std::optional<std::string> signerName_;
    std::optional<std::chrono::sys_seconds> signingTime_;
    std::optional<std::chrono::sys_seconds> trustedSigningTime_;
    std::string subFilter_;
    bool isTimestamp_;
    bool isElectronicSeal_;
    Integrity integrity_;
    bool hasDSS_;
    bool claimsQualified_;
    TrustStatus trust_;
    QualificationVerdict verdict_;
    std::optional<std::string> issuerName_;
    std::optional<std::int64_t> signedEndOffset_;
    std::optional<SwissOfficialAuthority> swissAuthority_;
    TechnicalDetails technicalDetails_;
};

// Every signature and document time stamp of a file, and whether that list is the whole story.
struct InspectionReport {
    // In the byte order of their /Contents values. When the list is not complete, its last entry
    // stands for everything that was not evaluated: empty sub-filter, integrity notChecked, trust
    // unverified, verdict invalid, no signed end.
    std::vector<SignatureInfo> signatures;
    // False when the scan stopped early (hostile shapes exhaust its work budget, or more than
    // 1,024 /Contents values) or more than 256 signatures were found: only the first 256 are
    // evaluated.
    bool complete = true;
    // Why the list is not complete: "signature scan stopped at offset {o}", "{n} signatures after
    // the first 256 were not checked".
    std::vector<std::string> diagnostics;
};

// The verdict on every signature and document time stamp of the PDF, read from its raw bytes
// (damaged cross-reference data and files encrypted with an empty user password included), in
// the byte order of their /Contents values; usage-rights signatures are left out. What cannot be
// read narrows a verdict or leaves a signature out; nothing throws. A null file gives nothing.
// The list may end with the stand-in entry of an incomplete report.
[[nodiscard]] std::vector<SignatureInfo>
inspect(std::shared_ptr<const Bytes> pdf, const TrustContext& trust = TrustContext::builtIn());
// The same over bytes copied once.
[[nodiscard]] std::vector<SignatureInfo>
inspect(ByteView pdf, const TrustContext& trust = TrustContext::builtIn());
[[nodiscard]] InspectionReport inspectReport(std::shared_ptr<const Bytes> pdf,
                                             const TrustContext& trust = TrustContext::builtIn());
[[nodiscard]] InspectionReport inspectReport(ByteView pdf,
                                             const TrustContext& trust = TrustContext::builtIn());

// The total length (identifier, length octets and contents) of the BER or DER element at
// `offset`; callers pass depth 0. Indefinite lengths are measured through their contents, at most
// 64 levels deep. A short-form length is not compared with the data, so the result may exceed
// it: callers treat a result below 1 or above their byte count as absent. Absent when the header
// is cut short, a long form has more than four octets or reaches past the data, or an
// indefinite element does not end.
[[nodiscard]] std::optional<std::int64_t> tlvLength(ByteView bytes, std::int64_t offset, int depth);

} // namespace ZodivevErov::SignatureInspector
