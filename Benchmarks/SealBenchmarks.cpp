// A whole invisible seal by the RSA-2048 signer over a one-page document of 1 MB and of 100 MB.
// Besides the time, "peakMiB" is how far the process's resident memory rose above where it stood
// once the input was built, and "peakPerFile" that rise over the file's size (target: below 3).
// Run one case alone for a clean figure: --benchmark_filter=BM_Seal/100.
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include "ResidentMemory.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKI.hpp"

#include <benchmark/benchmark.h>

#include <memory>

using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PAdESSealer;

namespace {

std::shared_ptr<const Bytes> source(std::size_t mebibytes)
{
    return std::make_shared<const Bytes>(
        TestPDF()
            .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>")
            .stream(4, "", Bytes(mebibytes * 1024 * 1024, '%'))
            .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
            .build()
            .bytes);
}

void BM_Seal(benchmark::State& state)
{
    const auto pdf = source(static_cast<std::size_t>(state.range(0)));
    const std::shared_ptr<ZodivevErov::CMSSource> signer =
        std::make_shared<TestSupport::OpenSSLCMSSource>();
    const ZodivevErov::SigningClock::Override clock(TestSupport::utc(2024, 3, 1, 12));
    const PAdESSealer sealer(16384, ZodivevErov::SealKind::signature);
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    for (auto _ : state) {
        auto sealed = sealer.sign(pdf, signer);
        benchmark::DoNotOptimize(sealed.data());
    }
    const double peakMiB = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    const double fileMiB = static_cast<double>(pdf->size()) / (1024 * 1024);
    state.counters["peakMiB"] = peakMiB;
    state.counters["peakPerFile"] = peakMiB / fileMiB;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pdf->size()));
}

} // namespace

BENCHMARK(BM_Seal)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
