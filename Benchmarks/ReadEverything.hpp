#pragma once

#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include "Support/GuardedChild.hpp"

#include <benchmark/benchmark.h>

#include <memory>

// What a reader of untrusted files does with one: parse it, read every object it lists and
// build the structure a writer needs. Failures are answers too; only the cost is of interest.
inline void readEverything(const std::shared_ptr<const ZodivevErov::Bytes>& file)
{
    using ZodivevErov::SigningError;
    try {
        const auto reader = ZodivevErov::PDFReader::parse(file);
        for (const auto& entry : reader.locations) {
            try {
                benchmark::DoNotOptimize(reader.objectBodyView(entry.first));
            } catch (const SigningError&) {
            }
        }
        benchmark::DoNotOptimize(ZodivevErov::PDFStructure::parse(file, 0));
    } catch (const SigningError&) {
    }
}

// Times each iteration's read in a forked child (fork included, under the guard's limits) and
// reports the child's peak resident memory, so the figures are the read's own and not those of
// whatever the parent built beforehand. Register with UseManualTime().
inline void readEverythingInChild(benchmark::State& state,
                                  const std::shared_ptr<const ZodivevErov::Bytes>& file)
{
    const TestSupport::ChildLimits limits{std::chrono::seconds(60),
                                          TestSupport::childAddressSpaceLimit()};
    for (auto _ : state) {
        const auto result = TestSupport::runGuarded(
            [&] {
                readEverything(file);
                return 0;
            },
            limits);
        state.SetIterationTime(result.seconds);
        state.counters["peakMiB"] = result.peakMiB;
        if (result.kind != TestSupport::ChildResult::Kind::exited || result.code != 0)
            state.SkipWithError(result.description().c_str());
    }
}
