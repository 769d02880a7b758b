/*
 * Tests the value types of an inspection result by themselves, without any PDF. The main table
 * pins how an entry derives its verdict from sub-filter, integrity, trust and the DSS flag when
 * none is given, and a further test shows that a given verdict takes precedence. The rest covers
 * the conversion between enum values and their text, the answers a trust status gives about
 * itself, and which differences make two values unequal.
 */
#include "ZodivevErov/SignatureInspector.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector;

namespace {

// Whatever the tests do not vary is filled with an empty or false value, so two entries differ
// only in the arguments shown at the call. Leaving out the verdict means that it is derived.
SignatureInfo makeInfo(std::string subFilter, Integrity integrity, TrustStatus trust, bool hasDSS,
                       std::optional<QualificationVerdict> verdict = std::nullopt,
                       bool claimsQualified = false)
{
    // The DSS flag and the qualified claim are neighbouring bools. Swapping them would still
    // compile, but the verdict table would fail, because one decides the result and the other must
    // not.
    return SignatureInfo(std::nullopt, std::nullopt, std::move(subFilter), integrity, hasDSS,
                         claimsQualified, std::move(trust), std::nullopt, verdict, std::nullopt,
                         std::nullopt, false, std::nullopt, TechnicalDetails{});
}

} // namespace

// The table shows an order of decisions. A time stamp is judged by integrity alone. For other
// signatures, invalid or changedLater settles the verdict before trust counts. After that,
// qualified trust gives verifiedQualified with a DSS and issuerTrustedUnverifiedRevocation without
// one, and the remaining cases end as standardOrUntrusted.
TEST(SignatureInfo, VerdictWithoutOneGiven)
{
    using V = QualificationVerdict;
    struct Case {
        const char* name;
        const char* subFilter;
        Integrity integrity;
        TrustStatus trust;
        // Matters only for a qualified issuer here: with the same trust and integrity, false gives
        // issuerTrustedUnverifiedRevocation and true gives verifiedQualified.
        bool hasDSS;
        V expected;
    };
    // Shared by three cases, so that they differ only in integrity and in the DSS flag.
    const auto qualifiedEU = TrustStatus::trustedEIDAS("Provider", "DE", true);
    // The value notChecked has a different effect on the two kinds. A time stamp becomes invalid
    // even when its authority is trusted, while a signature with qualified trust keeps the verdict
    // that trust gives it. The sub-filter is compared exactly, so "etsi.rfc3161" follows the rules
    // for signatures.
    const Case cases[] = {
        {"time stamp not checked", "ETSI.RFC3161", Integrity::notChecked,
         TrustStatus::trustedTimestamp(TrustAnchorRegime::eidas, "TSA", "DE"), true, V::invalid},
        {"time stamp valid though unverified", "ETSI.RFC3161", Integrity::valid,
         TrustStatus::unverified(), false, V::documentTimestamp},
        {"time stamp changed later", "ETSI.RFC3161", Integrity::changedLater,
         TrustStatus::unverified(), false, V::invalid},
        {"lower-case time stamp name is a signature", "etsi.rfc3161", Integrity::valid,
         TrustStatus::unverified(), false, V::standardOrUntrusted},
        {"qualified without material", "adbe.pkcs7.detached", Integrity::notChecked, qualifiedEU,
         false, V::issuerTrustedUnverifiedRevocation},
        {"qualified with material", "adbe.pkcs7.detached", Integrity::notChecked, qualifiedEU, true,
         V::verifiedQualified},
        {"qualified on both lists", "ETSI.CAdES.detached", Integrity::valid,
         TrustStatus::trustedZertESAndEIDAS("P", true), true, V::verifiedQualified},
        {"ZertES not qualified", "adbe.pkcs7.detached", Integrity::valid,
         TrustStatus::trustedZertES("P", false), true, V::standardOrUntrusted},
        {"Swiss Government PKI", "adbe.pkcs7.detached", Integrity::valid,
         TrustStatus::trustedSwissGovernmentPKI("SG-PKI"), true, V::standardOrUntrusted},
        {"changed later whatever the trust", "adbe.pkcs7.detached", Integrity::changedLater,
         qualifiedEU, true, V::invalid},
        {"invalid", "", Integrity::invalid, TrustStatus::untrustedIssuer("CA"), true, V::invalid},
        {"untrusted", "", Integrity::valid, TrustStatus::untrustedIssuer(std::nullopt), false,
         V::standardOrUntrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeInfo(c.subFilter, c.integrity, c.trust, c.hasDSS).verdict(), c.expected);
        // claimsQualified plays no part.
        EXPECT_EQ(
            makeInfo(c.subFilter, c.integrity, c.trust, c.hasDSS, std::nullopt, true).verdict(),
            c.expected);
    }
}

TEST(SignatureInfo, GivenVerdictAndTimestampFlag)
{
    // No case in the table above yields expired, so this verdict can only be the one passed in.
    // The broken integrity does not override it, and the entry still counts as a time stamp.
    const auto stamp = makeInfo("ETSI.RFC3161", Integrity::invalid, TrustStatus::unverified(),
                                false, QualificationVerdict::expired);
    EXPECT_TRUE(stamp.isTimestamp());
    EXPECT_EQ(stamp.verdict(), QualificationVerdict::expired);
    EXPECT_FALSE(makeInfo("adbe.pkcs7.detached", Integrity::valid, TrustStatus::unverified(), false)
                     .isTimestamp());
    // An empty sub-filter, as an entry without that key has, must not be taken for a time stamp.
    EXPECT_FALSE(makeInfo("", Integrity::valid, TrustStatus::unverified(), false).isTimestamp());
    EXPECT_FALSE(
        makeInfo("etsi.rfc3161", Integrity::valid, TrustStatus::unverified(), false).isTimestamp());
}

TEST(SignatureInfo, EqualityComparesEveryField)
{
    const auto info =
        makeInfo("adbe.pkcs7.detached", Integrity::valid, TrustStatus::unverified(), false);
    EXPECT_EQ(info,
              makeInfo("adbe.pkcs7.detached", Integrity::valid, TrustStatus::unverified(), false));
    // The second entry is built directly because the helper always passes default details. One
    // flag set in the nested details must be enough to make the entries unequal.
    TechnicalDetails details;
    details.hasFieldLockAll = true;
    const SignatureInfo other(std::nullopt, std::nullopt, "adbe.pkcs7.detached", Integrity::valid,
                              false, false, TrustStatus::unverified(), std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, false, std::nullopt, details);
    EXPECT_NE(info, other);
    // Without a given verdict these fields lead to standardOrUntrusted, so passing invalid is a
    // real difference between the two entries.
    EXPECT_NE(info, makeInfo("adbe.pkcs7.detached", Integrity::valid, TrustStatus::unverified(),
                             false, QualificationVerdict::invalid));
}

TEST(SignatureInspectorRawValues, ExactAndCaseSensitive)
{
    // Each value must survive the way to text and back. The list is written by hand, so a new
    // enumerator is not tested until it is added here.
    for (const auto integrity :
         {Integrity::valid, Integrity::invalid, Integrity::notChecked, Integrity::changedLater}) {
        EXPECT_EQ(integrityFromRawValue(rawValue(integrity)), integrity);
    }
    // The round trip would pass with any consistent spelling. These literals pin the text itself,
    // so renaming a raw value fails here.
    EXPECT_EQ(rawValue(Integrity::changedLater), "changedLater");
    EXPECT_EQ(integrityFromRawValue("changedLater"), Integrity::changedLater);
    EXPECT_EQ(integrityFromRawValue("ChangedLater"), std::nullopt);
    // The start of a valid name is not enough; the whole text has to match.
    EXPECT_EQ(integrityFromRawValue("changed"), std::nullopt);
    EXPECT_EQ(integrityFromRawValue(""), std::nullopt);

    for (const auto status :
         {RevocationCheckStatus::good, RevocationCheckStatus::revoked,
          RevocationCheckStatus::notEmbedded, RevocationCheckStatus::notApplicable}) {
        EXPECT_EQ(revocationCheckStatusFromRawValue(rawValue(status)), status);
    }
    EXPECT_EQ(rawValue(RevocationCheckStatus::notEmbedded), "notEmbedded");
    EXPECT_EQ(revocationCheckStatusFromRawValue("NotEmbedded"), std::nullopt);
    // A trailing space is not trimmed, so callers must pass the exact text.
    EXPECT_EQ(revocationCheckStatusFromRawValue("good "), std::nullopt);
}

TEST(TrustStatus, QueriesAndEquality)
{
    struct Case {
        const char* name;
        TrustStatus status;
        bool trustedQualified;
        bool trustedTimestamp;
        std::optional<std::string> provider;
    };
    // A provider name alone does not mean qualified trust: the unqualified ZertES and the SG-PKI
    // cases have one too. The untrusted case is given "Issuer", yet it reports no provider,
    // because that name belongs to nobody trusted. A trusted time stamp is not counted as
    // qualified trust either.
    const Case cases[] = {
        {"ZertES qualified", TrustStatus::trustedZertES("Z", true), true, false, "Z"},
        {"ZertES", TrustStatus::trustedZertES("Z", false), false, false, "Z"},
        {"eIDAS qualified", TrustStatus::trustedEIDAS("E", "AT", true), true, false, "E"},
        {"both", TrustStatus::trustedZertESAndEIDAS("B", true), true, false, "B"},
        {"SG-PKI", TrustStatus::trustedSwissGovernmentPKI("G"), false, false, "G"},
        {"time stamp", TrustStatus::trustedTimestamp(TrustAnchorRegime::zertes, "T", "CH"), false,
         true, "T"},
        {"untrusted", TrustStatus::untrustedIssuer("Issuer"), false, false, std::nullopt},
        {"unverified", TrustStatus::unverified(), false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.isTrustedQualified(), c.trustedQualified);
        EXPECT_EQ(c.status.isTrustedTimestamp(), c.trustedTimestamp);
        EXPECT_EQ(c.status.trustedProviderName(), c.provider);
    }

    EXPECT_EQ(TrustStatus::trustedEIDAS("E", "AT", true),
              TrustStatus::trustedEIDAS("E", "AT", true));
    // The country alone, AT against DE, makes two otherwise equal values differ.
    EXPECT_NE(TrustStatus::trustedEIDAS("E", "AT", true),
              TrustStatus::trustedEIDAS("E", "DE", true));
    // Provider and qualified flag are the same here, so the kind of trust must be part of the
    // comparison.
    EXPECT_NE(TrustStatus::trustedZertES("P", true), TrustStatus::trustedZertESAndEIDAS("P", true));
    EXPECT_NE(TrustStatus::trustedTimestamp(TrustAnchorRegime::eidas, "T", "DE"),
              TrustStatus::trustedTimestamp(TrustAnchorRegime::both, "T", "DE"));
    // A known issuer name and a missing one are different results, although both mean untrusted.
    EXPECT_NE(TrustStatus::untrustedIssuer("A"), TrustStatus::untrustedIssuer(std::nullopt));
}

TEST(CountersignImpact, EqualityComparesThePermission)
{
    // Both values are of the same kind, so only the stored permission, 1 against 2, can tell them
    // apart.
    EXPECT_NE(CountersignImpact::breaksCertification(1), CountersignImpact::breaksCertification(2));
    EXPECT_EQ(CountersignImpact::breaksCertification(2), CountersignImpact::breaksCertification(2));
    EXPECT_EQ(CountersignImpact::safe(), CountersignImpact::safe());
    EXPECT_NE(CountersignImpact::safe(), CountersignImpact::breaksFieldLock());
    EXPECT_EQ(CountersignImpact::breaksCertification(3).permission(), 3);
    // A kind without a permission returns an empty optional, not a number that could be mistaken
    // for a permission level.
    EXPECT_EQ(CountersignImpact::safe().permission(), std::nullopt);
}
