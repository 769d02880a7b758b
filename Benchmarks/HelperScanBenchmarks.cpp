// The folder watcher's scan of 1,000 PDFs, half of them signed: cold, with every file read and
// classified and its attributes and icon written; warm, a stop and start over unchanged files
// that the status cache answers without reading a byte; and restart, a new watcher (a login)
// that finds the statuses in the cache's file. The icon is a plain square from the icon store's
// writer, so that no renderer program is timed; the renders asked for are counted.
#include "Helper/HostApp/HelperFolderWatcher.hpp"
#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"

#include "Helper/HelperTemporaryHome.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestSignedPDF.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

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
            files_.push_back(folder / ("Document " + std::to_string(i) + ".pdf"));
            TestSupport::writeFile(files_.back(), i % 2 == 0 ? signedFile : unsignedFile);
        }
    }

    // How many files' change times differ from the last call's: each attribute write moves one.
    int changedFiles()
    {
        int changed = 0;
        changeTimes_.resize(files_.size());
        for (std::size_t i = 0; i < files_.size(); ++i) {
            struct stat status {};
            ::lstat(files_[i].c_str(), &status);
            const auto time = std::pair(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);
            if (time != changeTimes_[i]) ++changed;
            changeTimes_[i] = time;
        }
        return changed;
    }

    [[nodiscard]] std::size_t renders() const { return renders_.load(); }

    std::unique_ptr<HelperFolderWatcher> watcher()
    {
        auto seams = Detail::Seams::real();
        seams.renderDocumentIcon = [this](const std::string&, const auto&, const auto&, int size) {
            ++renders_;
            return Helper::HelperDocumentIconRenderer::RenderedIcon{ZodivevErov::Image::make(
                size, size, std::vector(static_cast<std::size_t>(size) * size, 0xff336699u))};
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
    std::vector<Path> files_;
    std::vector<std::pair<std::time_t, long>> changeTimes_;
    std::atomic<int> processed_{0};
    std::atomic<std::size_t> renders_{0};
};

// Processor time of all the process's threads, the watcher's workers with them.
double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum Kind : std::int64_t { cold, warm, restart };

void BM_ScanFolder(benchmark::State& state)
{
    const auto kind = static_cast<Kind>(state.range(0));
    ScanFixture fixture;
    std::unique_ptr<HelperFolderWatcher> watcher = fixture.watcher();
    if (kind != cold) fixture.scan(*watcher);
    std::size_t reads = 0;
    std::size_t renders = 0;
    int changedFiles = 0;
    double processor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)fixture.changedFiles();
        const auto readsBefore = Detail::pdfReads.load();
        const auto rendersBefore = fixture.renders();
        if (kind == cold) {
            // The icons of the last round stay; the statuses are forgotten.
            watcher.reset();
            std::filesystem::remove(*Helper::HelperStatusCache::defaultFile());
            watcher = fixture.watcher();
        }
        if (kind == restart) watcher.reset();
        const double processorBefore = processorSeconds();
        state.ResumeTiming();
        // A login: the new watcher reads the statuses the last one saved.
        if (kind == restart) watcher = fixture.watcher();
        fixture.scan(*watcher);
        state.PauseTiming();
        processor += processorSeconds() - processorBefore;
        reads += Detail::pdfReads.load() - readsBefore;
        renders += fixture.renders() - rendersBefore;
        changedFiles += fixture.changedFiles();
        state.ResumeTiming();
    }
    const auto perScan = [&](double total) {
        return total / static_cast<double>(state.iterations());
    };
    state.SetItemsProcessed(state.iterations() * fileCount);
    state.counters["reads_per_scan"] = perScan(static_cast<double>(reads));
    state.counters["renders_per_scan"] = perScan(static_cast<double>(renders));
    state.counters["files_written_per_scan"] = perScan(changedFiles);
    state.counters["cpu_seconds_per_scan"] = perScan(processor);
}

} // namespace

BENCHMARK(BM_ScanFolder)
    ->ArgName("cold0_warm1_restart2")
    ->Arg(cold)
    ->Arg(warm)
    ->Arg(restart)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
