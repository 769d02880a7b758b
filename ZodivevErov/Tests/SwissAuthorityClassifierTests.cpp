/*
 * Checks which Swiss authority, if any, is recognised behind a signature, and which one stands for
 * a whole document. Subjects are written as name entries, encoded into a real test certificate and
 * parsed again, so the classifier gets names as it would from a signed file. The first test runs a
 * table of subject, trust, integrity, verdict and reason against an expected authority. The second
 * skips classification and puts ready-made authorities into signature infos to check the choice
 * among them.
 */
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SwissOfficialAuthorityClassifier.hpp"

#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZodivevErov;
using SignatureInspector::Integrity;
using SignatureInspector::QualificationVerdict;
using SignatureInspector::TrustStatus;
using Kind = SwissOfficialDocumentKind;
using Coat = SwissCoatOfArms;
using TestSupport::NameEntry;

namespace {

// The short helpers pair a text with its X.520 attribute type; this one is the common name,
// followed by organisation, organisational unit, state and locality.
NameEntry cn(std::string text)
{
    return {"2.5.4.3", std::move(text)};
}
NameEntry o(std::string text)
{
    return {"2.5.4.10", std::move(text)};
}
NameEntry ou(std::string text)
{
    return {"2.5.4.11", std::move(text)};
}
NameEntry st(std::string text)
{
    return {"2.5.4.8", std::move(text)};
}
NameEntry l(std::string text)
{
    return {"2.5.4.7", std::move(text)};
}
// organizationIdentifier, which carries register numbers such as "CHE-378.338.277".
NameEntry orgID(std::string text)
{
    return {"2.5.4.97", std::move(text)};
}

// Only the subject is set; everything else keeps the defaults of CertificateSpec. A certificate
// that does not read back throws, so a broken fixture is not mistaken for "no authority".
CMS::LightCertificate signer(const std::vector<NameEntry>& subject)
{
    TestSupport::CertificateSpec spec;
    spec.subject = subject;
    const auto node = ASN1::parse(TestSupport::makeCertificate(spec).der);
    auto certificate = node ? CMS::LightCertificate::make(*node) : std::nullopt;
    if (!certificate) throw std::runtime_error("test certificate did not parse");
    return *certificate;
}

// The expected value when no canton is found or none applies: the federal coat and no canton code.
SwissOfficialAuthority federal(Kind kind)
{
    return {kind, Coat::ch, std::nullopt};
}

// The canton code is taken from the coat, so an expected value cannot name one canton and show the
// arms of another.
SwissOfficialAuthority cantonal(Kind kind, Coat coat)
{
    return {kind, coat, std::string(rawValue(coat))};
}

// The trust that rows get by default. It has to be defined before the tests, which use it in Case
// and in the signature infos.
const TrustStatus zertes = TrustStatus::trustedZertES("SwissSign AG", true);

} // namespace

// Covers the conditions a signature must meet before its names count, then the kinds of authority
// and the order in which they and their cantons are looked for.
TEST(SwissAuthorityClassifier, Classify)
{
    const TrustStatus eidas = TrustStatus::trustedEIDAS("D-Trust", "DE", true);
    // Trust under both regimes is expected to pass like ZertES alone, while the eIDAS-only value
    // above is refused.
    const TrustStatus both = TrustStatus::trustedZertESAndEIDAS("Swisscom", false);
    // The one trust under which a plain personal name is expected to count as federal
    // administration.
    const TrustStatus government = TrustStatus::trustedSwissGovernmentPKI("BIT");
    // Shared by the refusal rows and by the first accepted row. As the same subject is recognised
    // there, a refusal can only come from trust, integrity or verdict.
    const std::vector<NameEntry> luzernOffice = {o("Betreibungsamt Luzern")};
    // Signature reason in JSON whose "fk" names the canton, here in lower case; another row uses
    // upper case.
    const std::string bern = R"({"f":[{"fk":"be"}]})";
    // The unit marks the notary and no entry names a canton, so a canton in the result must come
    // from the reason.
    const std::vector<NameEntry> notary = {cn("Anna Muster"), ou("Urkundspersonenregister")};
    // One row of the table. The defaults describe a valid, qualified ZertES signature without a
    // reason, so short rows need only a name and a subject.
    struct Case {
        const char* name;
        std::vector<NameEntry> subject;
        TrustStatus trust = zertes;
        Integrity integrity = Integrity::valid;
        // Rows also expect an authority with issuerTrustedUnverifiedRevocation and
        // standardOrUntrusted, so a qualified verdict is not a condition.
        QualificationVerdict verdict = QualificationVerdict::verifiedQualified;
        std::optional<std::string> reason;
        // Left out, it means that no authority may be found.
        std::optional<SwissOfficialAuthority> expected;
    };
    // Several rows pin an order. State ZH beats Luzern in the organisation; the locality Bern
    // serves when organisation and unit name no canton. A Strafregister unit beats Betreibungsamt
    // Bern and gives a federal result without the canton. In a notary's reason, CH is passed over
    // and GE taken. The register identifier CHE-378.338.277 gives a public deed with a canton in
    // the reason, but federal administration with "{}". Near misses guard the word matching:
    // "Shabby" is not SHAB, and "Amtsblatt" needs more than a publisher's name.
    const std::vector<Case> cases = {
        // The gate.
        {"eIDAS anchor only", luzernOffice, eidas},
        {"revoked", luzernOffice, zertes, Integrity::valid, QualificationVerdict::revoked},
        {"expired", luzernOffice, zertes, Integrity::valid, QualificationVerdict::expired},
        {"document time stamp", luzernOffice, zertes, Integrity::valid,
         QualificationVerdict::documentTimestamp},
        {"invalid verdict", luzernOffice, zertes, Integrity::valid, QualificationVerdict::invalid},
        {"changed later", luzernOffice, zertes, Integrity::changedLater},
        {"integrity not checked", luzernOffice, zertes, Integrity::notChecked},
        {"untrusted issuer", luzernOffice, TrustStatus::untrustedIssuer("CA")},
        // Debt enforcement, with the canton's sources in order.
        {"Betreibungsamt Luzern",
         luzernOffice,
         zertes,
         Integrity::valid,
         QualificationVerdict::issuerTrustedUnverifiedRevocation,
         {},
         cantonal(Kind::eschkg, Coat::lu)},
        {"state before organisation",
         {o("Betreibungsamt Luzern"), st("ZH")},
         both,
         Integrity::valid,
         QualificationVerdict::standardOrUntrusted,
         {},
         cantonal(Kind::eschkg, Coat::zh)},
        {"Betreibungsamt with state ZH",
         {o("Betreibungsamt"), st("ZH")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         cantonal(Kind::eschkg, Coat::zh)},
        {"locality last",
         {o("Konkursamt"), ou("Kreis 3"), l("Bern")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         cantonal(Kind::eschkg, Coat::be)},
        {"decomposed city",
         {cn("Betreibungsamt Zu\u0308rich")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         cantonal(Kind::eschkg, Coat::zh)},
        {"office without canton",
         {o("Office des poursuites")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         federal(Kind::eschkg)},
        // Criminal record first.
        {"strafregister with betreibungsamt",
         {o("Betreibungsamt Bern"), ou("Strafregister")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         federal(Kind::criminalRecord)},
        // Official gazette.
        {"shab alone in a unit",
         {o("SECO"), ou("SHAB")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         federal(Kind::officialGazette)},
        {"shabby is another word", {o("Shabby Chic GmbH")}},
        {"amtsblatt with kanton",
         {o("Amtsblatt des Kantons Aargau")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         federal(Kind::officialGazette)},
        {"amtsblatt alone", {o("Amtsblatt Verlag")}},
        // Canton of Zug.
        {"finanzdirektion with state ZG",
         {o("Finanzdirektion"), st("ZG")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         cantonal(Kind::cantonZug, Coat::zg)},
        {"finanzdirektion with state LU", {o("Finanzdirektion"), st("LU")}},
        {"Kanton Zug in the common name",
         {cn("Kanton Zug, Steuerverwaltung")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         cantonal(Kind::cantonZug, Coat::zg)},
        {"Zug identifier as written",
         {o("Verwaltung"), orgID("NTRCH-CHE-114.089.389")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         cantonal(Kind::cantonZug, Coat::zg)},
        {"Zug identifier in lower case", {o("Verwaltung"), orgID("che-114.089.389")}},
        // Notaries.
        {"notary of Bern", notary, zertes, Integrity::valid,
         QualificationVerdict::verifiedQualified, bern, cantonal(Kind::publicDeed, Coat::be)},
        {"notary, CH then GE", notary, zertes, Integrity::valid,
         QualificationVerdict::verifiedQualified, R"({"f":[{"fk":"CH"},{"fk":"GE"}]})",
         cantonal(Kind::publicDeed, Coat::ge)},
        {"notary without JSON", notary, zertes, Integrity::valid,
         QualificationVerdict::verifiedQualified, "Beurkundung", federal(Kind::publicDeed)},
        {"register identifier with a canton",
         {o("UPReg"), orgID("CHE-378.338.277")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         bern,
         cantonal(Kind::publicDeed, Coat::be)},
        {"register identifier without a canton",
         {o("UPReg"), orgID("CHE-378.338.277")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         "{}",
         federal(Kind::federalAdministration)},
        // Federal administration.
        {"any name under the Government PKI",
         {cn("Max Muster")},
         government,
         Integrity::valid,
         QualificationVerdict::standardOrUntrusted,
         {},
         federal(Kind::federalAdministration)},
        {"federal office",
         {o("Bundesamt für Gesundheit")},
         zertes,
         Integrity::valid,
         QualificationVerdict::verifiedQualified,
         {},
         federal(Kind::federalAdministration)},
        {"a canton is no authority by itself", {o("Kanton Bern"), st("BE")}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SwissAuthorityClassifier::classify(signer(c.subject), c.trust, c.integrity,
                                                     c.verdict, c.reason),
                  c.expected);
    }
    // Without a certificate there is nothing to classify, even under the Government PKI trust that
    // accepts any name above.
    EXPECT_EQ(SwissAuthorityClassifier::classify(std::nullopt, government, Integrity::valid,
                                                 QualificationVerdict::verifiedQualified, {}),
              std::nullopt);
}

// The choice must depend on how specific an authority is and not just on its position in the list.
TEST(SwissOfficialAuthority, PrimaryIsTheFirstOfTheHighestSpecificity)
{
    // Varies the authority alone; the other fields are the same for all infos, so they cannot
    // explain a different choice.
    auto info = [](std::optional<SwissOfficialAuthority> authority) {
        return SignatureInspector::SignatureInfo("Signer", std::nullopt, "ETSI.CAdES.detached",
                                                 Integrity::valid, false, false, zertes,
                                                 std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, false, std::move(authority), {});
    };
    const auto zug = cantonal(Kind::cantonZug, Coat::zg);
    const auto luzern = cantonal(Kind::eschkg, Coat::lu);
    // Luzern comes third, after a federal administration and an info without authority, and still
    // wins; the gazette after it does not displace it.
    EXPECT_EQ(SwissOfficialAuthority::primary({info(federal(Kind::federalAdministration)),
                                               info(std::nullopt), info(luzern),
                                               info(federal(Kind::officialGazette))}),
              luzern);
    // Here the expected authority comes first, and neither the later gazette nor the empty info
    // may replace it.
    EXPECT_EQ(SwissOfficialAuthority::primary(
                  {info(zug), info(federal(Kind::officialGazette)), info(std::nullopt)}),
              zug);
    // Infos without an authority give the same absent result as an empty list.
    EXPECT_EQ(SwissOfficialAuthority::primary({info(std::nullopt)}), std::nullopt);
    EXPECT_EQ(SwissOfficialAuthority::primary({}), std::nullopt);
}
