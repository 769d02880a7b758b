/*
 * Holds the certificates that BundledSwissCerts returns against a hand-written table of subject,
 * issuer and expected trust anchor. rowOf joins the two sides by common names, while
 * TrustListAnchors::lookup is asked by SHA-256 fingerprint, so an entry has to be right under both
 * keys. The first two tests compare the bundle, the table and a folder of real certificates. The
 * last two build chains through the built-in TrustContext, first for test leaves issued under a
 * swapped key, then for real certificates with their own keys.
 */
#include "ZodivevErov/BundledSwissCerts.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/TrustContext.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/TestTrustScenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;
using namespace TestSupport;

namespace {

using Regime = TrustAnchorRegime;
using Kind = TrustAnchorServiceKind;

// The provider strings take part in the expected anchors. The same office appears under two of
// them: this one goes into ZertES lines, while governmentPKI goes into the sgPKI line.
const std::string bit = "Bundesamt fuer Informatik und Telekommunikation (BIT)";
const std::string digicert = "DigiCert Switzerland Ltd.";
const std::string sign8 = "SIGN8 AG";
const std::string swissSign = "SwissSign AG";
const std::string swisscom = "Swisscom (Switzerland) Ltd";
const std::string governmentPKI = "Swiss Government PKI (BIT)";

// Fills in the regime and country that the ZertES rows share, so a row states just the provider
// and the service kind.
TrustAnchor zertes(const std::string& provider, Kind kind)
{
    return {Regime::zertes, "CH", provider, kind};
}

// Copied from governmentPKI while the namespace's constants are initialized, so it has to stay
// below that string: within one source file, initialization follows the order of definition.
const TrustAnchor sgPKI{Regime::sgPKI, "CH", governmentPKI, Kind::qca};

// The Swiss CA certificates the library is meant to bundle, and the line each has of its own.
struct BundleRow {
    std::string subject;
    std::string issuer;
    // Empty when the certificate has no anchor entry under its own fingerprint. The tests then
    // require the lookup to find nothing, so an empty line is an expectation and not a gap.
    std::optional<TrustAnchor> line;
};

const std::vector<BundleRow>& bundleTable()
{
    // Row order carries no meaning, since rowOf searches linearly. The pair of subject and issuer
    // has to stay unique, because the first match wins. The vector is static, which keeps the
    // pointers rowOf hands out valid for the whole run.
    static const std::vector<BundleRow> rows = {
        {"SwissSign RSA SIGN ZertES Qualified TSA ICA 2023 - 1",
         "SwissSign RSA SIGN Signature Services Root CA 2023 - 1", zertes(swissSign, Kind::qtst)},
        {"Swiss Government Regular CA 02", "Swiss Government Root CA III", std::nullopt},
        {"Swiss Government Enhanced CA 05", "Swiss Government Root CA I", std::nullopt},
        {"Swiss Government Regulated CA 01", "Swiss Government Root CA IV", std::nullopt},
        {"Swisscom Diamant CA 4", "Swisscom Root CA 4", zertes(swisscom, Kind::qca)},
        {"SIGN8 CH QES SIGNATURE CA 01", "SIGN8 GmbH ROOT CA 01", zertes(sign8, Kind::qca)},
        {"SwissSign CH Person Platinum CA 2017 - G22", "SwissSign Platinum CA - G2",
         zertes(swissSign, Kind::qca)},
        {"SwissSign Qualified Electronic Signature ICA 2021 - 2",
         "SwissSign Signature Services Root 2020 - 2", zertes(swissSign, Kind::qca)},
        {"SwissSign RSA SIGN ZertES QES ICA 2023 - 1",
         "SwissSign RSA SIGN Signature Services Root CA 2023 - 1", zertes(swissSign, Kind::qca)},
        {"Swiss Government Root CA IV", "Swiss Government Root CA IV", zertes(bit, Kind::qca)},
        {"Swisscom TSS CA 4", "Swisscom Root CA 4", zertes(swisscom, Kind::qtst)},
        {"Swiss Government Enhanced CA 04", "Swiss Government Root CA I", std::nullopt},
        {"SIGN8 CH REGULATED SEAL CA 01", "SIGN8 GmbH ROOT CA 01", zertes(sign8, Kind::qca)},
        {"Swiss Government Root CA VI", "Swiss Government Root CA VI", sgPKI},
        {"Swiss Government Root CA I", "Swiss Government Root CA I", sgPKI},
        {"SwissSign Qualified TSA ICA 2021 - 1", "SwissSign Signature Services Root 2020 - 2",
         zertes(swissSign, Kind::qtst)},
        {"QuoVadis Swiss Regulated CA G3", "QuoVadis Root CA 1 G3", zertes(digicert, Kind::qca)},
        {"Swiss Government Enhanced CA 01", "Swiss Government Root CA I", std::nullopt},
        {"Swiss Government Enhanced CA 03", "Swiss Government Root CA I", std::nullopt},
        {"Swiss Government Regulated CA 02", "Swiss Government Root CA IV", std::nullopt},
        {"QuoVadis Swiss Regulated CA G2x", "QuoVadis Root CA 1 G3", zertes(digicert, Kind::qca)},
        {"Swiss Government Root CA III", "Swiss Government Root CA III", sgPKI},
        {"Swiss Government Root CA II", "Swiss Government Root CA II", sgPKI},
        {"SIGN8 CH REGULATED SEAL CA 02", "SIGN8 GmbH ROOT CA 01", zertes(sign8, Kind::qca)},
        {"Swiss Government Regular CA 01", "Swiss Government Root CA II", std::nullopt},
        {"DigiCert QuoVadis G3 Qualified CH Reg RSA4096 SHA256 2023 CA1", "QuoVadis Root CA 1 G3",
         zertes(digicert, Kind::qca)},
        {"QuoVadis Time-Stamping Authority CA G2", "QuoVadis Root CA 1 G3",
         zertes(digicert, Kind::qtst)},
        {"SIGN8 CH TIMESTAMP CA 02", "SIGN8 GmbH ROOT CA 01", zertes(sign8, Kind::qtst)},
        {"SIGN8 CH TIMESTAMP CA 01", "SIGN8 GmbH ROOT CA 01", zertes(sign8, Kind::qtst)},
        {"DigiCert QV G3 TS Switzerland RSA4096 SHA256 2025 CA1", "QuoVadis Root CA 1 G3",
         zertes(digicert, Kind::qtst)},
        {"SIGN8 CH QES SIGNATURE CA 02", "SIGN8 GmbH ROOT CA 01", zertes(sign8, Kind::qca)},
        {"QuoVadis Time-Stamping Authority CA G1", "QuoVadis Root CA 1 G3",
         zertes(digicert, Kind::qtst)},
        {"Swiss Government Enhanced CA 02", "Swiss Government Root CA I", std::nullopt},
        {"Swiss Government Regulated CA 03", "Swiss Government Root CA IV", zertes(bit, Kind::qca)},
        {"DigiCert QV G3 TS Switzerland ECC P256 SHA256 2025 CA1", "QuoVadis Root CA 1 G3",
         zertes(digicert, Kind::qtst)},
    };
    return rows;
}

// Both names must match, so a certificate with a listed subject but a different issuer finds no
// row. A certificate without a common name finds none either, because an empty optional never
// equals a string. The result is null or points into the static table.
const BundleRow* rowOf(const CMS::LightCertificate& certificate)
{
    const auto& rows = bundleTable();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const BundleRow& row) {
        return row.subject == certificate.commonName() &&
               row.issuer == certificate.issuerCommonName();
    });
    return found == rows.end() ? nullptr : &*found;
}

const CMS::LightCertificate& bundled(const std::string& subject)
{
    const auto& certificates = BundledSwissCerts::certificates();
    const auto found = std::find_if(certificates.begin(), certificates.end(),
                                    [&](const CMS::LightCertificate& certificate) {
                                        return certificate.commonName() == subject;
                                    });
    // Throwing makes the test fail with the missing subject in its message; returning *found here
    // would dereference the end iterator.
    if (found == certificates.end()) throw std::runtime_error("not bundled: " + subject);
    return *found;
}

// Turns a chain into its common names in chain order, leaf first, so a mismatch prints readably. A
// certificate without a name shows as "?" and still counts towards the length.
std::vector<std::string> names(const CertificateChain& chain)
{
    std::vector<std::string> result;
    for (const auto* certificate : chain)
        result.push_back(certificate->commonName().value_or("?"));
    return result;
}

} // namespace

TEST(BundledSwissCerts, EachIsACertificateOfTheTableWithItsOwnLine)
{
    const auto& certificates = BundledSwissCerts::certificates();
    // Differing sizes mean that some base64 entry did not end up as a certificate, which the loop
    // below could not notice by itself.
    ASSERT_EQ(certificates.size(), BundledSwissCerts::derBase64().size());
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        const auto& certificate = certificates[i];
        SCOPED_TRACE(certificate.commonName().value_or("?"));
        // The list must ascend strictly by fingerprint, so a duplicate fails as well as a
        // misplaced entry. The first entry has no predecessor, and i - 1 would wrap around at
        // zero.
        if (i > 0) {
            EXPECT_LT(certificates[i - 1].sha256Hex, certificate.sha256Hex);
        }
        EXPECT_TRUE(certificate.isCertificateAuthority);
        const BundleRow* row = rowOf(certificate);
        // Fatal because the next line dereferences row; it ends the test at the first certificate
        // the table does not know.
        ASSERT_NE(row, nullptr);
        // Compares optional with optional: a row without a line demands an empty lookup, and a row
        // with one demands exactly that anchor.
        EXPECT_EQ(TrustListAnchors::lookup(certificate.sha256Hex), row->line);
    }
}

// Every certificate of the Swiss folder: a certificate of the table is bundled; the list's
// time-stamping units get lines of their own; root-store copies, expired CAs and the list's
// signing certificate get nothing.
TEST(BundledSwissCerts, CoversTheSwissFolderAsTheTableSays)
{
    const auto folder = sharedPath("trusted-lists/ch");
    if (!folder) ZE_REFERENCE_MISSING("no Swiss CA certificates");
    // Certificates that have an anchor line although they are not in the bundle. They are found by
    // common name alone, and only when no table row matched.
    const std::map<std::string, TrustAnchor> listedUnbundled = {
        {"tsachecc1.quovadisglobal.com", zertes(digicert, Kind::qtst)},
        {"tsachecc3.quovadisglobal.com", zertes(digicert, Kind::qtst)},
    };
    // Membership is decided by fingerprint and the row by names. A reissued certificate with the
    // same two names but other bytes therefore has a row without being in this set, and fails
    // below.
    std::set<std::string> bundledFingerprints;
    for (const auto& certificate : BundledSwissCerts::certificates())
        bundledFingerprints.insert(certificate.sha256Hex);

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
        if (entry.path().extension() != ".der") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const auto certificate = light(readFile(entry.path()));
        const BundleRow* row = rowOf(certificate);
        // Comparing the two booleans checks both directions at once: a table certificate missing
        // from the bundle gives false against true, and a bundled certificate without a row gives
        // true against false.
        EXPECT_EQ(bundledFingerprints.contains(certificate.sha256Hex), row != nullptr);
        const auto unbundled = listedUnbundled.find(certificate.commonName().value_or(""));
        // A matching row decides first, even when its line is empty. Otherwise the unbundled list
        // decides, and a certificate in neither must have no anchor.
        const std::optional<TrustAnchor> expected =
            row ? row->line
                : (unbundled == listedUnbundled.end() ? std::nullopt
                                                      : std::optional(unbundled->second));
        EXPECT_EQ(TrustListAnchors::lookup(certificate.sha256Hex), expected);
    }
    // Without this an empty folder, or one holding no .der files, would pass with nothing
    // compared.
    EXPECT_GT(files, 0u);
}

// No Swiss CA's private key is at hand, so the bundled certificate keeps its names, constraints
// and fingerprint and takes a test key for the one certificate it issues below it: the chain then
// reaches the anchor the table gives that certificate, through the built-in trust.
TEST(BundledSwissCerts, ChainsOfTestSignersReachTheirAnchor)
{
    const TrustContext& trust = TrustContext::builtIn();
    const TestKey issuerKey{KeyKind::p256, 80};
    struct Case {
        std::string issuer;
        bool isTimeStamp;
        // Empty means that no chain may be built at all for this issuer and purpose.
        std::optional<TrustAnchor> expected;
    };
    std::vector<Case> cases;
    for (const auto& certificate : BundledSwissCerts::certificates()) {
        const BundleRow* row = rowOf(certificate);
        ASSERT_TRUE(row && row->line) << certificate.commonName().value_or("?");
        cases.push_back({row->subject, row->line->serviceKind == Kind::qtst, row->line});
    }
    // A time-stamping CA anchors no signature, and no root of the federal PKI anchors time.
    cases.push_back({"QuoVadis Time-Stamping Authority CA G2", false, std::nullopt});
    cases.push_back({"Swiss Government Root CA I", true, std::nullopt});
    cases.push_back({"Swiss Government Root CA VI", true, std::nullopt});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.issuer + (c.isTimeStamp ? " (time stamp)" : " (signature)"));
        const CMS::LightCertificate& real = bundled(c.issuer);
        // A copy, so the bundled certificate keeps its real key for the other cases. The
        // fingerprint is left as it was, and with it the key under which the anchor lookup knows
        // this certificate.
        CMS::LightCertificate standIn = real;
        standIn.publicKey = publicKeyOf(issuerKey);
        standIn.spkiBitStringBytes = standIn.publicKey->bits;

        CertificateSpec spec = leafSpec("Swiss Signer", {KeyKind::p256, 81}, 81);
        // Only the time-stamp cases give the leaf the time-stamping usage; the signature cases
        // keep the plain leaf.
        if (c.isTimeStamp) spec.extraExtensions = {timeStampingUsage()};
        // Joins the real DER to the test key: the leaf is issued under the real certificate's
        // identity, but signed with a key the test holds.
        const TestCertificate issuer{real.der, issuerKey};
        const auto leaf = light(makeCertificate(spec, &issuer));
        const std::vector<CMS::LightCertificate> documentCerts = {standIn};
        const auto pool = mergedCerts(mergedCerts({}, documentCerts), trust.bundledPool());

        const auto chain = buildTrustedChain(leaf, pool, c.isTimeStamp, trust);
        // The two sides must agree on whether a chain exists. Once past the continue below, both
        // optionals hold a value and can be dereferenced.
        ASSERT_EQ(chain.has_value(), c.expected.has_value());
        if (!chain) continue;
        EXPECT_EQ(chain->anchor, *c.expected);
        // Exactly two names: the chain has to stop at the anchoring issuer. For "SIGN8 CH
        // TIMESTAMP CA 01", for instance, it must not go on to "SIGN8 GmbH ROOT CA 01".
        EXPECT_EQ(names(chain->chain), (std::vector<std::string>{"Swiss Signer", c.issuer}));
    }
}

// Chains of the real certificates, signatures verified with the real keys.
TEST(BundledSwissCerts, RealChainsReachTheirAnchor)
{
    const auto folder = sharedPath("trusted-lists/ch");
    if (!folder) ZE_REFERENCE_MISSING("no Swiss CA certificates");
    const TrustContext& trust = TrustContext::builtIn();
    struct Case {
        const char* file;
        bool isTimeStamp;
        std::optional<TrustAnchor> expected;
        // Common names from the leaf to the anchor. It stays empty, and is not compared, when no
        // chain is expected.
        std::vector<std::string> chain;
    };
    const Case cases[] = {
        // The federal intermediate finds its bundled root.
        {"Swiss-Government-Regulated-CA-03.der",
         false,
         zertes(bit, Kind::qca),
         {"Swiss Government Regulated CA 03", "Swiss Government Root CA IV"}},
        // A listed time-stamping unit is its own anchor.
        {"tsachecc1.quovadisglobal.com.der",
         true,
         zertes(digicert, Kind::qtst),
         {"tsachecc1.quovadisglobal.com"}},
        // Its issuer is a time-stamping CA, which anchors no signature.
        {"tsachecc3.quovadisglobal.com.der", false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto leaf = light(readFile(*folder / c.file));
        // No document certificates are supplied, so an issuer can come only from the bundled pool.
        const auto pool = mergedCerts({}, trust.bundledPool());
        const auto chain = buildTrustedChain(leaf, pool, c.isTimeStamp, trust);
        ASSERT_EQ(chain.has_value(), c.expected.has_value());
        if (!chain) continue;
        EXPECT_EQ(chain->anchor, *c.expected);
        EXPECT_EQ(names(chain->chain), c.chain);
    }
}
