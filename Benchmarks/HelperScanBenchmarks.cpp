// The folder watcher's scan of 1,000 PDFs, half of them signed: cold, with every file read and
// classified and its attributes and icon written, and warm, a restart over unchanged files that
// the status cache answers without reading a byte. The icon is a plain square from the icon
// store's writer, so that no renderer program is timed.
#include "Helper/HostApp/HelperFolderWatcher.hpp"
#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"

#include "Helper/HelperTemporaryHome.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestSignedPDF.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using Helper::HelperFolderWatcher;
namespace Detail = Helper::HelperFolderWatcherDetail;
using Path = std::filesystem::path;

constexpr int fileCount = 1000;

// A home with the main application installed and a Documents folder of 1,000 PDFs in 20 folders.
class ScanFixture {
public:
    ScanFixture()
    {
        documents_ = makeTemporaryHome(environment_, directory_.path());
        const auto unsignedFile = TestSupport::unsignedPDF();
        const auto signedFile = TestSupport::appendSignature(unsignedFile).bytes;
        for (int i = 0; i < fileCount; ++i) {
            const Path folder = documents_ / ("Folder " + std::to_string(i % 20));
            std::filesystem::create_directories(folder);
            TestSupport::writeFile(folder / ("Document " + std::to_string(i) + ".pdf"),
                                   i % 2 == 0 ? signedFile : unsignedFile);
        }
    }

    std::unique_ptr<HelperFolderWatcher> watcher()
    {
        auto seams = Detail::Seams::real();
        seams.renderDocumentIcon = [](const std::string&, const auto&, const auto&, int size) {
            return ZodivevErov::Image::make(
                size, size, std::vector(static_cast<std::size_t>(size) * size, 0xff336699u));
        };
        seams.fileProcessed = [this](const std::string&) { ++processed_; };
        return std::make_unique<HelperFolderWatcher>(std::make_shared<Helper::HelperMainAppCache>(),
                                                     std::move(seams));
    }

    // One scan from start to its last file.
    void scan(HelperFolderWatcher& watcher)
    {
        processed_ = 0;
        watcher.start(std::vector{documents_.string()});
        while (processed_ < fileCount)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        watcher.stop();
    }

private:
    TestSupport::TemporaryDirectory directory_;
    ScopedEnvironment environment_;
    Path documents_;
    std::atomic<int> processed_{0};
};

void report(benchmark::State& state, std::size_t reads)
{
    state.SetItemsProcessed(state.iterations() * fileCount);
    state.counters["reads_per_scan"] =
        static_cast<double>(reads) / static_cast<double>(state.iterations());
}

void BM_ScanFolder(benchmark::State& state)
{
    const bool warm = state.range(0) == 1;
    ScanFixture fixture;
    std::unique_ptr<HelperFolderWatcher> watcher = fixture.watcher();
    if (warm) fixture.scan(*watcher);
    std::size_t reads = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            // A new watcher starts with an empty cache; the icons of the last round stay, as
            // they would after a restart of the program.
            watcher = fixture.watcher();
            state.ResumeTiming();
        }
        const auto before = Detail::pdfReads.load();
        fixture.scan(*watcher);
        reads += Detail::pdfReads.load() - before;
    }
    report(state, reads);
}

} // namespace

BENCHMARK(BM_ScanFolder)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
