/*
 * Builds the plain values that describe a signature's outcome and converts two of the enums to and
 * from text. The factories set only the payload their kind carries, leaving the rest at defaults
 * so that the defaulted equality stays meaningful. SignatureInfo gathers these values and, when no
 * verdict is supplied, derives one from them during construction.
 */
#include "ZodivevErov/SignatureInspector.hpp"

#include <utility>

#include "ZodivevErov/SubFilter.hpp"

namespace ZodivevErov::SignatureInspector {

std::string_view rawValue(Integrity integrity) noexcept
{
    switch (integrity) {
    case Integrity::valid: return "valid";
    case Integrity::invalid: return "invalid";
    case Integrity::notChecked: return "notChecked";
    case Integrity::changedLater: return "changedLater";
    }
    // Reached only by a value outside the enumerators; the empty text then matches no raw value.
    return {};
}

// Searches the list through rawValue, so the spellings exist once. A new enumerator has to be
// added to this list as well, or its text will not parse back.
std::optional<Integrity> integrityFromRawValue(std::string_view text) noexcept
{
    for (const auto integrity :
         {Integrity::valid, Integrity::invalid, Integrity::notChecked, Integrity::changedLater}) {
        if (rawValue(integrity) == text) return integrity;
    }
    return std::nullopt;
}

std::string_view rawValue(RevocationCheckStatus status) noexcept
{
    switch (status) {
    case RevocationCheckStatus::good: return "good";
    case RevocationCheckStatus::revoked: return "revoked";
    case RevocationCheckStatus::notEmbedded: return "notEmbedded";
    case RevocationCheckStatus::notApplicable: return "notApplicable";
    }
    return {};
}

std::optional<RevocationCheckStatus>
revocationCheckStatusFromRawValue(std::string_view text) noexcept
{
    // This list too must name every enumerator that should be readable from text.
    for (const auto status :
         {RevocationCheckStatus::good, RevocationCheckStatus::revoked,
          RevocationCheckStatus::notEmbedded, RevocationCheckStatus::notApplicable}) {
        if (rawValue(status) == text) return status;
    }
    return std::nullopt;
}

TrustStatus TrustStatus::trustedZertES(std::string provider, bool qualified)
{
    TrustStatus status(Kind::trustedZertES);
    status.provider_ = std::move(provider);
    status.qualified_ = qualified;
    return status;
}

TrustStatus TrustStatus::trustedEIDAS(std::string provider, std::string territory, bool qualified)
{
    TrustStatus status(Kind::trustedEIDAS);
    status.provider_ = std::move(provider);
    status.territory_ = std::move(territory);
    status.qualified_ = qualified;
    return status;
}

// Takes no territory, although the anchor counts for both regimes; territory() stays empty.
TrustStatus TrustStatus::trustedZertESAndEIDAS(std::string provider, bool qualified)
{
    TrustStatus status(Kind::trustedZertESAndEIDAS);
    status.provider_ = std::move(provider);
    status.qualified_ = qualified;
    return status;
}

TrustStatus TrustStatus::trustedSwissGovernmentPKI(std::string provider)
{
    TrustStatus status(Kind::trustedSwissGovernmentPKI);
    status.provider_ = std::move(provider);
    return status;
}

// The only factory that sets a regime; qualified() stays false, so a time stamp never counts as a
// qualified signature.
TrustStatus TrustStatus::trustedTimestamp(TrustAnchorRegime regime, std::string provider,
                                          std::string territory)
{
    TrustStatus status(Kind::trustedTimestamp);
    status.regime_ = regime;
    status.provider_ = std::move(provider);
    status.territory_ = std::move(territory);
    return status;
}

// The name goes to issuerName_ and not provider_, so an issuer without an anchor is not reported
// as a trusted provider.
TrustStatus TrustStatus::untrustedIssuer(std::optional<std::string> issuerName)
{
    TrustStatus status(Kind::untrustedIssuer);
    status.issuerName_ = std::move(issuerName);
    return status;
}

TrustStatus TrustStatus::unverified()
{
    return TrustStatus(Kind::unverified);
}

bool TrustStatus::isTrustedQualified() const noexcept
{
    switch (kind_) {
    case Kind::trustedZertES:
    case Kind::trustedEIDAS:
    case Kind::trustedZertESAndEIDAS: return qualified_;
    // The government PKI and time stamp kinds are trusted but end here, as they carry no qualified
    // payload.
    default: return false;
    }
}

bool TrustStatus::isTrustedTimestamp() const noexcept
{
    return kind_ == Kind::trustedTimestamp;
}

std::optional<std::string> TrustStatus::trustedProviderName() const
{
    // Lists the kinds without a provider, so a newly added kind would return its provider, even an
    // empty one, unless it is named here.
    if (kind_ == Kind::untrustedIssuer || kind_ == Kind::unverified) return std::nullopt;
    return provider_;
}

// The only kind with a permission. It takes part in equality, so two impacts with permissions 1
// and 2 differ.
CountersignImpact CountersignImpact::breaksCertification(std::int64_t permission)
{
    CountersignImpact impact(Kind::breaksCertification);
    impact.permission_ = permission;
    return impact;
}

CountersignImpact CountersignImpact::safe()
{
    return CountersignImpact(Kind::safe);
}

CountersignImpact CountersignImpact::breaksFieldLock()
{
    return CountersignImpact(Kind::breaksFieldLock);
}

namespace {

// The verdict of a result built without one. Deliberately coarse: it looks at neither the
// certificate's claims nor revocation, only at the integrity, the anchor and whether validation
// material is embedded.
QualificationVerdict fallbackVerdict(std::string_view subFilter, Integrity integrity,
                                     const TrustStatus& trust, bool hasDSS)
{
    // Time stamps are decided first and by integrity alone: neither trust nor hasDSS matters, and
    // notChecked gives invalid just as a broken one does.
    if (subFilter == SubFilter::documentTimeStamp) {
        return integrity == Integrity::valid ? QualificationVerdict::documentTimestamp
                                             : QualificationVerdict::invalid;
    }
    // Comes before the trust test so that a qualified anchor cannot outweigh damaged or
    // forbiddenly changed content.
    if (integrity == Integrity::invalid || integrity == Integrity::changedLater) {
        return QualificationVerdict::invalid;
    }
    // A qualified anchor with embedded material gives verifiedQualified, without it
    // issuerTrustedUnverifiedRevocation. A trusted but not qualified anchor falls through to
    // standardOrUntrusted.
    if (trust.isTrustedQualified()) {
        return hasDSS ? QualificationVerdict::verifiedQualified
                      : QualificationVerdict::issuerTrustedUnverifiedRevocation;
    }
    return QualificationVerdict::standardOrUntrusted;
}

} // namespace

// Members are initialized in the order the class declares them, and two depend on earlier ones:
// isTimestamp_ reads subFilter_, and the fallback verdict reads subFilter_, integrity_, trust_ and
// hasDSS_. They read the members because the string and trust arguments have already been moved
// from. Declaring verdict_ or isTimestamp_ earlier in the class would make them read members not
// yet built. A supplied verdict is stored as given, without comparing it with the other arguments.
SignatureInfo::SignatureInfo(std::optional<std::string> signerName,
                             std::optional<std::chrono::sys_seconds> signingTime,
                             std::string subFilter, Integrity integrity, bool hasDSS,
                             bool claimsQualified, TrustStatus trust,
                             std::optional<std::string> issuerName,
                             std::optional<QualificationVerdict> verdict,
                             std::optional<std::chrono::sys_seconds> trustedSigningTime,
                             std::optional<std::int64_t> signedEndOffset, bool isElectronicSeal,
                             std::optional<SwissOfficialAuthority> swissAuthority,
                             TechnicalDetails technicalDetails)
    : signerName_(std::move(signerName)), signingTime_(signingTime),
      trustedSigningTime_(trustedSigningTime), subFilter_(std::move(subFilter)),
      isTimestamp_(subFilter_ == SubFilter::documentTimeStamp), isElectronicSeal_(isElectronicSeal),
      integrity_(integrity), hasDSS_(hasDSS), claimsQualified_(claimsQualified),
      trust_(std::move(trust)),
      verdict_(verdict ? *verdict : fallbackVerdict(subFilter_, integrity_, trust_, hasDSS_)),
      issuerName_(std::move(issuerName)), signedEndOffset_(signedEndOffset),
      swissAuthority_(std::move(swissAuthority)), technicalDetails_(std::move(technicalDetails))
{
}

} // namespace ZodivevErov::SignatureInspector
