// The renderer program of this build, run the way the helper runs it.
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Helper/HelperRendererLog.hpp"
#include "Helper/Shared/HelperDocumentIconDrawing.hpp"
#include "Platform/Files.hpp"
#include "Platform/PNG.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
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
using TestSupport::Bytes;
using TestSupport::TestPDF;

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

// A page with no content, a page whose text is set in a font it does not embed, and a page with
// an image of two red pixels, the left one made transparent by a soft mask (or not masked).
Bytes blankPage()
{
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .trailer("/Root 1 0 R")
        .build()
        .bytes;
}

Bytes imagePage(bool softMask)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources "
                   "<< /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>")
        .stream(4, "", TestPDF::bytesOf("q 500 0 0 500 56 146 cm /Im1 Do Q"))
        .stream(5,
                std::string("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                            "/DeviceRGB /BitsPerComponent 8") +
                    (softMask ? " /SMask 6 0 R" : ""),
                Bytes{0xFF, 0, 0, 0xFF, 0, 0});
    if (softMask) {
        pdf.stream(6,
                   "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   Bytes{0, 0xFF});
    }
    return pdf.trailer("/Root 1 0 R").build().bytes;
}

// The renderer draws under its confinement what the helper would draw in its own process: the
// font that the file does not embed is found through fontconfig, and the soft mask is applied.
// Each page must also look unlike the pages its feature would leave if it went missing.
TEST(HelperDocumentIconRenderer, DrawsUnderItsConfinementWhatItDrawsInProcess)
{
    const TestSupport::TemporaryDirectory folder;
    // A cache home of the test's own: the renderer starts with an empty font cache there.
    ScopedEnvironment environment;
    environment.set("XDG_CACHE_HOME", (folder.path() / "cache").string());
    const HelperPDFStatus status{HelperPDFStatus::Standard{}};
    const auto inProcess = [&](const Bytes& pdf) {
        // Through PNG as the renderer's icon comes, which keeps only what a PNG holds.
        const auto drawn = Helper::HelperDocumentIconRenderer::drawDocumentIcon(pdf, status, 512);
        return drawn ? Platform::decodePNG(*Platform::encodePNG(*drawn)) : std::nullopt;
    };
    const auto pixels = [](const std::optional<ZodivevErov::Image>& icon) {
        return icon ? std::vector<std::uint32_t>(icon->pixels().begin(), icon->pixels().end())
                    : std::vector<std::uint32_t>{};
    };
    const struct {
        const char* name;
        Bytes pdf;
        std::vector<Bytes> unlike;
    } rows[] = {
        {"text in a font that is not embedded", TestSupport::unsignedPDF(), {blankPage()}},
        {"an image with a soft mask", imagePage(true), {blankPage(), imagePage(false)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto file = folder.path() / "page.pdf";
        TestSupport::writeFile(file, row.pdf);
        const RendererLog log;
        const auto icon = render(file, metadataOf(file));
        ASSERT_TRUE(icon) << testing::PrintToString(log.lines());
        EXPECT_TRUE(pixels(icon) == pixels(inProcess(row.pdf)));
        for (const auto& other : row.unlike)
            EXPECT_FALSE(pixels(icon) == pixels(inProcess(other)));
    }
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
