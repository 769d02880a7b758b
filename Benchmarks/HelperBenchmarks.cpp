// The helper's classification of a large file: one byte search when it carries no signature
// marker, the whole inspection when it is signed; and a status cache lookup when the cache is
// full.
#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperStatusCache.hpp"

#include "Support/TestSignedPDF.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using ZodivevErov::Bytes;

// 0: 100 MB without a signature; 1: the same file signed once.
const std::shared_ptr<const Bytes>& generated(std::int64_t kind)
{
    static std::map<std::int64_t, std::shared_ptr<const Bytes>> files;
    auto& made = files[kind];
    if (made) return made;
    auto file = TestSupport::unsignedPDF({.fillerBytes = 100u << 20});
    if (kind == 1) file = TestSupport::appendSignature(file).bytes;
    made = std::make_shared<const Bytes>(std::move(file));
    return made;
}

void BM_InspectDetailed(benchmark::State& state)
{
    const auto& file = generated(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Helper::HelperPDFScanner::inspectDetailed(file));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file->size()));
}

void BM_StatusCacheLookup(benchmark::State& state)
{
    Helper::HelperStatusCache cache;
    std::vector<std::string> paths;
    const Helper::HelperPDFScanner::FileMetadata metadata{4096, 1700000000, 1};
    for (std::size_t i = 0; i < Helper::HelperStatusCache::maxEntries; ++i) {
        paths.push_back("/home/user/Documents/Folder " + std::to_string(i % 40) + "/Document " +
                        std::to_string(i) + ".pdf");
        cache.store(paths.back(), metadata, Helper::HelperPDFStatus{});
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.lookup(paths[next], metadata));
        next = (next + 1) % paths.size();
    }
}

} // namespace

BENCHMARK(BM_InspectDetailed)->ArgName("signed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusCacheLookup);
