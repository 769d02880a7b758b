#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKI.hpp"

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

// A page as a viewer shows it: crop box and rotation applied, one pixel per point, rows from the
// top.
struct Rendering {
    int width = 0;
    int height = 0;
    std::vector<std::array<int, 3>> pixels;

    [[nodiscard]] std::array<int, 3> at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

Rendering rendered(const Bytes& pdf)
{
    const TemporaryDirectory directory;
    const auto path = directory.path() / "page.pdf";
    writeFile(path, pdf);
    const auto run = runCommand("pdftoppm -r 72 -singlefile -f 1 -l 1 " + quoted(path) + " " +
                                quoted(directory.path() / "page") + " 2>&1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const Bytes ppm = readFile(directory.path() / "page.ppm");
    const std::string text(ppm.begin(), ppm.end());
    std::istringstream header(text);
    std::string magic;
    int maximum = 0;
    Rendering result;
    header >> magic >> result.width >> result.height >> maximum;
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(maximum, 255);
    // One white-space byte ends the header.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const auto count =
        static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height);
    EXPECT_EQ(ppm.size(), start + 3 * count);
    if (ppm.size() != start + 3 * count) return {};
    for (std::size_t i = 0; i < count; ++i)
        result.pixels.push_back(
            {ppm[start + 3 * i], ppm[start + 3 * i + 1], ppm[start + 3 * i + 2]});
    return result;
}

// The smallest box holding every pixel that is not white: the picture, on an empty page.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive
};

Box inkBox(const Rendering& page)
{
    Box box{page.width, page.height, -1, -1};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const auto pixel = page.at(x, y);
            if (pixel[0] > 240 && pixel[1] > 240 && pixel[2] > 240) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

std::string colourName(std::array<int, 3> pixel)
{
    const auto high = [](int v) { return v > 180; };
    const auto low = [](int v) { return v < 80; };
    if (high(pixel[0]) && low(pixel[1]) && low(pixel[2])) return "red";
    if (low(pixel[0]) && high(pixel[1]) && low(pixel[2])) return "green";
    if (low(pixel[0]) && low(pixel[1]) && high(pixel[2])) return "blue";
    if (low(pixel[0]) && low(pixel[1]) && low(pixel[2])) return "black";
    return "other";
}

} // namespace

// The picture must read upright wherever the page is turned or placed, and sit in the field the
// caller chose on the page as it is shown.
TEST(PAdESSealerRendering, PictureIsUprightInItsFieldOnTurnedAndShiftedPages)
{
    if (!haveProgram("pdftoppm")) ZE_REFERENCE_MISSING("pdftoppm not installed");
    const SigningClock::Override clock{utc(2024, 3, 1, 12)};
    const auto signer = std::make_shared<OpenSSLCMSSource>();
    // Four opaque quadrants: which corner lands where shows the picture's orientation.
    const auto picture = Image::make(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000});
    ASSERT_TRUE(picture);

    struct Row {
        const char* name;
        std::string pageEntries;
        // The field { 10, 20, 60 wide, 30 high } from the unturned media box's top left, as the
        // shown page has it: left, top, right, bottom in pixels.
        Box field;
    };
    const std::vector<Row> rows{
        {"upright", " /MediaBox [0 0 200 120]", {10, 20, 70, 50}},
        {"rotated 90", " /MediaBox [0 0 200 120] /Rotate 90", {70, 10, 100, 70}},
        {"rotated 180", " /MediaBox [0 0 200 120] /Rotate 180", {130, 70, 190, 100}},
        {"rotated 270", " /MediaBox [0 0 200 120] /Rotate 270", {20, 130, 50, 190}},
        {"media box off the origin", " /MediaBox [100 50 300 170]", {10, 20, 70, 50}},
        {"off the origin and rotated 90",
         " /MediaBox [100 50 300 170] /Rotate 90",
         {70, 10, 100, 70}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto source = std::make_shared<const Bytes>(
            TestPDF()
                .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                .object(3, "<< /Type /Page /Parent 2 0 R" + row.pageEntries + " >>")
                .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
                .build()
                .bytes);
        const Bytes sealed =
            PAdESSealer(8192, SealKind::signature)
                .sign(source, signer, PAdESSealer::VisibleSignature(*picture, 0, {10, 20, 60, 30}),
                      std::nullopt, false, std::nullopt, false);
        const Rendering page = rendered(sealed);
        ASSERT_FALSE(page.pixels.empty());
        const Box ink = inkBox(page);
        ASSERT_LE(ink.left, ink.right) << "nothing drawn";
        // The picture keeps its aspect inside the field: it touches two opposite sides and stays
        // within the others.
        EXPECT_GE(ink.left, row.field.left - 1);
        EXPECT_GE(ink.top, row.field.top - 1);
        EXPECT_LE(ink.right, row.field.right);
        EXPECT_LE(ink.bottom, row.field.bottom);
        const bool fillsAcross = ink.left <= row.field.left + 1 && ink.right >= row.field.right - 2;
        const bool fillsDown = ink.top <= row.field.top + 1 && ink.bottom >= row.field.bottom - 2;
        EXPECT_TRUE(fillsAcross || fillsDown);
        const auto quarter = [&](int column, int line) {
            const int x = ink.left + (ink.right - ink.left) * (2 * column + 1) / 4;
            const int y = ink.top + (ink.bottom - ink.top) * (2 * line + 1) / 4;
            return colourName(page.at(x, y));
        };
        EXPECT_EQ(quarter(0, 0), "red");
        EXPECT_EQ(quarter(1, 0), "green");
        EXPECT_EQ(quarter(0, 1), "blue");
        EXPECT_EQ(quarter(1, 1), "black");
    }
}
