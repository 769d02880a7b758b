// Three signed 100 MB PDFs saved at once, each taken by one of the watcher's three workers: the
// helper's peak resident memory over its idle size, beside the size of one file. Each round
// writes the three files anew so that none is a cache hit; the icon is a plain square, so that no
// renderer program runs.
#include "Helper/HostApp/HelperFolderWatcher.hpp"
#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"

#include "Helper/HelperTemporaryHome.hpp"
#include "ResidentMemory.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestSignedPDF.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <thread>

namespace {

using Helper::HelperFolderWatcher;
namespace Detail = Helper::HelperFolderWatcherDetail;
using Path = std::filesystem::path;

void BM_ThreeLargeFilesAtOnce(benchmark::State& state)
{
    TestSupport::TemporaryDirectory directory;
    ScopedEnvironment environment;
    const Path documents = makeTemporaryHome(environment, directory.path());
    const ZodivevErov::Bytes file =
        TestSupport::appendSignature(TestSupport::unsignedPDF({.fillerBytes = 100u << 20})).bytes;
    auto seams = Detail::Seams::real();
    seams.renderDocumentIcon = [](const std::string&, const auto&, const auto&, int size) {
        return Helper::HelperDocumentIconRenderer::RenderedIcon{ZodivevErov::Image::make(
            size, size, std::vector(static_cast<std::size_t>(size) * size, 0xff336699u))};
    };
    HelperFolderWatcher watcher(std::make_shared<Helper::HelperMainAppCache>(), std::move(seams));

    double peakMiB = 0;
    double idleMiB = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Path> files;
        for (int i = 0; i < 3; ++i) {
            files.push_back(documents / ("round " + std::to_string(round) + " file " +
                                         std::to_string(i) + ".pdf"));
            TestSupport::writeFile(files.back(), file);
        }
        ::malloc_trim(0);
        const double idle = ResidentMemory::statusKiB("VmRSS") / 1024;
        ResidentMemory::resetPeak();
        state.ResumeTiming();
        std::vector<std::thread> workers;
        for (const auto& path : files)
            workers.emplace_back([&watcher, path] { (void)watcher.processFile(path, true, true); });
        for (auto& worker : workers)
            worker.join();
        state.PauseTiming();
        peakMiB = std::max(peakMiB, ResidentMemory::statusKiB("VmHWM") / 1024 - idle);
        idleMiB = idle;
        for (const auto& entry : std::filesystem::directory_iterator(documents))
            std::filesystem::remove(entry.path());
        ++round;
        state.ResumeTiming();
    }
    state.counters["idleMiB"] = idleMiB;
    state.counters["peakOverIdleMiB"] = peakMiB;
    state.counters["fileMiB"] = static_cast<double>(file.size()) / (1 << 20);
}

} // namespace

BENCHMARK(BM_ThreeLargeFilesAtOnce)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
