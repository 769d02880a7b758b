// The renderer program of this build, run the way the helper runs it.
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"

#include "Helper/HelperRendererLog.hpp"
#include "Platform/Files.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestSignedPDF.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

namespace Renderer = Helper::HelperDocumentIconRenderer;
using Helper::HelperPDFStatus;
using Helper::HelperPDFScanner::FileMetadata;

const std::filesystem::path renderer = ZE_ICON_RENDERER;

FileMetadata metadataOf(const std::filesystem::path& path)
{
    const auto status = Platform::linkStatus(path);
    if (!status) throw std::runtime_error("cannot lstat " + path.string());
    return {status->size, status->modification.tv_sec, status->modification.tv_nsec};
}

std::optional<ZodivevErov::Image> render(const std::filesystem::path& path,
                                         const FileMetadata& metadata, int pixelSize = 512)
{
    return Renderer::renderDocumentIcon(
               path, metadata, HelperPDFStatus{HelperPDFStatus::Standard{}}, pixelSize, renderer,
               Renderer::confinedRendererLimits(path.string(), renderer))
        .image;
}

TEST(HelperDocumentIconRenderer, DrawsOnlyTheVersionOfTheFileThatWasClassified)
{
    const TestSupport::TemporaryDirectory folder;
    const auto file = folder.path() / "Vertrag.pdf";
    TestSupport::writeFile(file, TestSupport::unsignedPDF());
    std::filesystem::create_symlink(file, folder.path() / "link.pdf");
    const FileMetadata metadata = metadataOf(file);

    const RendererLog log;
    const auto icon = render(file, metadata);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 512);
    EXPECT_EQ(icon->height(), 512);
    EXPECT_EQ(icon->pixel(256, 256), 0xFFFFFFFFu) << "the white page in the card's middle";
    EXPECT_EQ(log.lines().size(), 0u);

    const struct {
        const char* name;
        std::filesystem::path path;
        FileMetadata metadata;
    } refused[] = {
        {"another size",
         file,
         {metadata.size + 1, metadata.mtimeSeconds, metadata.mtimeNanoseconds}},
        {"another time",
         file,
         {metadata.size, metadata.mtimeSeconds, metadata.mtimeNanoseconds ^ 1}},
        {"a link to it", folder.path() / "link.pdf", metadata},
    };
    // A file that changed since it was classified is an expected race: nothing is logged.
    for (const auto& row : refused) {
        const RendererLog rowLog;
        EXPECT_FALSE(render(row.path, row.metadata)) << row.name;
        EXPECT_EQ(rowLog.lines().size(), 0u) << row.name;
    }
    EXPECT_FALSE(render(file, metadata, 63)) << "too small to draw";
    EXPECT_TRUE(noChildLeft());
}

// Files that poppler reads, damages and all, reach it only in the child: whatever they do there,
// each gives an icon or none. Three at a time, as the folder watcher runs them.
TEST(HelperDocumentIconRenderer, EveryCorpusFileGivesAnIconOrNone)
{
    const auto corpus = TestSupport::sharedPath("corpus");
    if (!corpus) ZE_REFERENCE_MISSING("no shared corpus");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*corpus)) {
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty());

    std::atomic<std::size_t> next{0};
    std::atomic<int> icons{0};
    std::mutex wrongSizes;
    std::vector<std::string> wrong;
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const auto icon = render(files[i], metadataOf(files[i]));
            if (!icon) continue;
            ++icons;
            if (icon->width() != 512 || icon->height() != 512) {
                const std::lock_guard lock(wrongSizes);
                wrong.push_back(files[i].string());
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < 3; ++i)
            workers.emplace_back(work);
    }
    EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
    // Most samples are ordinary documents; a renderer that draws none of them is broken.
    EXPECT_GT(icons.load(), static_cast<int>(files.size() / 2));
    EXPECT_TRUE(noChildLeft());
}

} // namespace
