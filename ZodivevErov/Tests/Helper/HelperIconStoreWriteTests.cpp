/*
 * Stores, reads back and removes thumbnails in a cache folder of the test's own, with the
 * documents in a second folder. The tests store one striped image, directly or through
 * setWorkspaceIcon, and then judge the files by means outside the store where they can: GLib for
 * the names, pngcheck for the texts, and lstat and stat for permissions and times. A last group of
 * checks is about restraint: foreign thumbnails and the document's own times must stay as they
 * were.
 */
#include "Helper/Shared/HelperDocumentIconRenderer.hpp"
#include "Helper/Shared/HelperIconStore.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Platform/PNG.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

namespace {

namespace IconStore = Helper::HelperIconStore;
using Helper::HelperDocumentIconRenderer::setWorkspaceIcon;
using Helper::HelperPDFScanner::FileMetadata;
using ZodivevErov::Image;

// This array and the next run in parallel: index 1 pairs "large" with 256. A change to one needs
// the same change in the other and in the loop that counts to 3.
constexpr const char* folderNames[] = {"normal", "large", "x-large"};
constexpr int sides[] = {128, 256, 512};

// 512 × 512, opaque: black and white columns one pixel wide.
Image stripes()
{
    std::vector<std::uint32_t> pixels(512 * 512);
    // The width is even, so the parity of the running index is also the parity of the column:
    // index 513 is row 1, column 1, and white like index 1. With an odd width the rows would
    // alternate and give a chequerboard.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 2 == 0 ? 0xFF000000 : 0xFFFFFFFF;
    return *Image::make(512, 512, std::move(pixels));
}

// GLib's own name of a file's thumbnail, as file managers compute it.
std::string glibThumbnailName(const std::string& path)
{
    const std::unique_ptr<gchar, decltype(&g_free)> uri(
        g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
    // With -1 GLib takes the length from the terminating null, which is not part of the digest.
    const std::unique_ptr<gchar, decltype(&g_free)> digest(
        g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.get(), -1), &g_free);
    return std::string(digest.get()) + ".png";
}

std::set<std::string> entries(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    // The iterator skips only the "." and ".." entries, so a leftover file with a hidden name is
    // counted too.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

unsigned mode(const std::filesystem::path& path)
{
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link would show its own mode and not its
    // target's. The status starts zeroed: after a failed call the result is 0, which matches none
    // of the expected modes.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class HelperIconStoreWrite : public testing::Test {
protected:
    // The members are built before this body runs, so the cache folder already has a path. The
    // thumbnails folder below it is not created here; storing an icon has to do that.
    HelperIconStoreWrite() { environment_.set("XDG_CACHE_HOME", cache_.path().string()); }

    [[nodiscard]] std::filesystem::path thumbnails() const { return cache_.path() / "thumbnails"; }
    [[nodiscard]] const std::filesystem::path& folder() const { return files_.path(); }

private:
    TestSupport::TemporaryDirectory cache_;
    TestSupport::TemporaryDirectory files_;
    // Declared last and so destroyed first, while the folder that the variable names still exists.
    ScopedEnvironment environment_;
};

TEST_F(HelperIconStoreWrite, WritesEverySizeUnderTheNameFileManagersLookFor)
{
    // The version the caller classified, deliberately not the file's own modification time.
    const FileMetadata metadata{4096, 1700000123, 456};
    // Each name holds something a URI must escape: a space, the two UTF-8 bytes of é, a percent
    // sign, and a number sign.
    for (const std::string name :
         {"Vertrag neu.pdf", "Offert\xC3\xA9.pdf", "100% fertig.pdf", "Nr. #3.pdf"}) {
        const std::string path = (folder() / name).string();
        // The file on disk is empty, unlike the 4096 bytes in the metadata, so storing must go by
        // what the caller passes and not compare it with the file.
        TestSupport::writeFile(path, {});
        ASSERT_TRUE(IconStore::storeIcon(path, metadata, stripes())) << name;
        // Takes the name from GLib and not from thumbnailPath, so that an error in the store's own
        // naming cannot agree with itself.
        const std::string expectedName = glibThumbnailName(path);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto thumbnail = thumbnails() / folderNames[i] / expectedName;
            const auto png = TestSupport::readFile(thumbnail);
            const auto image = Platform::decodePNG(png);
            ASSERT_TRUE(image) << thumbnail;
            EXPECT_EQ(image->width(), sides[i]);
            EXPECT_EQ(image->height(), sides[i]);
            // The whole map is compared, so a missing text fails and so does an extra one. The 456
            // nanoseconds appear nowhere in it.
            const std::map<std::string, std::string> texts{
                {"Thumb::URI", *IconStore::fileURI(path)},
                {"Thumb::MTime", "1700000123"},
                {"Software", "norvel-sign-helper"}};
            EXPECT_EQ(Platform::readPNGText(png), texts) << thumbnail;
            EXPECT_EQ(mode(thumbnail), 0600u) << thumbnail;
        }
        EXPECT_TRUE(IconStore::hasOwnIconForVersion(path, metadata)) << name;
    }
    EXPECT_EQ(mode(thumbnails()), 0700u);
    for (const char* size : folderNames) {
        EXPECT_EQ(mode(thumbnails() / size), 0700u) << size;
        // Four documents give four different digests, hence exactly four files in each size.
        EXPECT_EQ(entries(thumbnails() / size).size(), 4u) << size << ": a temporary file is left";
    }
}

TEST_F(HelperIconStoreWrite, ReducesWithAFilterSoThinLinesBecomeGrey)
{
    const std::string path = (folder() / "Lines.pdf").string();
    // No file is ever written at this path: storing needs only the path, the metadata and the
    // image.
    ASSERT_TRUE(IconStore::storeIcon(path, {1, 2, 3}, stripes()));
    // The x-large size is left out because its 512 pixels are the source's own width, so nothing
    // is reduced.
    for (const auto size : {IconStore::ThumbnailSize::normal, IconStore::ThumbnailSize::large}) {
        const auto path2 = *IconStore::thumbnailPath(*IconStore::fileURI(path), size);
        const auto image = Platform::decodePNG(TestSupport::readFile(path2));
        ASSERT_TRUE(image);
        // Nearest-neighbour sampling would keep only black or only white columns.
        const std::uint32_t pixel = image->pixel(image->width() / 2, image->height() / 2);
        // The shift binds before the mask, which leaves bits 16 to 23. The mean of 0x00 and 0xFF
        // lies near 0x80, and the bounds allow 0x20 on either side for the filter's weights. Black
        // and white mix to grey, so one channel is enough.
        const std::uint32_t red = pixel >> 16 & 0xFF;
        EXPECT_EQ(pixel >> 24, 0xFFu);
        EXPECT_GT(red, 0x60u) << std::hex << pixel;
        EXPECT_LT(red, 0xA0u) << std::hex << pixel;
    }
}

TEST_F(HelperIconStoreWrite, PngcheckReadsTheThumbnailTexts)
{
    if (!TestSupport::haveProgram("pngcheck")) ZE_REFERENCE_MISSING("pngcheck");
    const std::string path = (folder() / "Vertrag.pdf").string();
    ASSERT_TRUE(IconStore::storeIcon(path, {10, 1600000000, 0}, stripes()));
    const auto thumbnail =
        *IconStore::thumbnailPath(*IconStore::fileURI(path), IconStore::ThumbnailSize::xLarge);
    const auto result = TestSupport::runCommand("pngcheck -t " + TestSupport::quoted(thumbnail));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // With -t, pngcheck prints a keyword and then its text on an indented line; searching for both
    // together ties each value to its key.
    for (const std::string& expected : {"Thumb::URI:\n    " + *IconStore::fileURI(path),
                                        std::string("Thumb::MTime:\n    1600000000"),
                                        std::string("Software:\n    norvel-sign-helper")}) {
        EXPECT_NE(result.output.find(expected), std::string::npos) << expected << " not in\n"
                                                                   << result.output;
    }
}

TEST_F(HelperIconStoreWrite, RemovesOnlyItsOwnThumbnails)
{
    const std::string path = (folder() / "Vertrag.pdf").string();
    const std::string uri = *IconStore::fileURI(path);
    EXPECT_TRUE(IconStore::removeIcon(path)) << "nothing to remove is no failure";
    ASSERT_TRUE(IconStore::storeIcon(path, {10, 1600000000, 0}, stripes()));
    // A file manager's own thumbnail of the same file replaces ours in one size.
    const auto foreign = *IconStore::thumbnailPath(uri, IconStore::ThumbnailSize::large);
    // URI and time equal those of the stored icon, so of the three texts only Software can tell
    // removal to leave this file alone.
    const auto foreignPNG = *Platform::encodePNG(
        *Image::make(1, 1, {0xFF000000}),
        {{"Thumb::URI", uri}, {"Thumb::MTime", "1600000000"}, {"Software", "file manager"}});
    TestSupport::writeFile(foreign, foreignPNG);

    // Success although one size stays behind: a thumbnail that belongs to another program does not
    // count as a failed removal.
    EXPECT_TRUE(IconStore::removeIcon(path));
    EXPECT_FALSE(IconStore::hasOwnIconOfAnyVersion(path));
    EXPECT_EQ(TestSupport::readFile(foreign), foreignPNG);
    for (const auto size : {IconStore::ThumbnailSize::normal, IconStore::ThumbnailSize::xLarge})
        EXPECT_FALSE(std::filesystem::exists(*IconStore::thumbnailPath(uri, size)));
    // A relative path has no file URI, so there is no name to store under.
    EXPECT_FALSE(IconStore::storeIcon("relative.pdf", {10, 1, 0}, stripes()));
}

TEST_F(HelperIconStoreWrite, SettingAndRemovingLeaveThePDFsTimesAlone)
{
    const std::string path = (folder() / "Vertrag.pdf").string();
    TestSupport::writeFile(path, ZodivevErov::Bytes(64, '%'));
    // An access time older than the modification time: any read would move it (relatime).
    const timespec times[2] = {{1500000000, 1}, {1600000000, 2}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat before {};
    // Taken after utimensat, because that call itself moves the change time.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Matches the file just prepared: 64 bytes, 1600000000 seconds and 2 nanoseconds.
    const FileMetadata metadata{64, 1600000000, 2};

    EXPECT_TRUE(setWorkspaceIcon(stripes(), path, metadata));
    EXPECT_TRUE(IconStore::hasOwnIconForVersion(path, metadata));
    // An absent image is the request to remove the icon.
    EXPECT_TRUE(setWorkspaceIcon(std::nullopt, path, metadata));
    EXPECT_FALSE(IconStore::hasOwnIconOfAnyVersion(path));

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    EXPECT_TRUE(same(before.st_atim, after.st_atim));
    EXPECT_TRUE(same(before.st_mtim, after.st_mtim));
    // utimensat cannot set the change time, so this also catches code that touches the file and
    // then puts the other two times back.
    EXPECT_TRUE(same(before.st_ctim, after.st_ctim));
}

} // namespace
