#include "Helper/HostApp/HelperFolderWatcher.hpp"
#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"
#include "Helper/Shared/HelperIconStore.hpp"
#include "Platform/Files.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPNG.hpp"
#include "Support/TestSignedPDF.hpp"

#include <fcntl.h>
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

// What the watcher calls, counted: inspections running at once, and an optional hold of the next
// inspection until the test lets it go.
struct Probe {
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<bool> holdNext{false};
    std::mutex lock;
    std::map<std::string, int> processed; // path: queued runs finished

    int runs(const Path& path)
    {
        std::scoped_lock guard(lock);
        const auto found = processed.find(path.string());
        return found == processed.end() ? 0 : found->second;
    }
    std::promise<void> held;    // set when the held inspection has started
    std::promise<void> release; // the held inspection goes on once this is set
};

// The real classification; icons either none (the document icon is not drawn) or a marked
// thumbnail in the store, as the real icon writer leaves it, without drawing anything.
Detail::Seams seams(const std::shared_ptr<Probe>& probe, bool icons)
{
    Detail::Seams seams = Detail::Seams::real();
    seams.inspect = [probe, inspect = seams.inspect](const auto& pdf) {
        const int now = ++probe->running;
        int most = probe->mostAtOnce.load();
        while (now > most && !probe->mostAtOnce.compare_exchange_weak(most, now)) {
        }
        if (probe->holdNext.exchange(false)) {
            probe->held.set_value();
            probe->release.get_future().wait();
        }
        auto inspection = inspect(pdf);
        --probe->running;
        return inspection;
    };
    seams.renderDocumentIcon = [icons](const std::string&, const FileMetadata&,
                                       const HelperPDFStatus&, int) {
        return icons ? ZodivevErov::Image::make(1, 1, {0xff000000u}) : std::nullopt;
    };
    seams.fileProcessed = [probe](const std::string& path) {
        std::scoped_lock guard(probe->lock);
        ++probe->processed[path];
    };
    seams.setWorkspaceIcon = [](const std::optional<ZodivevErov::Image>& image,
                                const std::string& path, const FileMetadata& metadata) {
        const auto uri = IconStore::fileURI(path);
        for (const auto size : {IconStore::ThumbnailSize::normal, IconStore::ThumbnailSize::large,
                                IconStore::ThumbnailSize::xLarge}) {
            const Path thumbnail = *IconStore::thumbnailPath(*uri, size);
            std::filesystem::remove(thumbnail);
            if (!image || size != IconStore::ThumbnailSize::xLarge) continue;
            std::filesystem::create_directories(thumbnail.parent_path());
            TestSupport::writeFile(thumbnail,
                                   TestSupport::makePNGWithText(
                                       {{"Thumb::URI", *uri},
                                        {"Thumb::MTime", std::to_string(metadata.mtimeSeconds)},
                                        {"Software", std::string(IconStore::softwareMarker)}}));
        }
        return true;
    };
    return seams;
}

class HelperFolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Path home = directory_.path() / "home";
        environment_.set("HOME", home.string());
        environment_.set("XDG_CONFIG_HOME", (home / ".config").string());
        environment_.set("XDG_CACHE_HOME", (home / ".cache").string());
        environment_.set("XDG_DATA_HOME", (home / ".local/share").string());
        environment_.set("XDG_DATA_DIRS", (directory_.path() / "system").string());
        const Path entry = home / ".local/share/applications/com.norvel.norvel-sign.desktop";
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Norvel Sign\nExec=true\n";
        std::filesystem::create_directories(home / "Documents");
        documents_ = std::filesystem::canonical(home / "Documents");
        const Path probe = documents_ / "probe";
        std::ofstream(probe) << "probe";
        ASSERT_EQ(::lsetxattr(probe.c_str(), "user.probe", "1", 1, 0), 0)
            << documents_ << " carries no user extended attributes: point TMPDIR at a file "
            << "system that does (tmpfs before Linux 6.6 does not)";
        std::filesystem::remove(probe);
    }

    void TearDown() override { watcher_.reset(); }

    HelperFolderWatcher& watcher(bool icons = true)
    {
        watcher_ = std::make_unique<HelperFolderWatcher>(
            std::make_shared<Helper::HelperMainAppCache>(), seams(probe_, icons));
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

TEST_F(HelperFolderWatcherTest, AFileWrittenOnceIsInspectedOnceAndOurEchoIgnored)
{
    // Without icons our echo would be read again: nothing else stops it.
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

} // namespace
