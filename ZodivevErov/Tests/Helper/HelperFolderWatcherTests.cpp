#include "Helper/HostApp/HelperFolderWatcher.hpp"
#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"
#include "Helper/Shared/HelperIconStore.hpp"
#include "Platform/Files.hpp"

#include "Helper/HelperRendererLog.hpp"
#include "Helper/HelperTemporaryHome.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestSignedPDF.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Helper::HelperFolderWatcher;
using Helper::HelperPDFStatus;
using Helper::HelperPDFScanner::FileMetadata;
namespace Detail = Helper::HelperFolderWatcherDetail;
namespace IconStore = Helper::HelperIconStore;
using Path = std::filesystem::path;
using ZodivevErov::Bytes;

const Bytes& signedPDF()
{
    static const Bytes bytes = TestSupport::appendSignature(TestSupport::unsignedPDF()).bytes;
    return bytes;
}

// The signed file with one byte of its page text changed: its signature no longer holds.
const Bytes& tamperedPDF()
{
    static const Bytes bytes = [] {
        Bytes copy = signedPDF();
        const std::string_view text = "Hello, signed world";
        const auto at = std::search(copy.begin(), copy.end(), text.begin(), text.end());
        *at = 'J';
        return copy;
    }();
    return bytes;
}

const Bytes& unsignedPDF()
{
    static const Bytes bytes = TestSupport::unsignedPDF();
    return bytes;
}

std::optional<std::string> signatureStatus(const Path& path)
{
    return Platform::readExtendedAttribute(path.string(), "user.com_norvel_signatureStatus");
}

std::optional<std::string> xLargeThumbnail(const Path& path)
{
    return IconStore::thumbnailPath(*IconStore::fileURI(path.string()),
                                    IconStore::ThumbnailSize::xLarge);
}

// What the watcher calls, counted: inspections running at once, queued runs finished per path,
// and an optional hold of the next inspection of a file of some size until the test lets it go.
struct Probe {
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<std::size_t> holdNextOfSize{0};
    std::mutex lock;
    std::map<std::string, int> processed; // path: queued runs finished
    std::map<std::string, int> folded;    // path: requests folded into a run in progress
    std::map<std::string, std::vector<HelperPDFStatus>> rendered; // path: icons asked for

    int count(const std::map<std::string, int>& counts, const Path& path)
    {
        std::scoped_lock guard(lock);
        const auto found = counts.find(path.string());
        return found == counts.end() ? 0 : found->second;
    }
    int runs(const Path& path) { return count(processed, path); }
    std::promise<void> held;    // set when the held inspection has started
    std::promise<void> release; // the held inspection goes on once this is set
};

// The real classification and icon store; the icon drawn is either none or a plain square, so
// that no renderer program runs.
Detail::Seams seams(const std::shared_ptr<Probe>& probe, bool icons)
{
    Detail::Seams seams = Detail::Seams::real();
    seams.inspect = [probe, inspect = seams.inspect](const auto& pdf) {
        const int now = ++probe->running;
        int most = probe->mostAtOnce.load();
        while (now > most && !probe->mostAtOnce.compare_exchange_weak(most, now)) {
        }
        std::size_t size = pdf->size();
        if (probe->holdNextOfSize.compare_exchange_strong(size, 0)) {
            probe->held.set_value();
            probe->release.get_future().wait();
        }
        auto inspection = inspect(pdf);
        --probe->running;
        return inspection;
    };
    seams.renderDocumentIcon = [probe, icons](const std::string& path, const FileMetadata&,
                                              const HelperPDFStatus& status, int) {
        {
            std::scoped_lock guard(probe->lock);
            probe->rendered[path].push_back(status);
        }
        return Helper::HelperDocumentIconRenderer::RenderedIcon{
            icons ? ZodivevErov::Image::make(16, 16, std::vector(256, 0xff336699u)) : std::nullopt};
    };
    seams.fileProcessed = [probe](const std::string& path) {
        std::scoped_lock guard(probe->lock);
        ++probe->processed[path];
    };
    seams.requestFolded = [probe](const std::string& path) {
        std::scoped_lock guard(probe->lock);
        ++probe->folded[path];
    };
    return seams;
}

class HelperFolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        documents_ = makeTemporaryHome(environment_, directory_.path());
        const Path probe = documents_ / "probe";
        std::ofstream(probe) << "probe";
        ASSERT_EQ(::lsetxattr(probe.c_str(), "user.probe", "1", 1, 0), 0)
            << documents_ << " carries no user extended attributes: point TMPDIR at a file "
            << "system that does (tmpfs before Linux 6.6 does not)";
        std::filesystem::remove(probe);
    }

    void TearDown() override
    {
        // A test that failed while a run was held must not leave the worker waiting for ever.
        try {
            probe_->release.set_value();
        } catch (const std::future_error&) {
        }
        watcher_.reset();
    }

    HelperFolderWatcher& watcher(bool icons = true,
                                 const std::function<void(Detail::Seams&)>& adjust = {})
    {
        auto chosen = seams(probe_, icons);
        if (adjust) adjust(chosen);
        watcher_ = std::make_unique<HelperFolderWatcher>(
            std::make_shared<Helper::HelperMainAppCache>(), std::move(chosen));
        return *watcher_;
    }

    void start() { watcher_->start(std::vector{documents_.string()}); }

    // Runs the main context until the condition holds; false after 30 seconds.
    static bool eventually(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Runs the main context for that long.
    static void runFor(std::chrono::seconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        (void)eventually([&] { return std::chrono::steady_clock::now() > end; });
    }

    // Waits until each file has had that many runs.
    void waitForRuns(const std::vector<Path>& files, int count = 1)
    {
        ASSERT_TRUE(eventually([&] {
            return std::all_of(files.begin(), files.end(),
                               [&](const Path& file) { return probe_->runs(file) >= count; });
        }));
    }

    // Waits until a file written now has been processed. Events are read in order and the work
    // queue is first in, first out: what came before has been handled or at least started.
    void settle()
    {
        const Path marker = documents_ / ("settled " + std::to_string(++settles_) + ".pdf");
        TestSupport::writeFile(marker, unsignedPDF());
        waitForRuns({marker});
    }

    [[nodiscard]] static std::size_t reads() { return Detail::pdfReads.load(); }

    TestSupport::TemporaryDirectory directory_;
    ScopedEnvironment environment_;
    Path documents_;
    std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
    int settles_ = 0;
    std::unique_ptr<HelperFolderWatcher> watcher_; // last: stopped before the folders go
};

TEST_F(HelperFolderWatcherTest, TwoStartsScanOnce)
{
    const std::vector<Path> files = {documents_ / "a.pdf", documents_ / "b.PDF",
                                     documents_ / "c.pdf"};
    TestSupport::writeFile(files[0], signedPDF());
    TestSupport::writeFile(files[1], signedPDF());
    TestSupport::writeFile(files[2], unsignedPDF());
    // Without icons a signed file is read again by every scan.
    watcher(false);
    const auto before = reads();
    start();
    start();
    waitForRuns(files);
    settle();
    EXPECT_EQ(reads() - before, 4u);
    for (const auto& file : files)
        EXPECT_EQ(probe_->runs(file), 1) << file;
    EXPECT_EQ(signatureStatus(files[0]), "Simple");
    EXPECT_EQ(signatureStatus(files[1]), "Simple");
    EXPECT_EQ(signatureStatus(files[2]), std::nullopt);
}

TEST_F(HelperFolderWatcherTest, ARestartFindsTheCacheWarm)
{
    const std::vector<Path> files = {documents_ / "a.pdf", documents_ / "c.pdf"};
    TestSupport::writeFile(files[0], signedPDF());
    TestSupport::writeFile(files[1], unsignedPDF());
    watcher();
    const auto before = reads();
    start();
    waitForRuns(files);
    watcher_->stop();
    start();
    waitForRuns(files, 2);
    EXPECT_EQ(reads() - before, 2u);
}

std::optional<std::timespec> changeTime(const Path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_ctim;
}

// A login: the program starts again over files it judged before. Unchanged files cost neither a
// read, nor a render, nor an attribute write (which would move their change time).
TEST_F(HelperFolderWatcherTest, ARestartOfTheProgramOverUnchangedFilesReadsAndWritesNothing)
{
    // The third name is Latin-1 bytes, which no JSON text holds.
    const std::vector<Path> files = {documents_ / "signed.pdf", documents_ / "unsigned.pdf",
                                     documents_ / "sign\xE9.pdf"};
    TestSupport::writeFile(files[0], signedPDF());
    TestSupport::writeFile(files[1], unsignedPDF());
    TestSupport::writeFile(files[2], signedPDF());
    watcher();
    start();
    waitForRuns(files);
    watcher_.reset();
    std::vector<std::optional<std::timespec>> before;
    for (const auto& file : files)
        before.push_back(changeTime(file));

    probe_ = std::make_shared<Probe>();
    watcher();
    const auto reads = HelperFolderWatcherTest::reads();
    start();
    waitForRuns(files);
    EXPECT_EQ(HelperFolderWatcherTest::reads() - reads, 0u);
    EXPECT_TRUE(probe_->rendered.empty());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto after = changeTime(files[i]);
        ASSERT_TRUE(after && before[i]);
        EXPECT_EQ(after->tv_sec, before[i]->tv_sec) << files[i];
        EXPECT_EQ(after->tv_nsec, before[i]->tv_nsec) << files[i];
    }
}

// Rewrites the file in place with these bytes of the same length and puts its access and
// modification times back, as rsync --inplace -t, cp -p and restore tools do.
void rewriteKeepingTimes(const Path& path, const Bytes& bytes)
{
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
    const Platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(file.get(), 0);
    ASSERT_TRUE(Platform::writeAll(
        file.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    const std::timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(file.get(), times), 0);
}

// While the helper was stopped, one file was rewritten with its size and times kept and another
// was given an attribute by another program: both are judged again at the next start, and only
// the one whose status changed is drawn again.
TEST_F(HelperFolderWatcherTest, AnEditMadeWhileStoppedIsSeenAtTheNextStart)
{
    const Path edited = documents_ / "edited.pdf";
    const Path tagged = documents_ / "tagged.pdf";
    TestSupport::writeFile(edited, signedPDF());
    TestSupport::writeFile(tagged, signedPDF());
    watcher();
    start();
    waitForRuns({edited, tagged});
    watcher_.reset();
    ASSERT_EQ(tamperedPDF().size(), signedPDF().size());
    rewriteKeepingTimes(edited, tamperedPDF());
    ASSERT_TRUE(Platform::writeExtendedAttribute(tagged.string(), "user.xdg.comment", "Offer"));

    probe_ = std::make_shared<Probe>();
    watcher();
    const auto before = reads();
    start();
    waitForRuns({edited, tagged});
    EXPECT_EQ(reads() - before, 2u);
    EXPECT_EQ(signatureStatus(edited), "Warning");
    EXPECT_EQ(signatureStatus(tagged), "Simple");
    std::scoped_lock guard(probe_->lock);
    EXPECT_EQ(probe_->rendered.size(), 1u);
    EXPECT_EQ(probe_->rendered.count(edited.string()), 1u);
}

// A new build of the program judges the files again: a file judged as before keeps its icon and
// attributes untouched; one judged differently is drawn once, with its new badge.
TEST_F(HelperFolderWatcherTest, AFileJudgedDifferentlyByANewBuildIsDrawnOnceWithItsNewStatus)
{
    const std::vector<Path> files = {documents_ / "a.pdf", documents_ / "b.pdf"};
    for (const auto& file : files)
        TestSupport::writeFile(file, signedPDF());
    watcher();
    start();
    waitForRuns(files);
    watcher_.reset();
    std::map<Path, std::optional<std::timespec>> before;
    for (const auto& file : files)
        before[file] = changeTime(file);

    probe_ = std::make_shared<Probe>();
    const HelperPDFStatus warning{HelperPDFStatus::Tampered{"judged anew"}};
    auto first = std::make_shared<std::atomic<bool>>(true);
    watcher(true, [&](Detail::Seams& chosen) {
        chosen.judge = "the next build";
        // The new build judges the first signed file it reads differently.
        chosen.inspect = [inspect = chosen.inspect, first, warning](const auto& pdf) {
            auto inspection = inspect(pdf);
            if (!inspection.status.isUnsigned() && first->exchange(false))
                inspection.status = warning;
            return inspection;
        };
    });
    start();
    waitForRuns(files);
    settle();
    std::map<std::string, std::vector<HelperPDFStatus>> rendered;
    {
        std::scoped_lock guard(probe_->lock);
        rendered = probe_->rendered;
    }
    ASSERT_EQ(rendered.size(), 1u);
    const Path judgedAnew = rendered.begin()->first;
    EXPECT_EQ(rendered.begin()->second, std::vector{warning});
    EXPECT_EQ(signatureStatus(judgedAnew), "Warning");
    EXPECT_TRUE(IconStore::hasOwnIconOfAnyVersion(judgedAnew.string()));
    const Path other = judgedAnew == files[0] ? files[1] : files[0];
    EXPECT_EQ(signatureStatus(other), "Simple");
    const auto after = changeTime(other);
    ASSERT_TRUE(after && before[other]);
    EXPECT_EQ(after->tv_nsec, before[other]->tv_nsec);
    EXPECT_EQ(after->tv_sec, before[other]->tv_sec);
}

TEST_F(HelperFolderWatcherTest, AFileWrittenOnceIsInspectedOnceAndOurEchoIgnored)
{
    watcher(false);
    start();
    settle();
    const auto before = reads();
    TestSupport::writeFile(documents_ / "new.pdf", signedPDF());
    waitForRuns({documents_ / "new.pdf"});
    settle();
    EXPECT_EQ(reads() - before, 2u);
    EXPECT_EQ(probe_->runs(documents_ / "new.pdf"), 1);
}

TEST_F(HelperFolderWatcherTest, ASaveRightAfterOurWriteIsProcessed)
{
    watcher();
    start();
    const Path file = documents_ / "contract.pdf";
    TestSupport::writeFile(file, signedPDF());
    ASSERT_TRUE(eventually([&] { return signatureStatus(file) == "Simple"; }));
    TestSupport::writeFile(file, tamperedPDF());
    EXPECT_TRUE(eventually([&] { return signatureStatus(file) == "Warning"; }));
}

TEST_F(HelperFolderWatcherTest, AFileSavedWithoutItsSignatureLosesOurIconAndAttributes)
{
    watcher();
    start();
    const Path file = documents_ / "contract.pdf";
    TestSupport::writeFile(file, signedPDF());
    waitForRuns({file});
    ASSERT_TRUE(std::filesystem::exists(*xLargeThumbnail(file)));
    ASSERT_EQ(signatureStatus(file), "Simple");
    TestSupport::writeFile(file, unsignedPDF());
    EXPECT_TRUE(eventually([&] {
        return !std::filesystem::exists(*xLargeThumbnail(file)) && !signatureStatus(file);
    }));
}

// A renderer that fails only after the own-write window has passed: the events of the attribute
// writes that follow must not bring the file back, and the unchanged file is not rendered again.
TEST_F(HelperFolderWatcherTest, ASlowRendererThatFailsRunsOnceForAnUnchangedFile)
{
    const Path renderer = directory_.path() / "slow-renderer";
    const Path runs = directory_.path() / "renderer runs";
    std::ofstream(renderer) << "#!/bin/sh\necho run >> '" << runs.string()
                            << "'\nsleep 3\nexit 1\n";
    std::filesystem::permissions(renderer, std::filesystem::perms::owner_all);
    const auto runCount = [&] {
        std::ifstream lines(runs);
        return std::count(std::istreambuf_iterator<char>(lines), {}, '\n');
    };
    watcher(true, [&](Detail::Seams& chosen) {
        chosen.renderDocumentIcon = [renderer](const std::string& path,
                                               const FileMetadata& metadata,
                                               const HelperPDFStatus& status, int size) {
            return Helper::HelperDocumentIconRenderer::renderDocumentIcon(
                path, metadata, status, size, renderer,
                Helper::HelperDocumentIconRenderer::rendererLimits());
        };
    });
    start();
    settle();
    const Path file = documents_ / "contract.pdf";
    TestSupport::writeFile(file, signedPDF());
    runFor(std::chrono::seconds(30));
    EXPECT_EQ(runCount(), 1);
    EXPECT_EQ(signatureStatus(file), "Simple");

    // A new version of the file is rendered again.
    TestSupport::writeFile(file, tamperedPDF());
    EXPECT_TRUE(eventually([&] { return runCount() == 2; }));
}

// A render stopped at the helper's deadline (a busy login) is tried again at the next start; one
// that crashed would crash again, and is not.
TEST_F(HelperFolderWatcherTest, ARenderStoppedAtTheDeadlineIsTriedAgainAtTheNextStartButNotACrash)
{
    const Path renderer = directory_.path() / "renderer";
    // The renderer's first argument is the file's path.
    std::ofstream(renderer) << "#!/bin/sh\ncase \"$1\" in */slow.pdf) exec sleep 30;; esac\n"
                            << "kill -SEGV $$\n";
    std::filesystem::permissions(renderer, std::filesystem::perms::owner_all);
    const Path slow = documents_ / "slow.pdf";
    const Path crashing = documents_ / "crashing.pdf";
    TestSupport::writeFile(slow, signedPDF());
    TestSupport::writeFile(crashing, signedPDF());
    std::mutex lock;
    std::map<std::string, std::vector<bool>> interrupted; // path: each render's outcome
    for (int login = 1; login <= 2; ++login) {
        SCOPED_TRACE(login);
        probe_ = std::make_shared<Probe>();
        watcher(true, [&](Detail::Seams& chosen) {
            chosen.renderDocumentIcon = [&](const std::string& path, const FileMetadata& metadata,
                                            const HelperPDFStatus& status, int size) {
                // A busy machine may be slow to crash: only the slow file meets a short deadline.
                auto limits = Helper::HelperDocumentIconRenderer::rendererLimits();
                if (path.ends_with("/slow.pdf")) limits.deadline = std::chrono::milliseconds(300);
                auto rendered = Helper::HelperDocumentIconRenderer::renderDocumentIcon(
                    path, metadata, status, size, renderer, limits);
                std::scoped_lock guard(lock);
                interrupted[path].push_back(rendered.interrupted);
                return rendered;
            };
        });
        start();
        waitForRuns({slow, crashing});
        watcher_.reset();
        std::scoped_lock guard(lock);
        EXPECT_EQ(interrupted[slow.string()], std::vector<bool>(login, true));
        EXPECT_EQ(interrupted[crashing.string()], std::vector<bool>{false});
        EXPECT_EQ(signatureStatus(slow), "Simple");
    }
}

TEST_F(HelperFolderWatcherTest, ADeletedThumbnailComesBackOnTheNextEvent)
{
    watcher();
    start();
    const Path file = documents_ / "contract.pdf";
    TestSupport::writeFile(file, signedPDF());
    const Path thumbnail = *xLargeThumbnail(file);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(thumbnail); }));
    std::filesystem::remove(thumbnail);
    // Opened for writing and closed unchanged: the same version of the file, but an event.
    ::close(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(thumbnail); }));
}

// Our thumbnails show the first page of a document: when the document goes, by deletion or by a
// move of it or of a folder above it, its thumbnails under the old name go too.
TEST_F(HelperFolderWatcherTest, ThumbnailsGoWithADeletedOrMovedFile)
{
    const Path outside = directory_.path() / "outside";
    std::filesystem::create_directories(outside);
    const struct Case {
        const char* name;
        Path file;
        std::function<void()> remove;
    } rows[] = {
        {"file deleted", documents_ / "deleted.pdf",
         [&] { std::filesystem::remove(documents_ / "deleted.pdf"); }},
        {"file renamed", documents_ / "old name.pdf",
         [&] {
             std::filesystem::rename(documents_ / "old name.pdf", documents_ / "new name.pdf");
         }},
        {"file moved out", documents_ / "moved.pdf",
         [&] { std::filesystem::rename(documents_ / "moved.pdf", outside / "moved.pdf"); }},
        {"folder moved out", documents_ / "Folder" / "Inner" / "below.pdf",
         [&] { std::filesystem::rename(documents_ / "Folder", outside / "Folder"); }},
        {"folder renamed", documents_ / "Renamed" / "below.pdf",
         [&] { std::filesystem::rename(documents_ / "Renamed", documents_ / "Other name"); }},
        {"folder deleted", documents_ / "Deleted" / "below.pdf",
         [&] { std::filesystem::remove_all(documents_ / "Deleted"); }},
    };
    for (const auto& row : rows) {
        std::filesystem::create_directories(row.file.parent_path());
        TestSupport::writeFile(row.file, signedPDF());
    }
    watcher();
    start();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        waitForRuns({row.file});
        ASSERT_TRUE(std::filesystem::exists(*xLargeThumbnail(row.file)));
        row.remove();
        EXPECT_TRUE(
            eventually([&] { return !IconStore::hasOwnIconOfAnyVersion(row.file.string()); }));
    }
}

TEST_F(HelperFolderWatcherTest, ScansSixLevelsDownAndHandlesDeeperFilesWhenTheyChange)
{
    Path sixth = documents_;
    for (int level = 1; level <= 6; ++level)
        sixth /= "level " + std::to_string(level);
    std::filesystem::create_directories(sixth / "level 7");
    const Path scanned = sixth / "six.pdf";
    const Path deeper = sixth / "level 7" / "seven.pdf";
    TestSupport::writeFile(scanned, signedPDF());
    TestSupport::writeFile(deeper, signedPDF());
    watcher();
    start();
    waitForRuns({scanned});
    settle();
    EXPECT_EQ(probe_->runs(deeper), 0);
    TestSupport::writeFile(deeper, signedPDF());
    waitForRuns({deeper});
    EXPECT_EQ(signatureStatus(deeper), "Simple");
}

TEST_F(HelperFolderWatcherTest, SkippedFoldersAreNeitherScannedNorWatched)
{
    const Path outside = directory_.path() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, documents_ / "linked");
    std::vector<Path> skipped = {outside / "behind a link.pdf"};
    for (const char* folder : {".git", "node_modules", "Tool.App", ".hidden"}) {
        std::filesystem::create_directories(documents_ / folder / "inner");
        skipped.push_back(documents_ / folder / "inner" / "skipped.pdf");
    }
    const Path visible = documents_ / "sub" / "visible.pdf";
    std::filesystem::create_directories(visible.parent_path());
    for (const auto& file : skipped)
        TestSupport::writeFile(file, signedPDF());
    TestSupport::writeFile(visible, signedPDF());
    watcher();
    start();
    waitForRuns({visible});
    for (const auto& file : skipped)
        TestSupport::writeFile(file, tamperedPDF());
    settle();
    for (const auto& file : skipped) {
        EXPECT_EQ(probe_->runs(file), 0) << file;
        EXPECT_EQ(signatureStatus(file), std::nullopt) << file;
    }
}

TEST_F(HelperFolderWatcherTest, FoldersCreatedOrMovedInAreWatchedAndListed)
{
    watcher();
    start();
    settle();
    // Created with a file at once: the folder's listing finds what its watch came too late for.
    std::filesystem::create_directories(documents_ / "New" / "Inner");
    const Path created = documents_ / "New" / "Inner" / "created.pdf";
    TestSupport::writeFile(created, signedPDF());
    waitForRuns({created});

    const Path outside = directory_.path() / "Arrived";
    std::filesystem::create_directories(outside);
    TestSupport::writeFile(outside / "arrived.pdf", signedPDF());
    std::filesystem::rename(outside, documents_ / "Arrived");
    waitForRuns({documents_ / "Arrived" / "arrived.pdf"});

    // Renamed inside the tree, the folder's watches follow it to its new name.
    std::filesystem::rename(documents_ / "New", documents_ / "Renamed");
    const Path renamed = documents_ / "Renamed" / "Inner" / "later.pdf";
    TestSupport::writeFile(renamed, signedPDF());
    waitForRuns({renamed});
    EXPECT_EQ(signatureStatus(renamed), "Simple");
}

TEST_F(HelperFolderWatcherTest, TwentyFilesAtOnceRunThreeAtATimeAndAllGetTheirIcons)
{
    watcher();
    start();
    settle();
    std::vector<Path> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back(documents_ / ("copy " + std::to_string(i) + ".pdf"));
        TestSupport::writeFile(files.back(), signedPDF());
    }
    waitForRuns(files);
    EXPECT_LE(probe_->mostAtOnce.load(), 3);
    for (const auto& file : files) {
        EXPECT_EQ(signatureStatus(file), "Simple") << file;
        EXPECT_TRUE(IconStore::hasOwnIconOfAnyVersion(file.string())) << file;
    }
}

TEST_F(HelperFolderWatcherTest, AFileReplacedWhileItIsInspectedEndsWithTheNewStatus)
{
    watcher();
    start();
    settle();
    const Path file = documents_ / "contract.pdf";
    probe_->holdNextOfSize = signedPDF().size();
    TestSupport::writeFile(file, signedPDF());
    const auto held = probe_->held.get_future();
    ASSERT_TRUE(eventually(
        [&] { return held.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // An atomic save of a tampered copy, while the signed version's run is held: its request
    // either waits for that run or, were runs of one path not kept apart, is done at once. The
    // copy has the signed file's size and times, so that nothing but the order of the runs can
    // tell the two versions apart afterwards.
    const Path copy = documents_ / "contract.tmp";
    TestSupport::writeFile(copy, tamperedPDF());
    struct stat signedVersion {};
    ASSERT_EQ(::lstat(file.c_str(), &signedVersion), 0);
    const std::timespec times[2] = {signedVersion.st_atim, signedVersion.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    std::filesystem::rename(copy, file);
    ASSERT_TRUE(
        eventually([&] { return probe_->count(probe_->folded, file) + probe_->runs(file) > 0; }));
    probe_->release.set_value();
    waitForRuns({file}, 2);
    settle();
    EXPECT_EQ(signatureStatus(file), "Warning");
}

// Folders at several depths, each with one signed PDF: the folder's name is its path below
// Documents.
std::vector<Path> foldersWithFiles(const Path& documents, const std::vector<std::string>& folders)
{
    std::vector<Path> files;
    for (const auto& folder : folders) {
        std::filesystem::create_directories(documents / folder);
        files.push_back(documents / folder / "file.pdf");
        TestSupport::writeFile(files.back(), signedPDF());
    }
    return files;
}

// The user renames "Contracts": its files, at any depth, keep their badges under their new
// names, and none stays under the old ones.
TEST_F(HelperFolderWatcherTest, AFolderRenamedInsideTheTreeKeepsItsBadges)
{
    const auto files = foldersWithFiles(documents_, {"Contracts", "Contracts/2023/Signed"});
    watcher();
    start();
    waitForRuns(files);
    std::filesystem::rename(documents_ / "Contracts", documents_ / "Contracts 2024");
    for (const auto& old : files) {
        const Path renamed =
            documents_ / "Contracts 2024" / old.lexically_relative(documents_ / "Contracts");
        SCOPED_TRACE(renamed);
        EXPECT_TRUE(eventually([&] {
            return std::filesystem::exists(*xLargeThumbnail(renamed)) &&
                   !IconStore::hasOwnIconOfAnyVersion(old.string());
        }));
        EXPECT_TRUE(IconStore::hasOwnIconOfAnyVersion(renamed.string()));
    }
}

TEST_F(HelperFolderWatcherTest, WatchesShallowFoldersFirstUpToItsBudget)
{
    // Documents and the three folders below it take the four watches. Depth first, whatever
    // order the folder lists in, the first of "a" and "c" entered would take the rest with its
    // deep chain.
    const auto shallow = foldersWithFiles(documents_, {"a", "b", "c"});
    const auto deep = foldersWithFiles(documents_, {"a/x/y", "c/x/y"});
    RendererLog log;
    watcher(true, [](Detail::Seams& seams) {
        seams.watchBudget = [] { return std::size_t{4}; };
        seams.unwatchedRescanInterval = std::chrono::hours(1);
    });
    start();
    waitForRuns(shallow);
    waitForRuns(deep);
    for (const auto& file : shallow)
        TestSupport::writeFile(file, tamperedPDF());
    for (const auto& file : deep)
        TestSupport::writeFile(file, tamperedPDF());
    waitForRuns(shallow, 2);
    settle();
    for (const auto& file : shallow)
        EXPECT_EQ(signatureStatus(file), "Warning") << file;
    // No watch below, and no rescan yet.
    for (const auto& file : deep)
        EXPECT_EQ(probe_->runs(file), 1) << file;
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("Watching 4 folders") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);
}

TEST_F(HelperFolderWatcherTest, LooksIntoUnwatchedFoldersAtItsRescanInterval)
{
    // Documents and "a" have the two watches.
    const auto files = foldersWithFiles(documents_, {"a", "b", "c/inner"});
    watcher(true, [](Detail::Seams& seams) {
        seams.watchBudget = [] { return std::size_t{2}; };
        seams.unwatchedRescanInterval = std::chrono::milliseconds(100);
    });
    start();
    waitForRuns(files);
    // Without a watch, "b" and "c/inner" are found changed by a rescan.
    TestSupport::writeFile(files[1], tamperedPDF());
    TestSupport::writeFile(files[2], tamperedPDF());
    EXPECT_TRUE(eventually([&] {
        return signatureStatus(files[1]) == "Warning" && signatureStatus(files[2]) == "Warning";
    }));

    // The watch set free by "a" goes to "b" at the next rescan; rescans then pass "b" over.
    std::filesystem::remove_all(documents_ / "a");
    const int rescanned = probe_->runs(files[2]);
    ASSERT_TRUE(eventually([&] { return probe_->runs(files[2]) >= rescanned + 3; }));
    const int runsOfB = probe_->runs(files[1]);
    const int runsOfC = probe_->runs(files[2]);
    ASSERT_TRUE(eventually([&] { return probe_->runs(files[2]) >= runsOfC + 2; }));
    EXPECT_EQ(probe_->runs(files[1]), runsOfB);
    TestSupport::writeFile(files[1], signedPDF());
    EXPECT_TRUE(eventually([&] { return signatureStatus(files[1]) == "Simple"; }));
}

TEST_F(HelperFolderWatcherTest, DoesNotEnterOtherMounts)
{
    const auto files = foldersWithFiles(documents_, {"share/inner", "local"});
    const std::string mounted = (documents_ / "share").string();
    watcher(true, [&](Detail::Seams& seams) {
        seams.mountPoints = [mounted] { return std::vector<std::string>{"/", mounted}; };
    });
    start();
    waitForRuns({files[1]});
    TestSupport::writeFile(files[0], tamperedPDF());
    TestSupport::writeFile(documents_ / "share" / "new.pdf", signedPDF());
    settle();
    EXPECT_EQ(probe_->runs(files[0]), 0);
    EXPECT_EQ(probe_->runs(documents_ / "share" / "new.pdf"), 0);
}

TEST(HelperFolderWatcherBudget, TakesAQuarterOfTheUsersWatchesAndAtMost8192)
{
    const struct Case {
        const char* name;
        std::optional<std::size_t> limit;
        std::size_t budget;
    } cases[] = {
        {"Debian's default", 192493, 8192}, {"an old kernel's default", 8192, 2048},
        {"just at the cap", 32768, 8192},   {"a small limit", 10, 2},
        {"unreadable", std::nullopt, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Detail::defaultWatchBudget(c.limit), c.budget);
    }
}

TEST(HelperFolderWatcherMounts, ReadsMountPointsWithTheirEscapes)
{
    const std::string mountinfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:35 / /home/anna/My\\040Share rw - cifs //nas/share rw\n"
        "41 22 0:36 /sub /media/tab\\011and\\134slash rw - vfat /dev/sdb1 rw\n"
        "\n"
        "short line\n"
        "42 22 0:37 / /mnt/x\\04 rw - tmpfs tmpfs rw";
    EXPECT_EQ(Platform::parseMountPoints(mountinfo),
              (std::vector<std::string>{"/", "/home/anna/My Share", "/media/tab\tand\\slash",
                                        "/mnt/x\\04"}));
    const auto here = Platform::mountPoints();
    EXPECT_NE(std::find(here.begin(), here.end(), "/"), here.end());
}

TEST_F(HelperFolderWatcherTest, LargeFilesAreInspectedOneAtATime)
{
    const Bytes large = TestSupport::unsignedPDF(
        {.fillerBytes = static_cast<std::size_t>(HelperFolderWatcher::largeFileBytes)});
    watcher();
    start();
    settle();
    probe_->mostAtOnce = 0;
    probe_->holdNextOfSize = large.size();
    std::vector<Path> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(documents_ / ("large " + std::to_string(i) + ".pdf"));
        TestSupport::writeFile(files.back(), large);
    }
    const auto held = probe_->held.get_future();
    ASSERT_TRUE(eventually(
        [&] { return held.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The others wait for it, with the time they would need to start reading.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline && probe_->mostAtOnce.load() < 2) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(probe_->mostAtOnce.load(), 1);
    probe_->release.set_value();
    waitForRuns(files);
    EXPECT_EQ(probe_->mostAtOnce.load(), 1);
}

TEST(HelperFolderWatcherSelfWrites, RemembersOurWritesForTheWindowAndPrunesOldOnes)
{
    using Memory = Detail::SelfWriteMemory;
    const Memory::Clock::time_point start{std::chrono::hours(1)};
    Memory memory;
    memory.note("/a.pdf", start);
    EXPECT_TRUE(memory.isRecent("/a.pdf", start + std::chrono::milliseconds(2499)));
    EXPECT_FALSE(memory.isRecent("/a.pdf", start + std::chrono::milliseconds(2500)));
    EXPECT_FALSE(memory.isRecent("/b.pdf", start));

    // 256 entries are kept whatever their age; the 257th keeps those younger than 10 seconds.
    for (int i = 1; i < 255; ++i)
        memory.note("/old " + std::to_string(i) + ".pdf", start);
    memory.note("/younger.pdf", start + std::chrono::milliseconds(1));
    EXPECT_EQ(memory.size(), 256u);
    memory.note("/new.pdf", start + std::chrono::seconds(10));
    EXPECT_EQ(memory.size(), 2u);
    EXPECT_TRUE(memory.isRecent("/new.pdf", start + std::chrono::seconds(11)));
}

} // namespace
