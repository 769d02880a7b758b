#include "Platform/PNG.hpp"

#include "Platform/Files.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace Platform {
namespace {

// libpng reports an error by a longjmp to the setjmp of its png_struct. No jump may leave a
// frame with a live C++ object: the jump targets are set in readHeader and readRows, which, like
// every callback libpng calls, hold only trivially destructible locals, and the C++ objects (the
// pixels, the row pointers, the struct guard) live in decodePNG, above every jump target.

struct Source {
    const png_byte* next;
    std::size_t remaining;
};

void readFromSource(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->remaining) png_error(png, "truncated");
    std::memcpy(out, source->next, length);
    source->next += length;
    source->remaining -= length;
}

// Whether every chunk before the image data fits in the bytes that are there. libpng allocates a
// chunk's declared length before reading it, and for some chunks above the limits set below, so
// a length field of two gigabytes in a file of two hundred bytes must not reach it.
bool chunksBeforeImageDataFit(std::span<const std::uint8_t> png)
{
    // libpng needs only the length and type to start on a chunk, so a header at the very end
    // must fit with its data and CRC like any other.
    constexpr std::size_t lengthAndType = 8;
    constexpr std::size_t lengthTypeAndCRC = 12;
    for (std::size_t at = 8; png.size() - at >= lengthAndType;) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | std::size_t{png[at + 3]};
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) return true;
        const std::size_t left = png.size() - at;
        if (left < lengthTypeAndCRC || length > left - lengthTypeAndCRC) return false;
        at += lengthTypeAndCRC + length;
    }
    return true;
}

// The PNG signature, and chunks before the image data that fit in the bytes.
bool readablePNG(std::span<const std::uint8_t> png)
{
    return png.size() >= 8 && png_sig_cmp(png.data(), 0, 8) == 0 && chunksBeforeImageDataFit(png);
}

// libpng's default handlers print to stderr; a library decoding outside input stays silent.
[[noreturn]] void jumpWithoutPrinting(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Reads the chunks before the image data and asks for 8-bit RGBA rows. False on any libpng
// error, a side over maxPNGSide included (png_set_user_limits makes png_read_info refuse it).
bool readHeader(png_structp png, png_infop info, png_uint_32& width, png_uint_32& height)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, maxPNGSide, maxPNGSide);
    png_read_info(png, info);
    const png_byte colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    png_set_strip_16(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    // Only images without an alpha channel get the filler; libpng leaves the others alone.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    return png_get_rowbytes(png, info) == std::size_t{width} * 4;
}

// Reads every pass of the image into the rows. False on any libpng error.
bool readRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

// Reads the chunks up to the first IDAT under the text reader's limits. False on any libpng error.
bool readInfoOnly(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, maxPNGSide, maxPNGSide);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 64 * 1024);
    png_read_info(png, info);
    return true;
}

// c × a / 255 rounded to nearest; never a tie, since 255 is odd.
std::uint32_t premultiplied(std::uint32_t colour, std::uint32_t alpha)
{
    return (colour * alpha + 127) / 255;
}

void appendToSink(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    sink->insert(sink->end(), data, data + length);
}

void flushNothing(png_structp) {}

// Writes the whole image, the texts before its data. False on any libpng error.
bool writeImage(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                png_bytepp rows, png_textp texts, int textCount)
{
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Texts set before png_write_info are written with the header chunks.
    if (textCount > 0) png_set_text(png, info, texts, textCount);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// c × 255 / a rounded to nearest, for a premultiplied component c <= a.
std::uint8_t unpremultiplied(std::uint32_t colour, std::uint32_t alpha)
{
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

class WriteStruct {
public:
    WriteStruct()
        : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpWithoutPrinting,
                                       ignoreWarning)),
          info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr)
    {
    }
    ~WriteStruct() { png_destroy_write_struct(&png_, &info_); }
    WriteStruct(const WriteStruct&) = delete;
    WriteStruct& operator=(const WriteStruct&) = delete;

    [[nodiscard]] png_structp png() const { return png_; }
    [[nodiscard]] png_infop info() const { return info_; }

private:
    png_structp png_;
    png_infop info_;
};

class ReadStruct {
public:
    // Reads from the bytes, which must outlive the struct.
    explicit ReadStruct(std::span<const std::uint8_t> bytes)
        : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpWithoutPrinting,
                                      ignoreWarning)),
          info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr), source_{bytes.data(),
                                                                                   bytes.size()}
    {
        if (png_ != nullptr) png_set_read_fn(png_, &source_, readFromSource);
    }
    ~ReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

    [[nodiscard]] png_structp png() const { return png_; }
    [[nodiscard]] png_infop info() const { return info_; }

private:
    png_structp png_;
    png_infop info_;
    Source source_;
};

} // namespace

std::optional<ZodivevErov::Image> decodePNG(std::span<const std::uint8_t> png)
{
    if (!readablePNG(png)) return std::nullopt;
    ReadStruct read(png);
    if (read.png() == nullptr || read.info() == nullptr) return std::nullopt;

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!readHeader(read.png(), read.info(), width, height)) return std::nullopt;

    // libpng writes R, G, B, A bytes into each pixel's four bytes; they are rearranged below.
    std::vector<std::uint32_t> pixels(std::size_t{width} * height);
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y) {
        rows[y] = reinterpret_cast<png_bytep>(pixels.data() + y * width);
    }
    if (!readRows(read.png(), rows.data())) return std::nullopt;

    for (auto& pixel : pixels) {
        std::uint8_t rgba[4];
        std::memcpy(rgba, &pixel, sizeof rgba);
        const std::uint32_t alpha = rgba[3];
        pixel = alpha << 24 | premultiplied(rgba[0], alpha) << 16 |
                premultiplied(rgba[1], alpha) << 8 | premultiplied(rgba[2], alpha);
    }
    return ZodivevErov::Image::make(static_cast<int>(width), static_cast<int>(height),
                                    std::move(pixels));
}

std::optional<std::map<std::string, std::string>> readPNGText(std::span<const std::uint8_t> png)
{
    if (!readablePNG(png)) return std::nullopt;
    ReadStruct read(png);
    if (read.png() == nullptr || read.info() == nullptr) return std::nullopt;
    if (!readInfoOnly(read.png(), read.info())) return std::nullopt;

    png_textp texts = nullptr;
    const int count = png_get_text(read.png(), read.info(), &texts, nullptr);
    std::map<std::string, std::string> found;
    for (int i = 0; i < count; ++i) {
        if (texts[i].compression != PNG_TEXT_COMPRESSION_NONE) continue;
        found.emplace(texts[i].key, std::string(texts[i].text, texts[i].text_length));
    }
    return found;
}

std::optional<std::map<std::string, std::string>> readPNGTextOfFile(const std::string& path)
{
    // readPNGText's own limits: larger chunks or more of them are refused there anyway.
    constexpr std::size_t maxChunks = 64;
    constexpr std::size_t maxChunkBytes = 64 * 1024;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::vector<std::uint8_t> head;
    const auto append = [&](std::size_t count) {
        const std::size_t start = head.size();
        head.resize(start + count);
        for (std::size_t done = 0; done < count;) {
            const ssize_t got = ::read(file.get(), head.data() + start + done, count - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    };
    if (!append(8)) return std::nullopt;
    // Each chunk: 4 bytes of length, 4 of type, the data, 4 of CRC; libpng stops at IDAT's type.
    for (std::size_t chunk = 0; chunk <= maxChunks; ++chunk) {
        if (!append(8)) return std::nullopt;
        const std::uint8_t* header = head.data() + head.size() - 8;
        if (std::memcmp(header + 4, "IDAT", 4) == 0) return readPNGText(head);
        const std::size_t length = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 |
                                   std::size_t{header[2]} << 8 | std::size_t{header[3]};
        if (length > maxChunkBytes || !append(length + 4)) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> encodePNG(const ZodivevErov::Image& image,
                                                   const std::vector<PNGText>& texts)
{
    const auto width = static_cast<std::size_t>(image.width());
    const auto height = static_cast<std::size_t>(image.height());
    std::vector<std::uint8_t> rgba(width * height * 4);
    std::size_t at = 0;
    for (const std::uint32_t pixel : image.pixels()) {
        const std::uint32_t alpha = pixel >> 24;
        if (alpha != 0) {
            rgba[at] = unpremultiplied(pixel >> 16 & 0xFF, alpha);
            rgba[at + 1] = unpremultiplied(pixel >> 8 & 0xFF, alpha);
            rgba[at + 2] = unpremultiplied(pixel & 0xFF, alpha);
            rgba[at + 3] = static_cast<std::uint8_t>(alpha);
        }
        at += 4;
    }
    std::vector<png_bytep> rows(height);
    for (std::size_t y = 0; y < height; ++y)
        rows[y] = rgba.data() + y * width * 4;

    // png_set_text copies the keywords and texts; it only reads through these pointers.
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        chunks[i].key = const_cast<png_charp>(texts[i].keyword.c_str());
        chunks[i].text = const_cast<png_charp>(texts[i].text.c_str());
        chunks[i].text_length = texts[i].text.size();
    }

    WriteStruct write;
    if (write.png() == nullptr || write.info() == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out;
    png_set_write_fn(write.png(), &out, appendToSink, flushNothing);
    if (!writeImage(write.png(), write.info(), static_cast<png_uint_32>(width),
                    static_cast<png_uint_32>(height), rows.data(), chunks.data(),
                    static_cast<int>(chunks.size()))) {
        return std::nullopt;
    }
    return out;
}

} // namespace Platform
