// The document security store appended to a sealed one-page document of 100 MB, whose newest
// cross-reference section is a table (argument 0) or a stream (argument 1). Besides the time,
// "peakMiB" is how far the process's resident memory rose above where it stood once the signed
// input was built, and "peakPerFile" that rise over the file's size (target: below 3). Run one
// case alone for a clean figure: --benchmark_filter=BM_AppendDSS/0.
#include "ZodivevErov/DSSAppender.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include "ResidentMemory.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"

#include <benchmark/benchmark.h>

#include <memory>

using TestSupport::TestPDF;
using ZodivevErov::Bytes;

namespace {

std::shared_ptr<const Bytes> signedSource(TestPDF::XRefForm form)
{
    const auto source = std::make_shared<const Bytes>(
        TestPDF()
            .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>")
            .stream(4, "", Bytes(std::size_t{100} * 1024 * 1024, '%'))
            .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
            .xref(form)
            .build()
            .bytes);
    const ZodivevErov::SigningClock::Override clock(TestSupport::utc(2024, 3, 1, 12));
    return std::make_shared<const Bytes>(
        ZodivevErov::PAdESSealer(16384, ZodivevErov::SealKind::signature)
            .sign(source, std::make_shared<TestSupport::OpenSSLCMSSource>()));
}

void BM_AppendDSS(benchmark::State& state)
{
    const auto pdf =
        signedSource(state.range(0) == 0 ? TestPDF::XRefForm::table : TestPDF::XRefForm::stream);
    const auto& identities = TestSupport::cmsTestIdentities();
    const std::vector<Bytes> certs{identities.rsa.der, identities.ca.der};
    const std::vector<Bytes> ocsps{identities.ecP256.der};
    const std::vector<Bytes> crls{identities.ecP384.der};
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    for (auto _ : state) {
        auto output = ZodivevErov::DSSAppender::appendDSS(pdf, certs, ocsps, crls);
        benchmark::DoNotOptimize(output.data());
    }
    const double peakMiB = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    const double fileMiB = static_cast<double>(pdf->size()) / (1024 * 1024);
    state.counters["peakMiB"] = peakMiB;
    state.counters["peakPerFile"] = peakMiB / fileMiB;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pdf->size()));
}

} // namespace

BENCHMARK(BM_AppendDSS)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
