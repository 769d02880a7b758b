/*
 * Checks that an image is made only when its dimensions match its pixel count, and that its pixels
 * keep their order, byte layout and shared storage.
 */
#include "ZodivevErov/Image.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using ZodivevErov::Image;

TEST(Image, MakeRefusesShapesThatDoNotFitThePixels)
{
    struct Case {
        const char* name;
        int width;
        int height;
        std::size_t count;
    };
    // INT_MAX / 4 + 1 is 536870912, and four bytes for each pixel make 2147483648, one more than
    // an int holds. Its count is 0, so the case allocates no pixels.
    const Case cases[] = {
        {"zero width", 0, 1, 0},
        {"negative height", 1, -1, 0},
        {"one pixel short", 3, 2, 5},
        {"one pixel over", 3, 2, 7},
        {"stride overflows an int", INT_MAX / 4 + 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Image::make(c.width, c.height, std::vector<std::uint32_t>(c.count)));
    }
}

TEST(Image, RowsRunFromTheTopInCairoLayoutAndCopiesShareTheBuffer)
{
    // Rows of three pixels take 12 bytes, and pixel(0, 1) is element 1 * 3 + 0, the fourth value.
    auto image = Image::make(3, 2, {0xFF000001, 0xFF000002, 0xFF000003, 0x80400000, 0, 7});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->stride(), 12);
    EXPECT_EQ(image->pixel(0, 1), 0x80400000u);
    EXPECT_EQ(image->pixel(2, 0), 0xFF000003u);

    const Image copy = *image;
    EXPECT_EQ(copy.data(), image->data());
    EXPECT_EQ(copy.pixels().data(), image->pixels().data());
    // Native byte order: the first pixel's bytes are the uint32 as stored, as cairo reads them.
    std::uint32_t first = 0;
    std::memcpy(&first, copy.data(), sizeof first);
    EXPECT_EQ(first, 0xFF000001u);
}
