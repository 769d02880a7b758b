/*
 * Checks how cached thumbnails are named and how the store recognises its own, using PNG data
 * built in memory with chosen text entries. Each test makes a temporary folder and then points
 * XDG_CACHE_HOME at it, so the paths the store computes fall inside that folder. The recognition
 * test rewrites a single x-large thumbnail for each table row, puts both queries to it, then
 * deletes the file and asks once more.
 */
#include "Helper/Shared/HelperIconStore.hpp"

#include "Support/SharedData.hpp"
#include "Support/TestPNG.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

namespace IconStore = Helper::HelperIconStore;
using Helper::HelperPDFScanner::FileMetadata;
using ZodivevErov::Bytes;

// Points the thumbnail cache at a folder of the test's for the test's length.
class CacheHome {
public:
    explicit CacheHome(const std::filesystem::path& folder)
    {
        // The old value is copied into a string before setenv runs, because that call may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv("XDG_CACHE_HOME")) previous_ = old;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~CacheHome()
    {
        // Unset and empty are different states: with no saved value the variable is removed, not
        // set to an empty string.
        if (previous_) {
            ::setenv("XDG_CACHE_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

private:
    std::optional<std::string> previous_;
};

Bytes thumbnail(const std::vector<std::pair<std::string, std::string>>& texts)
{
    return TestSupport::makePNGWithText(texts);
}

TEST(HelperIconStore, NamesThumbnailsByTheURIsDigest)
{
    const TestSupport::TemporaryDirectory cache;
    // Declared after the folder, so it is destroyed first and the variable is restored while the
    // folder object still exists.
    const CacheHome home(cache.path());
    // The ä is two bytes in UTF-8, C3 A4, and each is escaped on its own; the slashes stay as they
    // are.
    EXPECT_EQ(IconStore::fileURI("/home/anna/Verträge/a b#.pdf"),
              "file:///home/anna/Vertr%C3%A4ge/a%20b%23.pdf");
    EXPECT_EQ(IconStore::fileURI("relative.pdf"), std::nullopt);
    // MD5 of "file:///home/jens/photos/me.png", the example in the freedesktop thumbnail standard.
    EXPECT_EQ(IconStore::thumbnailPath("file:///home/jens/photos/me.png",
                                       IconStore::ThumbnailSize::large),
              cache.path().string() + "/thumbnails/large/c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST(HelperIconStore, RecognisesItsOwnThumbnails)
{
    const TestSupport::TemporaryDirectory cache;
    const CacheHome home(cache.path());
    const std::string file = (cache.path() / "Vertrag.pdf").string();
    const std::string uri = *IconStore::fileURI(file);
    // Size, seconds and nanoseconds; only the seconds appear in the thumbnail's texts.
    const FileMetadata metadata{2048, 1700000000, 5};
    const std::string mtime = "1700000000";
    const std::string ours(IconStore::softwareMarker);

    const Bytes current =
        thumbnail({{"Thumb::URI", uri}, {"Thumb::MTime", mtime}, {"Software", ours}});
    const std::string_view imageData = "IDAT";
    // The search stops at the chunk's name and + 4 steps over its letters, so the cut copy holds
    // no byte of image data.
    const auto imageStart =
        std::search(current.begin(), current.end(), imageData.begin(), imageData.end()) + 4;
    // The stale row tells the two queries apart: URI and marker match, but 1600000000 is not
    // 1700000000. The signature and header chunk of a PNG take 33 bytes, so the cut at 50 leaves
    // 17, too few for the URI text.
    const struct {
        const char* name;
        Bytes png;
        bool forThisVersion;
        bool anyVersion;
        std::uintmax_t sparseSize = 0; // the file made this long with a hole at its end
    } rows[] = {
        {"current", current, true, true},
        // The texts come before the image data: the rest of the file is never read.
        {"image data cut short", Bytes(current.begin(), imageStart), true, true},
        {"32 MiB long", current, true, true, 32u << 20},
        {"stale",
         thumbnail({{"Thumb::URI", uri}, {"Thumb::MTime", "1600000000"}, {"Software", ours}}),
         false, true},
        {"unmarked",
         thumbnail({{"Thumb::URI", uri}, {"Thumb::MTime", mtime}, {"Software", "other"}}), false,
         false},
        {"other URI",
         thumbnail({{"Thumb::URI", uri + "x"}, {"Thumb::MTime", mtime}, {"Software", ours}}), false,
         false},
        {"truncated", Bytes(current.begin(), current.begin() + 50), false, false},
    };
    // Only this size is ever written, so the rows that expect true also show that one size
    // satisfies both queries.
    const std::filesystem::path folder = cache.path() / "thumbnails" / "x-large";
    std::filesystem::create_directories(folder);
    const std::string path = *IconStore::thumbnailPath(uri, IconStore::ThumbnailSize::xLarge);
    for (const auto& row : rows) {
        TestSupport::writeFile(path, row.png);
        // Growing has to follow the write; the added part reads as zeros, up to 33,554,432 bytes.
        if (row.sparseSize > 0) std::filesystem::resize_file(path, row.sparseSize);
        EXPECT_EQ(IconStore::hasOwnIconForVersion(file, metadata), row.forThisVersion) << row.name;
        EXPECT_EQ(IconStore::hasOwnIconOfAnyVersion(file), row.anyVersion) << row.name;
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(IconStore::hasOwnIconForVersion(file, metadata));
    EXPECT_FALSE(IconStore::hasOwnIconOfAnyVersion(file));
}

} // namespace
