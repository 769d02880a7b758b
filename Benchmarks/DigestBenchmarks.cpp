/*
 * Times SHA-256 over one buffer of 1 << 20 = 1,048,576 bytes, filled before the loop, and reports
 * the throughput in bytes.
 */
#include "Platform/Crypto.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_SHA256(benchmark::State& state)
{
    const Platform::Bytes data(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::digest(Platform::DigestAlgorithm::sha256, data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SHA256)->Arg(1 << 20);

} // namespace
