/*
 * Times parsing a DER certificate into a LightCertificate, and verifying one SHA-256 signature
 * with an RSA-2048 or a P-256 key. Certificates, keys and signatures are made before the loops, so
 * their cost stays out of the results. Both verification benchmarks go through verifyBenchmark,
 * which signs with the test support code and checks with the platform key.
 */
#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"

#include "Support/TestPKI.hpp"

#include <benchmark/benchmark.h>

using namespace ZodivevErov;

namespace {

// A typical leaf: RSA-2048 issuer, P-256 key, names, policies, qcStatements, key identifiers.
const Bytes& sampleCertificate()
{
    // Built on the first call and kept, so the returned reference stays valid. The issuer is
    // needed only to sign the leaf, whose DER alone is returned.
    static const Bytes der = [] {
        using namespace TestSupport;
        const auto issuer = makeCertificate({.subject = {{"2.5.4.3", "Bench Root CA"}},
                                             .key = {KeyKind::rsa2048},
                                             .isCA = true,
                                             .pathLength = 1});
        CertificateSpec leaf;
        leaf.subject = {{"2.5.4.6", "CH", NameString::printable},
                        {"2.5.4.10", "Bench AG"},
                        {"2.5.4.97", "NTRCH-CHE-123.456.789"},
                        {"2.5.4.3", "Bench AG Seal"}};
        leaf.keyUsage = {"digitalSignature", "nonRepudiation"};
        leaf.policies = {"0.4.0.194112.1.3", "2.16.756.1.1"};
        leaf.qcCompliance = true;
        leaf.qcSSCD = true;
        leaf.qcTypes = {"0.4.0.1862.1.6.2"};
        return makeCertificate(leaf, &issuer).der;
    }();
    return der;
}

void BM_ParseCertificate(benchmark::State& state)
{
    // The one copy of the bytes is made here, and each iteration parses this same shared buffer.
    const auto buffer = std::make_shared<const Bytes>(sampleCertificate());
    for (auto _ : state) {
        const auto node = ASN1::parse(buffer);
        benchmark::DoNotOptimize(CMS::LightCertificate::make(*node));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseCertificate);

// The key kind, scheme and algorithm must describe the same signature type, or verify refuses it
// and the benchmark reports an error.
void verifyBenchmark(benchmark::State& state, TestSupport::TestKey key,
                     TestSupport::SignatureScheme scheme, Platform::SignatureAlgorithm algorithm)
{
    const Bytes message(64, 0x5A);
    const Bytes signature = TestSupport::sign(key, scheme, "SHA256", message);
    // Converted once, so the loop times verification without the key import.
    const auto platformKey = SignerInfoVerifier::secKey(TestSupport::publicKeyOf(key));
    for (auto _ : state) {
        if (!platformKey->verify(algorithm, message, signature)) state.SkipWithError("refused");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_VerifyRSA2048(benchmark::State& state)
{
    verifyBenchmark(state, {TestSupport::KeyKind::rsa2048}, TestSupport::SignatureScheme::pkcs1v15,
                    Platform::SignatureAlgorithm::rsaPKCS1v15SHA256);
}
BENCHMARK(BM_VerifyRSA2048);

void BM_VerifyP256(benchmark::State& state)
{
    verifyBenchmark(state, {TestSupport::KeyKind::p256}, TestSupport::SignatureScheme::ecdsa,
                    Platform::SignatureAlgorithm::ecdsaX962SHA256);
}
BENCHMARK(BM_VerifyP256);

} // namespace
