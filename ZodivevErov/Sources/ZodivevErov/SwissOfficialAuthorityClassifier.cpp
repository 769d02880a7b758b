/*
 * Decides which Swiss authority, if there is one, stands behind a signature. A gate on integrity,
 * verdict and trust anchor comes first; the signer's names are then gathered once and tested
 * against phrase lists, and the first group that matches decides the kind. The order of those
 * tests is therefore part of the result. Offices and notaries also need a canton, taken from the
 * names or from the signature's reason, and fall back to a federal result when none is found.
 */
#include "ZodivevErov/SwissOfficialAuthorityClassifier.hpp"

#include "ZodivevErov/SwissOfficialAuthorityDetail.hpp"
#include "ZodivevErov/UnicodeText.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

// Every text searched here is in NFC (lower-cased through UnicodeText, or the NFC form of an
// identifier) and so are the phrases, so substring search follows canonical equivalence.
namespace ZodivevErov {
namespace {

using detail::containsWord;
using detail::extractUPRegCanton;
using detail::matchCantonString;
using SignatureInspector::Integrity;
using SignatureInspector::QualificationVerdict;
using SignatureInspector::TrustStatus;

using Phrases = std::initializer_list<std::string_view>;

// The search is by substring and does not fold case, so the phrases must be written in the case of
// the text they are tried on: lower case for names, as written for identifiers.
bool containsAny(std::string_view text, Phrases phrases)
{
    return std::any_of(phrases.begin(), phrases.end(), [text](std::string_view phrase) {
        return text.find(phrase) != std::string_view::npos;
    });
}

bool passesGate(const TrustStatus& trust, Integrity integrity, QualificationVerdict verdict)
{
    if (integrity != Integrity::valid) return false;
    if (verdict != QualificationVerdict::verifiedQualified &&
        verdict != QualificationVerdict::issuerTrustedUnverifiedRevocation &&
        verdict != QualificationVerdict::standardOrUntrusted) {
        return false;
    }
    // The verdicts accepted above include standardOrUntrusted, so this anchor test is what keeps
    // out a signer whose chain ends elsewhere.
    const auto kind = trust.kind();
    return kind == TrustStatus::Kind::trustedZertES ||
           kind == TrustStatus::Kind::trustedZertESAndEIDAS ||
           kind == TrustStatus::Kind::trustedSwissGovernmentPKI;
}

SwissOfficialAuthority federal(SwissOfficialDocumentKind kind)
{
    return {kind, SwissCoatOfArms::ch, std::nullopt};
}

// Both fields come from the same value, so coat and code agree: zg gives the code "ZG".
SwissOfficialAuthority cantonal(SwissOfficialDocumentKind kind, SwissCoatOfArms canton)
{
    return {kind, canton, std::string(rawValue(canton))};
}

// The signer's names, absent ones empty.
struct Names {
    std::string cn;
    std::string o;
    std::vector<std::string> ous;
    std::string st;
    std::string l;
    std::string orgID;

    // The organisation identifier is only normalised, not lower-cased, because it is compared with
    // identifiers written as "CHE-".
    explicit Names(const CMS::LightCertificate& signer)
        : cn(signer.commonName().value_or("")), o(signer.organizationName().value_or("")),
          ous(signer.organizationalUnitNames()), st(signer.stateOrProvinceName().value_or("")),
          l(signer.localityName().value_or("")),
          orgID(UnicodeText::nfc(signer.organizationIdentifier().value_or("")))
    {
    }
};

// The canton of a debt-enforcement office: the state first, then the organisation, the common
// name, the units, and the locality last.
std::optional<SwissCoatOfArms> officeCanton(const Names& names)
{
    // The first text that yields a canton wins, so a state of "ZH" outranks an organisation
    // "Betreibungsamt Bern". The pointers refer into names and are used only while it lives.
    std::vector<const std::string*> order{&names.st, &names.o, &names.cn};
    for (const auto& unit : names.ous)
        order.push_back(&unit);
    order.push_back(&names.l);
    for (const auto* text : order) {
        if (auto canton = matchCantonString(*text)) return canton;
    }
    return std::nullopt;
}

bool isOfficialGazette(const std::string& haystack)
{
    if (containsAny(haystack,
                    {"amtsblattportal", "handelsamtsblatt", "feuille officielle suisse du commerce",
                     "foglio ufficiale svizzero di commercio", "official gazette"})) {
        return true;
    }
    // These abbreviations are short enough to occur inside other words, so they count only as
    // whole words.
    for (const std::string_view word : {"shab", "fosc", "fusc", "sogc"}) {
        if (containsWord(haystack, word)) return true;
    }
    // The bare word is not enough: "amtsblatt kanton bern" passes, "amtsblatt verlag" does not.
    return containsAny(haystack, {"amtsblatt"}) &&
           containsAny(haystack, {"seco", "wirtschaft", "bundes", "kanton"});
}

bool isCantonZug(const Names& names, const std::string& lo, const std::string& lc)
{
    if (containsAny(lo, {"kanton zug", "canton of zug", "canton de zoug", "cantone di zugo"}) ||
        containsAny(lc, {"kanton zug"}) ||
        containsAny(names.orgID, {"CHE-114.088.622", "CHE-114.089.389"})) {
        return true;
    }
    // An office title alone does not tell the canton, so it counts only together with a sign of
    // Zug: the organisation "Obergericht" with the state "ZG" is accepted, with the state "BE" it
    // is not.
    if (!containsAny(lo, {"staatskanzlei", "finanzdirektion", "direktion", "obergericht",
                          "verwaltungsgericht"})) {
        return false;
    }
    const std::string state = UnicodeText::lowerCased(names.st);
    return containsAny(lo, {"zug"}) || containsAny(lc, {"zug"}) || state == "zg" || state == "zug";
}

} // namespace

std::optional<SwissOfficialAuthority> SwissAuthorityClassifier::classify(
    const std::optional<CMS::LightCertificate>& signer, const TrustStatus& trust,
    Integrity integrity, QualificationVerdict verdict, const std::optional<std::string>& reason)
{
    using Kind = SwissOfficialDocumentKind;
    if (!signer || !passesGate(trust, integrity, verdict)) return std::nullopt;
    const Names names(*signer);
    // Blanks keep the last word of one name from running into the first of the next. State and
    // locality are left out, so a phrase that stands only there classifies nothing.
    std::string joined = names.cn + " " + names.o + " " + names.orgID;
    for (const auto& unit : names.ous)
        joined += " " + unit;
    const std::string haystack = UnicodeText::lowerCased(joined);

    if (containsAny(haystack, {"strafregister", "vostra", "casier judiciaire",
                               "casellario giudiziale", "criminal record"})) {
        return federal(Kind::criminalRecord);
    }
    if (containsAny(haystack,
                    {"eschkg", "betreibungsamt", "betreibungs-", "konkursamt",
                     "office des poursuites", "office des faillites", "ufficio d'esecuzione",
                     "ufficio di esecuzione", "ufficio dei fallimenti", "uffizi da scussiun"})) {
        if (auto canton = officeCanton(names)) return cantonal(Kind::eschkg, *canton);
        return federal(Kind::eschkg);
    }
    if (isOfficialGazette(haystack)) return federal(Kind::officialGazette);

    const std::string lo = UnicodeText::lowerCased(names.o);
    const std::string lc = UnicodeText::lowerCased(names.cn);
    if (isCantonZug(names, lo, lc)) return cantonal(Kind::cantonZug, SwissCoatOfArms::zg);

    if (containsAny(haystack,
                    {"swiss register of notaries", "urkundspersonenregister",
                     "registre des officiers publics", "registro dei pubblici ufficiali"})) {
        if (auto canton = extractUPRegCanton(reason)) return cantonal(Kind::publicDeed, *canton);
        return federal(Kind::publicDeed);
    }
    // Without a canton in the reason this falls through; the same identifier is also in the
    // federal list, so the signer then becomes federalAdministration and not publicDeed.
    if (containsAny(names.orgID, {"CHE-378.338.277"})) {
        if (auto canton = extractUPRegCanton(reason)) return cantonal(Kind::publicDeed, *canton);
    }

    // This test has to stay last: the Swiss Government PKI satisfies it whatever the names say, so
    // placed earlier it would take signers that the tests above recognise more precisely.
    if (trust.kind() == TrustStatus::Kind::trustedSwissGovernmentPKI ||
        detail::isFederalAdministrationSubject(lo, lc, names.ous, names.orgID)) {
        return federal(Kind::federalAdministration);
    }
    return std::nullopt;
}

} // namespace ZodivevErov
