#include "ReadEverything.hpp"

#include "Support/SharedData.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One sample of the shared corpus read end to end in a child process: the child's wall time
// (fork included) and its peak resident memory. Run with --benchmark_filter=BM_Corpus and sort
// by either column to find the costliest files.
void BM_CorpusFile(benchmark::State& state, const fs::path& path)
{
    const auto file = std::make_shared<const ZodivevErov::Bytes>(TestSupport::readFile(path));
    readEverythingInChild(state, file);
    state.counters["fileKiB"] = static_cast<double>(file->size()) / 1024;
}

// Without the corpus nothing is registered.
const bool registered = [] {
    const auto corpus = TestSupport::sharedPath("corpus");
    if (!corpus) return false;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(*corpus)) {
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const auto name = "BM_Corpus/" + fs::relative(file, *corpus).string();
        benchmark::RegisterBenchmark(name.c_str(), BM_CorpusFile, file)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
