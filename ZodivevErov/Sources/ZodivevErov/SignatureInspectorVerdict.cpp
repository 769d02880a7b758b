/*
 * Turns one signature record and the document-wide facts into the SignatureInfo reported for it.
 * makeSignatureInfo resolves the signer and the certificate pool into an Evaluation, then the
 * sub-filter picks the document time-stamp path or the signature path. Each path stores a trusted
 * chain in the Evaluation before calling anything that reads it, settles a time, and chooses trust
 * and verdict together. That choice is a list of early returns in which the first match wins, so
 * the order of the tests is part of the result. technicalDetails runs last and only describes; it
 * takes no part in the verdict.
 */
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include <algorithm>
#include <cstdio>

#include "ZodivevErov/SubFilter.hpp"
#include "ZodivevErov/SwissOfficialAuthorityClassifier.hpp"

namespace ZodivevErov::SignatureInspector::detail {

namespace {

using OfflineValidation::RevocationOutcome;

bool hasPolicy(const CMS::LightCertificate& certificate, const ASN1::ObjectIdentifier& policy)
{
    return std::find(certificate.policies.begin(), certificate.policies.end(), policy) !=
           certificate.policies.end();
}

// "0A:1B:..." through snprintf; "" for an empty serial.
std::string serialText(const Bytes& serial)
{
    std::string text;
    for (const std::uint8_t byte : serial) {
        // Two hex digits and the terminating zero; a byte never needs more.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        // The separator goes in front of every byte but the first, so the text never ends in a
        // colon: one byte 0x0A gives "0A", and a following 0x1B makes it "0A:1B".
        if (!text.empty()) text += ':';
        text += digits;
    }
    return text;
}

// Maps the anchor's regime to a trust status. The qualified flag is dropped for sgPKI, which
// leaves the switch for the final return, and the territory is carried only for an anchor that is
// eIDAS alone.
TrustStatus regimeCase(const TrustAnchor& anchor, bool qualified)
{
    switch (anchor.regime) {
    case TrustAnchorRegime::zertes:
        return TrustStatus::trustedZertES(anchor.providerName, qualified);
    case TrustAnchorRegime::eidas:
        return TrustStatus::trustedEIDAS(anchor.providerName, anchor.territory, qualified);
    case TrustAnchorRegime::both:
        return TrustStatus::trustedZertESAndEIDAS(anchor.providerName, qualified);
    case TrustAnchorRegime::sgPKI: break;
    }
    return TrustStatus::trustedSwissGovernmentPKI(anchor.providerName);
}

// Trust and verdict travel as one value, so each branch has to state both and neither can be left
// over from another branch.
struct Decision {
    TrustStatus trust;
    QualificationVerdict verdict;
};

// What both paths share: the signer, its pool and the record's own facts.
struct Evaluation {
    // Held by reference: the record and the document must outlive the Evaluation.
    const Intermediate& record;
    const DocumentFacts& document;
    std::optional<CMS::LightCertificate> signer;
    CertificatePool pool;
    // Empty at construction. The two path functions fill it once a signer is known, and it stays
    // empty when no chain to an anchor is found.
    std::optional<TrustedChain> chain;

    [[nodiscard]] const CMS::LightCertificate* signerPointer() const
    {
        // Points into this object's own optional, so the pointer must not be used after the
        // Evaluation is gone or the signer is replaced.
        return signer ? &*signer : nullptr;
    }
    [[nodiscard]] const CMS::Parsed* parsed() const
    {
        return record.parsed ? &*record.parsed : nullptr;
    }
    [[nodiscard]] CertificateChain anchoredChain() const
    {
        return chain ? chain->chain : CertificateChain{};
    }
    [[nodiscard]] TrustStatus untrusted() const
    {
        // Without a signer there is no issuer to name, and the status then carries an absent name.
        return TrustStatus::untrustedIssuer(signer ? signer->issuerCommonName() : std::nullopt);
    }
    // Covers two integrity values only. Being not broken is therefore not the same as being valid,
    // and callers that need a positive result compare with Integrity::valid themselves.
    [[nodiscard]] bool integrityBroken() const
    {
        return record.integrity == Integrity::invalid ||
               record.integrity == Integrity::changedLater;
    }
    // Call this only after the path has tried to build the chain; earlier, the anchored chain
    // passed on here would be empty.
    [[nodiscard]] bool hasValidationMaterial() const
    {
        // Lasting empty lists for a record without a parsed CMS, so both arms of the conditionals
        // below name an existing vector.
        static const std::vector<OfflineValidation::ParsedOCSP> noOCSPs;
        static const std::vector<OfflineValidation::ParsedCRL> noCRLs;
        const CMS::Parsed* cms = parsed();
        return document.dss.hasValidationMaterial(
            record.cms ? std::optional<ByteView>(*record.cms) : std::nullopt, signerPointer(),
            anchoredChain(), cms ? cms->embeddedOCSPs : noOCSPs, cms ? cms->embeddedCRLs : noCRLs);
    }
};

TechnicalDetails technicalDetails(const Evaluation& evaluation, bool isTimestamp,
                                  bool isElectronicSeal, RevocationCheckStatus revocationStatus)
{
    const Intermediate& record = evaluation.record;
    const DocumentFacts& document = evaluation.document;
    const CMS::Parsed* parsed = evaluation.parsed();
    TechnicalDetails details;
    // For a time stamp the relevant digest is the one over the stamped data, hence the imprint
    // algorithm. For either kind the CMS digest algorithm is the fallback, and with neither
    // present the name keeps its default.
    std::optional<ASN1::ObjectIdentifier> digest =
        isTimestamp ? (record.facts ? record.facts->imprintAlgorithm : std::nullopt)
                    : record.x509DigestAlgorithm;
    if (!digest && parsed) digest = parsed->digestAlgorithm;
    if (digest) details.digestAlgorithmName = SignedCMS::name(digest);
    details.hasESSCertBinding = parsed && parsed->signingCertificateHash;
    details.signerBound = evaluation.signer.has_value();
    // With a file of 12000 bytes, a signed end of 12000 sets this flag and clears the next one,
    // while 9000 does the opposite. Both stay false when the offset is absent or lies beyond the
    // end of the file.
    details.byteRangeCoversFullFile =
        record.signedEndOffset && *record.signedEndOffset == document.fileSize;
    details.hasLaterRevisions =
        record.signedEndOffset && *record.signedEndOffset < document.fileSize;
    details.location = record.location;
    details.reason = record.reason;
    if (const CMS::LightCertificate* signer = evaluation.signerPointer()) {
        details.certificateValidFrom = signer->notBefore;
        details.certificateValidTo = signer->notAfter;
        details.certificateSerialHex = serialText(signer->serial);
        details.certificateFingerprintSHA256 = signer->sha256Hex;
        // Without an anchored chain the list falls back to the signer alone, so an untrusted
        // signature still shows its own subject. Certificates without a common name are skipped,
        // so the list can be shorter than the chain.
        const CertificateChain subjects =
            evaluation.chain ? evaluation.chain->chain : CertificateChain{signer};
        for (const CMS::LightCertificate* certificate : subjects)
            if (auto name = certificate->commonName())
                details.certificateChainSubjects.push_back(std::move(*name));
        details.isQcCompliance = signer->isQcCompliance;
        details.isQcSSCD = signer->isQcSSCD;
        details.hasQCPNaturalQSCDPolicy = hasPolicy(*signer, CMS::oidQCPNaturalQSCD());
        // Either legal-person policy sets this flag, with or without the QSCD variant, so it says
        // less than computeClaimsQualified, which accepts only the QSCD one.
        details.hasQCPLegalPolicy =
            hasPolicy(*signer, CMS::oidQCPLegal()) || hasPolicy(*signer, CMS::oidQCPLegalQSCD());
    }
    details.isElectronicSeal = isElectronicSeal;
    details.revocationStatus = revocationStatus;
    const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    details.dssCertificateCount = count(document.dss.certificates.size());
    // Adds the responses in the DSS to those embedded in the CMS, without matching them up: two in
    // the DSS and one embedded give 3, even if the embedded one repeats another.
    details.dssOCSPCount =
        count(document.dss.ocsps.size() + (parsed ? parsed->embeddedOCSPs.size() : 0));
    details.dssCRLCount =
        count(document.dss.crls.size() + (parsed ? parsed->embeddedCRLs.size() : 0));
    details.docMDPPermission = document.docMDPPermission;
    details.hasFieldLockAll = document.hasFieldLockAll;
    return details;
}

// Judges a document time stamp. The time comes from the token, then from the PDF date, then from
// the signing-time attribute. No revocation outcome is computed on this path, so the details
// report it as not applicable.
SignatureInfo documentTimestampInfo(Evaluation& evaluation)
{
    const Intermediate& record = evaluation.record;
    const CMS::Parsed* parsed = evaluation.parsed();
    std::optional<std::chrono::sys_seconds> stampTime =
        record.facts ? record.facts->genTime : std::nullopt;
    // Must be read before the fallbacks below fill stampTime, since afterwards a claimed time
    // looks the same as one from the token.
    const bool timeFromToken = stampTime.has_value();
    if (!stampTime) stampTime = record.pdfDate;
    if (!stampTime && parsed) stampTime = parsed->signingTime;
    if (evaluation.signer) {
        evaluation.chain =
            buildTrustedChain(*evaluation.signer, evaluation.pool, true, evaluation.document.trust);
    }

    // integrityBroken names two values only; this test keeps any other value that is not valid
    // from earning the documentTimestamp verdict.
    const bool valid = record.integrity == Integrity::valid;
    const Decision decision = [&]() -> Decision {
        if (evaluation.integrityBroken())
            return {TrustStatus::unverified(), QualificationVerdict::invalid};
        // A missing chain has two meanings. With no signer, nothing is established and the verdict
        // is invalid even if the integrity is valid; with a signer, an intact stamp keeps its
        // documentTimestamp verdict and only its issuer is untrusted.
        if (!evaluation.chain) {
            if (!evaluation.signer)
                return {TrustStatus::unverified(), QualificationVerdict::invalid};
            return {evaluation.untrusted(), valid ? QualificationVerdict::documentTimestamp
                                                  : QualificationVerdict::invalid};
        }
        // Without any time the chain cannot be placed within its validity period, so that case is
        // reported like an expired one and loses the anchor's trust as well.
        if (!stampTime || !chainValidAt(evaluation.chain->chain, *stampTime))
            return {evaluation.untrusted(), QualificationVerdict::expired};
        const TrustAnchor& anchor = evaluation.chain->anchor;
        return {TrustStatus::trustedTimestamp(anchor.regime, anchor.providerName, anchor.territory),
                valid ? QualificationVerdict::documentTimestamp : QualificationVerdict::invalid};
    }();
    // A time only claimed by /M or the signing-time attribute is never reported as trusted.
    const std::optional<std::chrono::sys_seconds> trustedTime =
        decision.trust.isTrustedTimestamp() && timeFromToken ? stampTime : std::nullopt;
    const CMS::LightCertificate* signer = evaluation.signerPointer();
    // The fixed arguments state what a time stamp does not have here: no qualified claim, no
    // electronic seal and no authority classification.
    return SignatureInfo(
        signer ? signer->commonName() : std::nullopt, stampTime, record.subFilter, record.integrity,
        evaluation.hasValidationMaterial(), false, decision.trust,
        signer ? signer->issuerCommonName() : std::nullopt, decision.verdict, trustedTime,
        record.signedEndOffset, false, std::nullopt,
        technicalDetails(evaluation, true, false, RevocationCheckStatus::notApplicable));
}

// Judges an ordinary signature or seal. The chain has to be built before the qualified claim, the
// validity test and the revocation outcome, because all three take it as input.
SignatureInfo signatureInfo(Evaluation& evaluation)
{
    const Intermediate& record = evaluation.record;
    const DocumentFacts& document = evaluation.document;
    const CMS::Parsed* parsed = evaluation.parsed();
    const auto trustedTime = resolveTrustedSigningTime(parsed, record.signedEndOffset, document.dss,
                                                       document.docTimestamps, document.trust);
    // The reference time may come from a mere claim (PDF date or signing-time attribute) and is
    // used to judge validity and revocation. trustedTime is kept apart because only that one may
    // confirm a qualified signature: with just a PDF date, the checks run at that date but the
    // verdict cannot reach verifiedQualified.
    std::optional<std::chrono::sys_seconds> referenceTime = trustedTime;
    if (!referenceTime) referenceTime = record.pdfDate;
    if (!referenceTime && parsed) referenceTime = parsed->signingTime;

    const CMS::LightCertificate* signer = evaluation.signerPointer();
    const bool isElectronicSeal = signer && signer->isElectronicSeal();
    if (signer)
        evaluation.chain = buildTrustedChain(*signer, evaluation.pool, false, document.trust);
    const bool claimsQualified = computeClaimsQualified(signer, evaluation.chain);
    const bool hasDSS = evaluation.hasValidationMaterial();
    const CertificateChain chain = evaluation.anchoredChain();
    const bool outside = chainOutsideValidity(referenceTime, chain);
    // The spans passed below do not own their elements, so the empty case needs storage that
    // outlives the call.
    static const std::vector<OfflineValidation::ParsedOCSP> noOCSPs;
    static const std::vector<OfflineValidation::ParsedCRL> noCRLs;
    const RevocationOutcome outcome = chainRevocationOutcome(
        referenceTime, chain, document.dss.ocsps, document.dss.crls, evaluation.pool,
        parsed ? std::span(parsed->embeddedOCSPs) : std::span(noOCSPs),
        parsed ? std::span(parsed->embeddedCRLs) : std::span(noCRLs));

    const Decision decision = [&]() -> Decision {
        // Bytes nobody could check are no signature of the signer: a CMS pasted under a byte
        // range that frames nothing would otherwise show its signer under a trusted regime.
        if (record.integrity != Integrity::valid) {
            // The signer decides only the trust status here: its issuer is named as untrusted when
            // known. The verdict is invalid either way.
            if (!signer) return {TrustStatus::unverified(), QualificationVerdict::invalid};
            return {evaluation.untrusted(), QualificationVerdict::invalid};
        }
        // Tested before the validity period, so a chain that is both revoked and outside its
        // validity is reported as revoked.
        if (outcome.kind() == RevocationOutcome::Kind::revoked)
            return {evaluation.untrusted(), QualificationVerdict::revoked};
        if (outside) return {evaluation.untrusted(), QualificationVerdict::expired};
        if (!evaluation.chain) {
            if (!signer) return {TrustStatus::unverified(), QualificationVerdict::invalid};
            return {evaluation.untrusted(), QualificationVerdict::standardOrUntrusted};
        }
        const TrustAnchor& anchor = evaluation.chain->anchor;
        // The qualified outcome needs all three: an anchor of the qca kind, a certificate that
        // claims qualification, and a regime other than sgPKI. If one fails, the anchor's regime
        // is still reported below, with qualified set to false.
        if (anchor.serviceKind == TrustAnchorServiceKind::qca && claimsQualified &&
            anchor.regime != TrustAnchorRegime::sgPKI) {
            // Needs a trusted time as well as a good outcome. A good outcome judged at a merely
            // claimed date gives issuerTrustedUnverifiedRevocation, though the trust status is
            // still the qualified one.
            const bool confirmed = trustedTime && outcome.kind() == RevocationOutcome::Kind::good;
            return {regimeCase(anchor, true),
                    confirmed ? QualificationVerdict::verifiedQualified
                              : QualificationVerdict::issuerTrustedUnverifiedRevocation};
        }
        // Shares its verdict with a signature that reached no anchor; the trust status is what
        // tells the two apart.
        return {regimeCase(anchor, false), QualificationVerdict::standardOrUntrusted};
    }();
    // Runs after the decision because the classification takes the final trust and verdict as
    // input.
    auto authority = SwissAuthorityClassifier::classify(
        evaluation.signer, decision.trust, record.integrity, decision.verdict, record.reason);
    return SignatureInfo(
        signer ? signer->commonName() : std::nullopt, referenceTime, record.subFilter,
        record.integrity, hasDSS, claimsQualified, decision.trust,
        signer ? signer->issuerCommonName() : std::nullopt, decision.verdict, trustedTime,
        record.signedEndOffset, isElectronicSeal, std::move(authority),
        technicalDetails(evaluation, false, isElectronicSeal, revocationCheckStatus(outcome)));
}

} // namespace

// Says what the certificate claims, not what was verified; signatureInfo combines the claim with
// the anchor before it reports a qualified trust status. Only the first rule looks at the chain,
// the others read the certificate alone.
bool computeClaimsQualified(const CMS::LightCertificate* signer,
                            const std::optional<TrustedChain>& chain)
{
    if (signer == nullptr) return false;
    // A regulated Swiss seal counts without the policies or statements tested below, but only
    // under a qca anchor of the zertes or both regime. With no chain this rule is skipped.
    if (chain && chain->anchor.serviceKind == TrustAnchorServiceKind::qca &&
        (chain->anchor.regime == TrustAnchorRegime::zertes ||
         chain->anchor.regime == TrustAnchorRegime::both) &&
        signer->isRegulatedSwissSeal()) {
        return true;
    }
    if (hasPolicy(*signer, CMS::oidQCPNaturalQSCD())) return true;
    if (hasPolicy(*signer, CMS::oidQCPLegalQSCD())) return true;
    // Both statements are required: a certificate with QcCompliance but no QcSSCD, and neither
    // policy above, makes no claim.
    return signer->isQcCompliance && signer->isQcSSCD;
}

SignatureInfo makeSignatureInfo(const Intermediate& record, const DocumentFacts& document)
{
    // The scope object has a name so that it lives until the function returns, and it comes first
    // so that signer resolution already runs inside it. The memo is dereferenced without a test,
    // so the document must carry one.
    const SignerInfoVerifier::MemoScope memo(*document.verificationMemo);
    Evaluation evaluation{record, document, resolveSigner(record, document.dss),
                          certificatePool(record, document.dss, document.trust), std::nullopt};
    if (record.subFilter == SubFilter::documentTimeStamp) return documentTimestampInfo(evaluation);
    return signatureInfo(evaluation);
}

} // namespace ZodivevErov::SignatureInspector::detail
