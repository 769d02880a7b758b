#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/TestTrustScenario.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;
using namespace TestSupport;

namespace {

const auto benchTime = utc(2025, 3, 1, 12);

// A qualified signer under an intermediate and a listed root, and a store at its limits whose
// every certificate, OCSP response and CRL names one of the chain's issuers without verifying:
// the most a hostile document can make each signature check.
struct HostileStore {
    TestCertificate root = makeCertificate(caSpec("Bench Root", {KeyKind::p256, 100}, 1));
    TestCertificate intermediate =
        makeCertificate(caSpec("Bench CA", {KeyKind::p256, 101}, 2), &root);
    TestCertificate signer = [&] {
        CertificateSpec spec = leafSpec("Bench Signer", {KeyKind::p256, 102}, 3);
        spec.policies = {"0.4.0.194112.1.2"};
        return makeCertificate(spec, &intermediate);
    }();
    // Named like the intermediate (or the root), another key: they verify nothing.
    std::vector<TestCertificate> decoys = [&] {
        std::vector<TestCertificate> made;
        for (int k = 0; k < 256; ++k) {
            made.push_back(makeCertificate(
                caSpec(k % 2 == 0 ? "Bench CA" : "Bench Root", {KeyKind::p256, 103}, 1000 + k),
                &root));
        }
        return made;
    }();
    OfflineValidation::DSSStore store = [&] {
        std::vector<Bytes> certificates;
        for (const auto& decoy : decoys)
            certificates.push_back(decoy.der);
        // Signed by a decoy that bears the issuer's name, so each names the issuer.
        std::vector<Bytes> ocsps;
        for (int k = 0; k < 256; ++k) {
            const bool leafLink = k % 2 == 0;
            ocsps.push_back(makeOCSPResponse(
                {.signer = decoys[leafLink ? 0 : 1],
                 .producedAt = benchTime,
                 .responses = {{.subject = leafLink ? signer.der : intermediate.der,
                                .issuer = leafLink ? intermediate.der : root.der,
                                .thisUpdate = benchTime}}}));
        }
        std::vector<Bytes> crls;
        for (int k = 0; k < 128; ++k)
            crls.push_back(makeCRL({.issuer = decoys[k % 2], .thisUpdate = benchTime}));
        return storeOf(certificates, ocsps, crls);
    }();
    TrustContext trust = trustContext({{.certificate = root.der}}, {root.der});
    Intermediate record = [&] {
        const Bytes content(4096, 'x');
        SignedDataSpec spec{.signer = signer, .content = content};
        spec.certificates = {intermediate.der};
        return makeIntermediate(
            {.cms = makeSignedData(spec), .content = content, .pdfDate = benchTime});
    }();

    static const HostileStore& shared()
    {
        static const HostileStore fixture;
        return fixture;
    }
};

// Each iteration evaluates `range(0)` records of one document against the hostile store, as one
// inspection does (one memo of signature checks per document); divide by the count for the figure
// per signature.
void BM_EvaluateSignature(benchmark::State& state)
{
    const HostileStore& fixture = HostileStore::shared();
    const auto signatures = state.range(0);
    for (auto _ : state) {
        const DocumentFacts document{fixture.store, fixture.trust, 1 << 20,
                                     std::nullopt,  false,         {}};
        for (std::int64_t k = 0; k < signatures; ++k)
            benchmark::DoNotOptimize(makeSignatureInfo(fixture.record, document));
    }
    state.SetItemsProcessed(state.iterations() * signatures);
}
BENCHMARK(BM_EvaluateSignature)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond);

// 256 candidates bearing the intermediate's name before the one that verifies.
void BM_BuildTrustedChain(benchmark::State& state)
{
    const HostileStore& fixture = HostileStore::shared();
    const CMS::LightCertificate leaf = light(fixture.signer);
    std::vector<CMS::LightCertificate> candidates;
    for (const auto& decoy : fixture.decoys)
        candidates.push_back(light(decoy));
    const std::vector<CMS::LightCertificate> issuers = {light(fixture.intermediate),
                                                        light(fixture.root)};
    const CertificatePool pool = mergedCerts(mergedCerts({}, candidates), issuers);
    for (auto _ : state)
        benchmark::DoNotOptimize(buildTrustedChain(leaf, pool, false, fixture.trust));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildTrustedChain)->Unit(benchmark::kMicrosecond);

} // namespace
