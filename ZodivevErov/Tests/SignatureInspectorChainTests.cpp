/*
 * Tests how a signature's signer is identified and how a chain is built from a certificate up to a
 * listed trust anchor. Certificates generated once are reduced to their light form, merged into a
 * pool and handed to buildTrustedChain with a trust list made for each table row. Results are
 * compared by fingerprint, and for rows where openssl can judge the same question its verdict must
 * agree. The remaining tests cover the merging of pools and resolveSigner, which links a CMS
 * signature to the certificate that made it. Pools hold pointers, so the certificates behind them
 * must outlive them.
 */
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include "Support/OpenSSLReference.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/TestTrustScenario.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;
using namespace TestSupport;

namespace {

using Regime = TrustAnchorRegime;
using Kind = TrustAnchorServiceKind;

// Every certificate the chain table builds from, made once.
struct ChainPKI {
    // Members are initialised in the order they are declared, and later ones sign with earlier
    // ones through a pointer, so an issuer must stand above whatever it issues. The number beside
    // the key kind selects the key: the same number under the same kind gives the same key.
    TestCertificate root = makeCertificate(caSpec("Root", {KeyKind::p256, 20}, 1));
    TestCertificate intermediate =
        makeCertificate(caSpec("Intermediate", {KeyKind::p256, 21}, 2), &root);
    // Same name as the intermediate, another key: it verifies nothing the intermediate issued.
    TestCertificate decoy = makeCertificate(caSpec("Intermediate", {KeyKind::p256, 23}, 3), &root);
    // The intermediate's name and key in a certificate that may not issue: it verifies the
    // leaf's signature and chains to the root, yet is no CA.
    TestCertificate endEntityIssuer = [&] {
        CertificateSpec spec = caSpec("Intermediate", {KeyKind::p256, 21}, 33);
        spec.isCA = false;
        return makeCertificate(spec, &root);
    }();
    TestCertificate leaf =
        makeCertificate(leafSpec("Signer", {KeyKind::p256, 22}, 10), &intermediate);
    TestCertificate rawLeaf = [&] {
        CertificateSpec spec = leafSpec("Raw Signer", {KeyKind::p256, 22}, 11);
        spec.signatureForm = CertificateSignatureForm::rawECDSA;
        return makeCertificate(spec, &intermediate);
    }();
    // Same issuer as the certificate after it, but with the time-stamping usage; the pair shows
    // what that extension alone decides.
    TestCertificate tsa = [&] {
        CertificateSpec spec = leafSpec("Time Stamping", {KeyKind::p256, 24}, 12);
        spec.extraExtensions = {timeStampingUsage()};
        return makeCertificate(spec, &intermediate);
    }();
    TestCertificate tsaWithoutUsage =
        makeCertificate(leafSpec("Stamper", {KeyKind::p256, 25}, 13), &intermediate);

    // The last argument is the path length limit. With 0, this CA may issue end entities but no
    // further CA that issues in turn, which the next three certificates use: one leaf directly
    // below it and one leaf below another CA.
    TestCertificate lengthZero =
        makeCertificate(caSpec("Length Zero", {KeyKind::p256, 26}, 4, 0), &root);
    TestCertificate belowLengthZero =
        makeCertificate(caSpec("Below Length Zero", {KeyKind::p256, 27}, 5), &lengthZero);
    TestCertificate leafUnderLengthZero =
        makeCertificate(leafSpec("Signer Zero", {KeyKind::p256, 22}, 14), &lengthZero);
    TestCertificate leafTwoBelowLengthZero =
        makeCertificate(leafSpec("Signer Deep", {KeyKind::p256, 22}, 15), &belowLengthZero);

    TestCertificate rsaRoot = makeCertificate(caSpec("RSA Root", {KeyKind::rsa2048, 0}, 6));
    // The leaf keeps a P-256 key of its own; the signature form is set by its issuer, so it needs
    // the RSA root above.
    TestCertificate pssLeaf = [&] {
        CertificateSpec spec = leafSpec("PSS Signer", {KeyKind::p256, 22}, 16);
        spec.signatureForm = CertificateSignatureForm::rsaPSS;
        return makeCertificate(spec, &rsaRoot);
    }();

    // ladder[0] is self-signed, ladder[k] issued by ladder[k - 1]; the leaf by ladder[8].
    std::vector<TestCertificate> ladder = [] {
        std::vector<TestCertificate> made{
            makeCertificate(caSpec("Ladder 0", {KeyKind::p256, 40}, 100))};
        for (int k = 1; k <= 8; ++k) {
            // The new certificate is complete before push_back can move the vector, so the pointer
            // to the last element is still valid while it is used.
            made.push_back(makeCertificate(
                caSpec("Ladder " + std::to_string(k), {KeyKind::p256, 40 + k}, 100 + k),
                &made.back()));
        }
        return made;
    }();
    TestCertificate ladderLeaf =
        makeCertificate(leafSpec("Ladder Signer", {KeyKind::p256, 22}, 17), &ladder.back());

    // Two CAs that issued each other, and a self-issued one, none listed.
    TestCertificate cycleSeed = makeCertificate(caSpec("Cycle B", {KeyKind::p256, 31}, 7));
    TestCertificate cycleA = makeCertificate(caSpec("Cycle A", {KeyKind::p256, 30}, 8), &cycleSeed);
    TestCertificate cycleB = makeCertificate(caSpec("Cycle B", {KeyKind::p256, 31}, 9), &cycleA);
    TestCertificate cycleLeaf =
        makeCertificate(leafSpec("Cycle Signer", {KeyKind::p256, 22}, 18), &cycleA);
    TestCertificate selfIssued = makeCertificate(caSpec("Self", {KeyKind::p256, 32}, 20));
    TestCertificate selfLeaf =
        makeCertificate(leafSpec("Self Signer", {KeyKind::p256, 22}, 19), &selfIssued);

    // Built on first use and then shared read-only, since generating this many keys and
    // certificates for each test would be slow. The tests compare pointers into it, so they must
    // not work on copies.
    static const ChainPKI& shared()
    {
        static const ChainPKI pki;
        return pki;
    }
};

// Defaults to the plainest anchor, a qca row under zertes; table rows name a kind or regime only
// where it matters to the outcome.
TrustRow row(const TestCertificate& certificate, Kind kind = Kind::qca,
             Regime regime = Regime::zertes)
{
    return {certificate.der, regime, "CH", "Test Provider", kind};
}

// Chains hold pointers to light certificates while the table holds generated ones, so both sides
// are turned into fingerprints to be comparable, order included.
std::vector<std::string> fingerprints(const CertificateChain& chain)
{
    std::vector<std::string> out;
    for (const auto* certificate : chain)
        out.push_back(certificate->sha256Hex);
    return out;
}

std::vector<std::string> fingerprints(const std::vector<const TestCertificate*>& chain)
{
    std::vector<std::string> out;
    for (const auto* certificate : chain)
        out.push_back(light(*certificate).sha256Hex);
    return out;
}

} // namespace

TEST(BuildTrustedChain, Table)
{
    const ChainPKI& pki = ChainPKI::shared();
    const auto& ladder = pki.ladder;
    // The leaf and the eight issuers above it, ladder[8] down to ladder[1]. ladder[0] would be the
    // ninth issuer and is left out.
    const std::vector<const TestCertificate*> ladderChain = {
        &pki.ladderLeaf, &ladder[8], &ladder[7], &ladder[6], &ladder[5],
        &ladder[4],      &ladder[3], &ladder[2], &ladder[1]};
    struct Case {
        const char* name;
        const TestCertificate* leaf;
        // The order is part of the case: the decoy row needs the wrong candidate to come before
        // the right one.
        std::vector<const TestCertificate*> pool;
        bool isTimeStamp;
        std::vector<TrustRow> rows;
        std::vector<const TestCertificate*> expected; // empty: no chain
        // The anchor openssl is given for the plain rows, where its answer must agree.
        const TestCertificate* referenceAnchor = nullptr;
    };
    // Several rows come in pairs that differ in one point, so that the point alone explains the
    // result. The two ladder rows share leaf and pool, and moving the anchor from ladder[1] to
    // ladder[0] turns a chain into none. The rows with a qtst or sgPKI issuer differ in whether
    // the root is listed as well.
    const std::vector<Case> cases = {
        {"two issuers to a qca root",
         &pki.leaf,
         {&pki.intermediate, &pki.root},
         false,
         {row(pki.root)},
         {&pki.leaf, &pki.intermediate, &pki.root},
         &pki.root},
        {"qtst shortcut: the listed leaf alone, no usage needed",
         &pki.tsaWithoutUsage,
         {&pki.intermediate, &pki.root},
         true,
         {row(pki.tsaWithoutUsage, Kind::qtst), row(pki.root)},
         {&pki.tsaWithoutUsage}},
        {"time-stamping leaf listed qca is searched normally",
         &pki.tsa,
         {&pki.intermediate, &pki.root},
         true,
         {row(pki.tsa), row(pki.root, Kind::qca, Regime::eidas)},
         {&pki.tsa, &pki.intermediate, &pki.root}},
        {"qtst-listed issuer refused for a signature, search goes on",
         &pki.leaf,
         {&pki.intermediate, &pki.root},
         false,
         {row(pki.intermediate, Kind::qtst), row(pki.root)},
         {&pki.leaf, &pki.intermediate, &pki.root},
         &pki.root},
        {"qtst-listed issuer alone gives a signature no chain",
         &pki.leaf,
         {&pki.intermediate, &pki.root},
         false,
         {row(pki.intermediate, Kind::qtst)},
         {}},
        {"sgPKI skipped in a time-stamp chain",
         &pki.tsa,
         {&pki.intermediate, &pki.root},
         true,
         {row(pki.intermediate, Kind::qca, Regime::sgPKI), row(pki.root, Kind::qca, Regime::eidas)},
         {&pki.tsa, &pki.intermediate, &pki.root}},
        {"sgPKI alone gives a time stamp no chain",
         &pki.tsa,
         {&pki.intermediate, &pki.root},
         true,
         {row(pki.intermediate, Kind::qca, Regime::sgPKI)},
         {}},
        {"sgPKI anchors a signature",
         &pki.leaf,
         {&pki.intermediate, &pki.root},
         false,
         {row(pki.intermediate, Kind::qca, Regime::sgPKI)},
         {&pki.leaf, &pki.intermediate},
         &pki.intermediate},
        {"time-stamping leaf without the usage under qca",
         &pki.tsaWithoutUsage,
         {&pki.intermediate, &pki.root},
         true,
         {row(pki.root)},
         {}},
        {"pathLen 0 directly above the leaf",
         &pki.leafUnderLengthZero,
         {&pki.lengthZero, &pki.root},
         false,
         {row(pki.root)},
         {&pki.leafUnderLengthZero, &pki.lengthZero, &pki.root},
         &pki.root},
        {"pathLen 0 above an intermediate",
         &pki.leafTwoBelowLengthZero,
         {&pki.belowLengthZero, &pki.lengthZero, &pki.root},
         false,
         {row(pki.root)},
         {},
         &pki.root},
        {"eight issuers: the eighth anchors",
         &pki.ladderLeaf,
         {&ladder[0], &ladder[1], &ladder[2], &ladder[3], &ladder[4], &ladder[5], &ladder[6],
          &ladder[7], &ladder[8]},
         false,
         {row(ladder[1])},
         ladderChain,
         &ladder[1]},
        {"nine issuers: the ninth is never tried",
         &pki.ladderLeaf,
         {&ladder[0], &ladder[1], &ladder[2], &ladder[3], &ladder[4], &ladder[5], &ladder[6],
          &ladder[7], &ladder[8]},
         false,
         {row(ladder[0])},
         {}},
        {"EC issuer signature stored as raw r||s",
         &pki.rawLeaf,
         {&pki.intermediate, &pki.root},
         false,
         {row(pki.root)},
         {&pki.rawLeaf, &pki.intermediate, &pki.root}},
        {"RSA-PSS certificate signature",
         &pki.pssLeaf,
         {&pki.rsaRoot},
         false,
         {row(pki.rsaRoot)},
         {&pki.pssLeaf, &pki.rsaRoot},
         &pki.rsaRoot},
        {"same-name decoy first: the candidate that verifies wins",
         &pki.leaf,
         {&pki.decoy, &pki.intermediate, &pki.root},
         false,
         {row(pki.root)},
         {&pki.leaf, &pki.intermediate, &pki.root},
         &pki.root},
        {"end entity with the issuer's name and key is no issuer",
         &pki.leaf,
         {&pki.endEntityIssuer, &pki.root},
         false,
         {row(pki.root)},
         {},
         &pki.root},
        {"cyclic pool ends without a chain",
         &pki.cycleLeaf,
         {&pki.cycleA, &pki.cycleB},
         false,
         {row(pki.root)},
         {}},
        {"self-issued pool ends without a chain",
         &pki.selfLeaf,
         {&pki.selfIssued},
         false,
         {row(pki.root)},
         {}},
    };
    // Used for the openssl call alone, so that its verdict does not depend on the day the test
    // runs. buildTrustedChain is given no time.
    const auto at = utc(2025, 6, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrustContext trust = trustContext(c.rows);
        std::vector<CMS::LightCertificate> owned;
        owned.reserve(c.pool.size());
        for (const auto* certificate : c.pool)
            owned.push_back(light(*certificate));
        // The pool points into owned, so owned is filled first and must not grow afterwards: a
        // reallocation would leave the pool with dangling pointers.
        const CertificatePool pool = mergedCerts({}, owned);
        const CMS::LightCertificate leaf = light(*c.leaf);
        const auto chain = buildTrustedChain(leaf, pool, c.isTimeStamp, trust);
        if (c.expected.empty()) {
            EXPECT_FALSE(chain.has_value());
        } else {
            // A missing chain ends the whole test here, because the lines below dereference it;
            // later rows are then not run.
            ASSERT_TRUE(chain.has_value());
            EXPECT_EQ(fingerprints(chain->chain), fingerprints(c.expected));
            // A chain must stop at a listed certificate, and the anchor must be the trust list's
            // own entry for it, not another row that also matches the pool.
            EXPECT_EQ(chain->anchor, trust.lookup(light(*c.expected.back()).sha256Hex));
        }
        // Rows about service kinds, regimes or raw signatures have no reference anchor, as
        // openssl's verdict need not match there. Two rows expect no chain but do name one, the
        // path length and end entity cases, so openssl must refuse those as well.
        if (c.referenceAnchor == nullptr) continue;
        std::vector<Bytes> untrusted;
        // The anchor is passed separately as trusted and so kept out of the untrusted list.
        // Comparing addresses is enough, since the pool and the anchor point to the same shared
        // certificates.
        for (const auto* certificate : c.pool)
            if (certificate != c.referenceAnchor) untrusted.push_back(certificate->der);
        const auto reference =
            opensslVerifiesChain(c.referenceAnchor->der, untrusted, c.leaf->der, at);
        // The reference may give no answer, in which case the row rests on the checks above.
        if (reference) {
            EXPECT_EQ(*reference, !c.expected.empty()) << "openssl verify disagrees";
        }
    }
}

TEST(MergedCerts, KeepsTheFirstOfEachFingerprintInOrder)
{
    const ChainPKI& pki = ChainPKI::shared();
    const std::vector<CMS::LightCertificate> first = {light(pki.root), light(pki.intermediate)};
    const std::vector<CMS::LightCertificate> second = {light(pki.leaf), light(pki.root),
                                                       light(pki.leaf)};
    // Five certificates go in and three come out: the second list's root is already present, and
    // its last leaf repeats its first. The inner call's result is merged like any other pool.
    const CertificatePool merged = mergedCerts(mergedCerts({}, first), second);
    ASSERT_EQ(merged.size(), 3U);
    // Addresses are compared, not contents, to show that the pool refers to the caller's first
    // copy. Both vectors must therefore stay alive and unchanged while the pool is in use.
    EXPECT_EQ(merged[0], &first[0]);
    EXPECT_EQ(merged[1], &first[1]);
    EXPECT_EQ(merged[2], &second[0]);
}

TEST(ResolveSigner, Table)
{
    const auto& identities = cmsTestIdentities();
    const Bytes file = {'%', 'P', 'D', 'F', '-', '1', '.', '7', ' ', 'b', 'o', 'd', 'y'};
    // Twenty bytes is the length of a SHA-1 digest, and the 21-byte content below is one too long
    // for it. The pair shows that the size decides when the sub-filter does not.
    const Bytes sha1Sized(20, 0x5A);
    const Bytes longer(21, 0x5A);
    // Without signed attributes the signature covers the content itself, so binding depends on
    // which bytes are taken as content: those carried inside, or the file's ranges when detached.
    const auto signedDirectly = [&](const Bytes& content, bool detached) {
        return makeSignedData({.signer = identities.rsa,
                               .content = content,
                               .detached = detached,
                               .signedAttributes = false});
    };
    struct Case {
        const char* name;
        Bytes cms;
        std::string subFilter;
        bool bound;
    };
    const std::vector<Case> cases = {
        {"carried 20 bytes sign whatever the sub-filter", signedDirectly(sha1Sized, false),
         "adbe.pkcs7.detached", true},
        {"carried content of another size is not the signed content", signedDirectly(longer, false),
         "adbe.pkcs7.detached", false},
        {"adbe.pkcs7.sha1 signs its carried content", signedDirectly(longer, false),
         "adbe.pkcs7.sha1", true},
        {"detached over the byte range, hashed in parts", signedDirectly(file, true),
         "adbe.pkcs7.detached", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record's file content is the same in each row. Where the CMS carries other bytes,
        // the signature cannot verify over the file, so a bound signer must come from the carried
        // content.
        Intermediate record =
            makeIntermediate({.cms = c.cms, .content = file, .subFilter = c.subFilter});
        // The file has 13 bytes, cut into 4 and 9 with no gap. Hashing the two parts in turn must
        // give the same digest as the signer got from the whole.
        record.signedContent->ranges = {{0, 4}, {4, static_cast<std::int64_t>(file.size()) - 4}};
        const auto signer = resolveSigner(record, OfflineValidation::DSSStore::empty());
        EXPECT_EQ(signer.has_value(), c.bound);
        if (signer) {
            EXPECT_EQ(signer->der, identities.rsa.der);
        }
    }

    // A signer bound before, or the raw X.509 signer, is taken as it is.
    Intermediate record = makeIntermediate({.cms = signedDirectly(file, true), .content = file});
    // The CMS was signed by the RSA identity, so getting the P-256 certificate back shows that a
    // signer already bound is not worked out again.
    record.boundSigner = light(identities.ecP256);
    EXPECT_EQ(resolveSigner(record, OfflineValidation::DSSStore::empty())->der,
              identities.ecP256.der);
    // boundSigner is still set from the step above, so this also shows that the raw X.509 signer
    // takes precedence over it.
    record.x509Signer = light(identities.ecP384);
    EXPECT_EQ(resolveSigner(record, OfflineValidation::DSSStore::empty())->der,
              identities.ecP384.der);
}
