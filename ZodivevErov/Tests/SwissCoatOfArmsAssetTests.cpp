/*
 * Checks the 27 coat-of-arms PNGs from several sides: decoded pixels against the canvas geometry,
 * the file format against pngcheck, the pixels against a fresh rendering of the SVG symbols, and
 * the committed source against the output of its generator. The remaining tests turn to caching
 * and threads, first through SwissCoatOfArmsAsset itself and then through
 * detail::CoatOfArmsImageCache with a decoder passed in as a lambda, which lets a test decide when
 * a decode fails or how long it lasts. Tests that rely on an outside program or the shared symbols
 * reach ZE_REFERENCE_MISSING before doing any work if one is absent.
 */
#include "ZodivevErov/SwissCoatOfArmsAsset.hpp"
#include "ZodivevErov/SwissCoatOfArmsAssetDetail.hpp"

#include "Platform/PNG.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace ZodivevErov;
namespace fs = std::filesystem;

namespace {

// Larger than both widths, so the square symbol leaves a transparent band above and below it.
constexpr int canvasHeight = 144;

// The width is at the same time the side of the square symbol, so the vertical margin and the
// rendering size are derived from it as well.
int expectedWidth(SwissCoatOfArms coat)
{
    return coat == SwissCoatOfArms::ch ? 130 : 117;
}

std::string code(SwissCoatOfArms coat)
{
    return std::string(rawValue(coat));
}

// One opaque black pixel is enough, because the cache tests compare shared pointers: they ask
// whether the same object comes back, not whether the pixels match.
std::shared_ptr<const Image> solidImage()
{
    return std::make_shared<const Image>(*Image::make(1, 1, {0xFF000000}));
}

} // namespace

TEST(SwissCoatOfArmsAsset, EveryCoatDecodesToItsCanvasWithTransparentMargins)
{
    // Written beside the tests so that the images can be looked at.
    const fs::path folder = fs::current_path() / "coats-of-arms";
    fs::create_directories(folder);
    // The loop below visits enum cases only, so an additional table entry under some other code
    // would be noticed just here.
    ASSERT_EQ(SwissCoatOfArmsAsset::pngBase64ByCode().size(), 27u);
    for (const auto coat : swissCoatOfArmsAllCases()) {
        SCOPED_TRACE(code(coat));
        const auto png = SwissCoatOfArmsAsset::pngData(coat);
        ASSERT_TRUE(png);
        TestSupport::writeFile(folder / (code(coat) + ".png"), *png);

        const auto image = SwissCoatOfArmsAsset::cgImage(coat);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->height(), canvasHeight);
        ASSERT_EQ(image->width(), expectedWidth(coat));
        // Integer division puts the odd row at the bottom: a width of 117 gives (144 - 117) / 2 =
        // 13, so the symbol fills rows 13 to 129 with 14 rows below it. For CH, 130 gives 7 rows
        // on both sides.
        const int margin = (canvasHeight - image->width()) / 2;
        for (int y = 0; y < canvasHeight; ++y) {
            const bool inSymbol = y >= margin && y < margin + image->width();
            for (int x = 0; x < image->width(); ++x) {
                if (inSymbol) {
                    // The top byte is alpha. Inside the symbol it must be full for each pixel,
                    // corners included, while in the margins the whole word must be zero, so
                    // colour bits left behind a zero alpha fail too.
                    ASSERT_EQ(image->pixel(x, y) >> 24, 0xFFu) << "x " << x << " y " << y;
                } else {
                    ASSERT_EQ(image->pixel(x, y), 0u) << "x " << x << " y " << y;
                }
            }
        }
    }
}

TEST(SwissCoatOfArmsAsset, PNGCheckSeesEightBitPaletteImages)
{
    if (!TestSupport::haveProgram("pngcheck")) ZE_REFERENCE_MISSING("missing: pngcheck");
    TestSupport::TemporaryDirectory work;
    for (const auto coat : swissCoatOfArmsAllCases()) {
        SCOPED_TRACE(code(coat));
        const auto path = work.path() / (code(coat) + ".png");
        TestSupport::writeFile(path, *SwissCoatOfArmsAsset::pngData(coat));
        const auto check = TestSupport::runCommand("pngcheck -v '" + path.string() + "'");
        EXPECT_EQ(check.exitCode, 0) << check.output;
        // A clean exit only says that the PNG is well formed; a true-colour file would pass as
        // well. The text pins size and palette, for CH "130 x 144 image, 8-bit palette,
        // non-interlaced".
        EXPECT_NE(check.output.find(std::to_string(expectedWidth(coat)) +
                                    " x 144 image, 8-bit palette, non-interlaced"),
                  std::string::npos)
            << check.output;
    }
}

TEST(SwissCoatOfArmsAsset, PixelsAreTheSymbolsRenderingPremultiplied)
{
    const auto symbols = TestSupport::sharedPath("coats-of-arms");
    if (!symbols) ZE_REFERENCE_MISSING("missing: ../shared/coats-of-arms");
    if (!TestSupport::haveProgram("rsvg-convert")) ZE_REFERENCE_MISSING("missing: rsvg-convert");
    TestSupport::TemporaryDirectory work;
    for (const auto coat : swissCoatOfArmsAllCases()) {
        SCOPED_TRACE(code(coat));
        const int side = expectedWidth(coat);
        const auto rendered = work.path() / (code(coat) + ".png");
        std::string name = code(coat);
        // Symbol files are named in lower case, "ZH" becoming "zh.svg". The shift works because
        // the codes consist of the letters A to Z; a digit would turn into something else.
        for (auto& letter : name)
            letter = static_cast<char>(letter - 'A' + 'a');
        const auto svg = *symbols / (name + ".svg");
        // Draws the symbol as a square on a page 144 high. The top offset repeats the rounding of
        // the margin test, 13 for a side of 117; rounding the other way would move the picture by
        // one row and fail the comparison.
        const auto run = TestSupport::runCommand(
            "rsvg-convert -w " + std::to_string(side) + " -h " + std::to_string(side) +
            " --page-width " + std::to_string(side) + " --page-height 144 --top " +
            std::to_string((canvasHeight - side) / 2) + " -o '" + rendered.string() + "' '" +
            svg.string() + "'");
        ASSERT_EQ(run.exitCode, 0);
        // decodePNG premultiplies the straight-alpha RGBA that rsvg-convert writes.
        const auto reference = Platform::decodePNG(TestSupport::readFile(rendered));
        ASSERT_TRUE(reference);
        const auto ours = SwissCoatOfArmsAsset::cgImage(coat);
        ASSERT_TRUE(ours);
        // Exact equality without tolerance, and a differing number of pixels also counts as
        // unequal.
        EXPECT_TRUE(std::ranges::equal(ours->pixels(), reference->pixels()));
    }
}

TEST(SwissCoatOfArmsAsset, RegeneratesTheCommittedDataByteForByte)
{
    const auto symbols = TestSupport::sharedPath("coats-of-arms");
    if (!symbols) ZE_REFERENCE_MISSING("missing: ../shared/coats-of-arms");
    if (!TestSupport::haveProgram("python3")) ZE_REFERENCE_MISSING("missing: python3");
    if (!TestSupport::haveProgram("rsvg-convert")) ZE_REFERENCE_MISSING("missing: rsvg-convert");
    TestSupport::TemporaryDirectory work;
    const auto output = work.path() / "SwissCoatOfArmsAssetData.cpp";
    const auto run = TestSupport::runCommand(
        "python3 '" + std::string(ZE_SOURCE_DIR) + "/tools/coats-of-arms/generate.py' --symbols '" +
        symbols->string() + "' --output '" + output.string() + "'");
    ASSERT_EQ(run.exitCode, 0);
    // The generator writes into the temporary directory, so the committed file stays as it is.
    // Comparing inside EXPECT_TRUE makes a mismatch print the command to run instead of the
    // contents of both files.
    EXPECT_TRUE(
        TestSupport::readFile(output) ==
        TestSupport::readFile(std::string(ZE_SOURCE_DIR) +
                              "/ZodivevErov/Sources/ZodivevErov/SwissCoatOfArmsAssetData.cpp"))
        << "run: python3 tools/coats-of-arms/generate.py --symbols " << symbols->string()
        << " --output ZodivevErov/Sources/ZodivevErov/SwissCoatOfArmsAssetData.cpp";
}

TEST(SwissCoatOfArmsAsset, CGImageHandsOutTheCachedImage)
{
    const auto first = SwissCoatOfArmsAsset::cgImage(SwissCoatOfArms::gr);
    ASSERT_TRUE(first);
    EXPECT_EQ(SwissCoatOfArmsAsset::cgImage(SwissCoatOfArms::gr), first);
    // A cache that ignored which coat was asked for would pass the line above but fail here.
    EXPECT_NE(SwissCoatOfArmsAsset::cgImage(SwissCoatOfArms::ur), first);
}

TEST(SwissCoatOfArmsAsset, ThreadsAskingAtOnceAllGetImages)
{
    const auto all = swissCoatOfArmsAllCases();
    std::vector<std::thread> threads;
    std::atomic<int> images{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads ask for the same coat first, the others for different ones.
            for (std::size_t i = 0; i < all.size(); ++i) {
                // Even threads start at index 0, threads 1, 3, 5 and 7 at 3, 9, 15 and 21. The
                // modulo wraps around, so each thread still asks for all 27 coats once.
                const auto coat =
                    all[(t % 2 == 0 ? i : i + static_cast<std::size_t>(t) * 3) % all.size()];
                const auto image = SwissCoatOfArmsAsset::cgImage(coat);
                // Threads only count, in an atomic because eight of them write; the verdict falls
                // after the joins, where 8 * 27 = 216 good images are due.
                if (image && image->width() == expectedWidth(coat)) ++images;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(images.load(), 8 * 27);
}

TEST(CoatOfArmsImageCache, FailedDecodesAreRetriedAndSuccessesKept)
{
    int calls = 0;
    const auto image = solidImage();
    // Only the first call fails. The second request must therefore decode again, since a null
    // result is not kept, and the third must be served from the cache, leaving the count at 2.
    detail::CoatOfArmsImageCache cache([&](SwissCoatOfArms) {
        ++calls;
        return calls == 1 ? nullptr : image;
    });
    EXPECT_EQ(cache.image(SwissCoatOfArms::be), nullptr);
    EXPECT_EQ(cache.image(SwissCoatOfArms::be), image);
    EXPECT_EQ(cache.image(SwissCoatOfArms::be), image);
    EXPECT_EQ(calls, 2);
}

TEST(CoatOfArmsImageCache, NoLockIsHeldWhileDecoding)
{
    // While BE is being decoded, another coat is asked for from the same cache: with the lock
    // held during a decode, that request could not finish before the decode does.
    std::promise<void> decodeStarted;
    std::promise<void> otherServed;
    // Taken up front because a promise gives out its future only once.
    auto otherServedFuture = otherServed.get_future();
    const auto image = solidImage();
    detail::CoatOfArmsImageCache cache([&](SwissCoatOfArms coat) {
        if (coat == SwissCoatOfArms::be) {
            // A promise can be set once, so this decoder allows a single decode of BE; a second
            // one would throw.
            decodeStarted.set_value();
            otherServedFuture.wait_for(std::chrono::seconds(20));
        }
        return image;
    });
    std::thread decoding([&] { EXPECT_EQ(cache.image(SwissCoatOfArms::be), image); });
    // Without this wait ZH might be asked for before the decode of BE has begun, and the test
    // would prove nothing.
    decodeStarted.get_future().wait();
    auto other = std::async(std::launch::async, [&] { return cache.image(SwissCoatOfArms::zh); });
    // Must be read before the decoder is released: afterwards ZH could be ready even if it had
    // been waiting for BE.
    const bool servedDuringDecode =
        other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Lets the BE decode return; the join would otherwise last until its 20 seconds run out.
    otherServed.set_value();
    decoding.join();
    EXPECT_TRUE(servedDuringDecode);
    EXPECT_EQ(other.get(), image);
}
