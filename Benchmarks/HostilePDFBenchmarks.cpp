#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include "Support/HostilePDF.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <functional>
#include <memory>

namespace {

using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;
using ZodivevErov::SigningError;

// What a reader of untrusted files does with one: parse it, read every object it lists and
// build the structure a writer needs. A shape is bounded when this ends quickly, succeeding or
// failing; peakMiB is the process's peak resident memory, meaningful when one shape runs alone
// (--benchmark_filter).
void readEverything(const std::shared_ptr<const Bytes>& file)
{
    try {
        const auto reader = PDFReader::parse(file);
        for (const auto& entry : reader.locations) {
            try {
                benchmark::DoNotOptimize(reader.objectBodyView(entry.first));
            } catch (const SigningError&) {
            }
        }
        benchmark::DoNotOptimize(PDFStructure::parse(file, 0));
    } catch (const SigningError&) {
    }
}

void BM_HostileShape(benchmark::State& state, const std::function<Bytes()>& make)
{
    const auto file = std::make_shared<const Bytes>(make());
    for (auto _ : state)
        readEverything(file);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakMiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["fileMiB"] = static_cast<double>(file->size()) / (1024 * 1024);
}

using namespace TestSupport::HostilePDF;

BENCHMARK_CAPTURE(BM_HostileShape, sharedEndobjKids, [] { return sharedEndobjKids(120'000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
