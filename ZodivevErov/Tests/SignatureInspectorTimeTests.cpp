/*
 * Checks how resolveTrustedSigningTime chooses the time at which a signature is proven to exist.
 * It tries the time-stamp tokens inside the CMS first, and when none passes it turns to document
 * time stamps that reach past the signed end. The tokens are issued by authorities under one root
 * that differ in validity and usage, and that root is the one the trust context names. Rows with a
 * reference also put their first token to openssl, and that comparison is skipped when the helper
 * gives no result.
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
using std::chrono::seconds;
using Time = std::chrono::sys_seconds;

namespace {

const Time genTime = utc(2025, 3, 1, 12);

// The authorities share one key and one issuer, so a token is accepted or refused because of
// validity or usage and not because of the key. The root must be declared first, since the other
// members are signed with it while the object is being built.
struct TimePKI {
    TestCertificate root = makeCertificate(caSpec("Time Root", {KeyKind::p256, 70}, 1));
    TestCertificate signer =
        makeCertificate(leafSpec("Time Signer", {KeyKind::p256, 71}, 2), &root);
    TestCertificate authority = tsa("Time Authority", 3, utc(2030, 1, 1), true);
    TestCertificate expiredAuthority = tsa("Expired Authority", 4, genTime - seconds(1), true);
    TestCertificate authorityEndingAtGenTime = tsa("Last Second Authority", 5, genTime, true);
    TestCertificate authorityWithoutUsage = tsa("Stamper", 6, utc(2030, 1, 1), false);

    // Called from the initializers of later members, which works because root is already complete
    // by then.
    TestCertificate tsa(const std::string& name, std::int64_t serial, Time notAfter, bool usage)
    {
        return makeCertificate(authoritySpec(name, {KeyKind::p256, 72}, serial, notAfter, usage),
                               &root);
    }

    // Built once on first use and read-only afterwards.
    static const TimePKI& shared()
    {
        static const TimePKI pki;
        return pki;
    }
};

} // namespace

TEST(ResolveTrustedSigningTime, Table)
{
    const TimePKI& pki = TimePKI::shared();
    const Bytes cms = makeSignedData({.signer = pki.signer, .content = {1, 2, 3}});
    // A signature time stamp covers the signature value and not the signed content, so the tokens
    // are made over these bytes.
    const Bytes value = signatureValue(cms);
    // Passing other bytes as the last argument gives a token that is sound in itself but does not
    // match this signature.
    const auto token = [&](const TestCertificate& authority, Time at, const Bytes& over) {
        return makeTimeStampToken({.authority = authority, .imprintData = over, .genTime = at});
    };
    const Bytes good = token(pki.authority, genTime, value);
    struct Case {
        const char* name;
        std::vector<Bytes> tokens;
        std::vector<DocumentTimestamp> documentStamps;
        std::optional<Time> expected;
        // What openssl ts -verify says of the first token at its genTime.
        std::optional<bool> reference;
    };
    // A document time stamp counts only if its end lies beyond this offset: 1001 is accepted, 1000
    // is not.
    const std::int64_t signedEnd = 1000;
    // Tokens are taken in order, and one that fails does not end the search. The first that passes
    // wins even over a token 600 seconds earlier behind it. Document time stamps go by time
    // instead: genTime beats genTime + 60 although it is listed second.
    const std::vector<Case> cases = {
        {"first token over other data, second good",
         {token(pki.authority, genTime - seconds(60), Bytes{9}), good},
         {},
         genTime,
         false},
        {"authority expired one second before genTime",
         {token(pki.expiredAuthority, genTime, value)},
         {},
         std::nullopt,
         false},
        // Validity bounds are inclusive here; openssl counts the notAfter second as expired.
        {"authority notAfter equal to genTime",
         {token(pki.authorityEndingAtGenTime, genTime, value)},
         {},
         genTime,
         false},
        {"authority without the time-stamping usage",
         {token(pki.authorityWithoutUsage, genTime, value)},
         {},
         std::nullopt},
        {"the first token that passes wins",
         {good, token(pki.authority, genTime - seconds(600), value)},
         {},
         genTime,
         true},
        {"document time stamp ending with the signature", {}, {{signedEnd, genTime}}, std::nullopt},
        {"document time stamp over a later revision", {}, {{signedEnd + 1, genTime}}, genTime},
        {"two later document time stamps: the earlier",
         {},
         {{signedEnd + 500, genTime + seconds(60)}, {signedEnd + 100, genTime}},
         genTime},
        {"a verified token wins over a document time stamp",
         {good},
         {{signedEnd + 1, genTime - seconds(3600)}},
         genTime},
    };
    const TrustContext trust = trustContext({{.certificate = pki.root.der}});
    const auto store = storeOf({pki.root.der});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without tokens parse the CMS as it was signed.
        const auto parsed =
            CMS::parse(c.tokens.empty() ? cms : withSignatureTimeStampTokens(cms, c.tokens));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(resolveTrustedSigningTime(&*parsed, signedEnd, store, c.documentStamps, trust),
                  c.expected);
        if (!c.reference) continue;
        // Needs at least one token, so a row without tokens must not set a reference. openssl
        // checks at the token's own time, which keeps the result independent of the day the test
        // runs.
        const auto genTimeOfFirst = SignedCMS::facts(c.tokens[0])->genTime;
        const auto reference =
            opensslVerifiesTimeStamp(c.tokens[0], value, {pki.root.der}, *genTimeOfFirst);
        if (reference) {
            EXPECT_EQ(*reference, *c.reference) << "openssl ts -verify";
        }
    }
    // Without a signed end only a signature time stamp can prove the time.
    const auto parsed = CMS::parse(cms);
    EXPECT_EQ(resolveTrustedSigningTime(&*parsed, std::nullopt, store,
                                        std::vector<DocumentTimestamp>{{signedEnd, genTime}},
                                        trust),
              std::nullopt);
}
