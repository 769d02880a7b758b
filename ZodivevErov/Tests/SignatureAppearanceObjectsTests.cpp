/*
 * Checks the PDF objects that draw a picture in a signature field: a colour profile, an optional
 * mask, the picture and the form that paints it. The tests call appearanceObjects with a counter
 * for object numbers, cut the returned bytes apart with parse, and compare dictionaries as text
 * and compressed streams after inflating them. The order of the objects matters, because later
 * ones refer to earlier ones by number. The last tests encrypt the streams with the security
 * handler of a file made by qpdf, and one has qpdf read them back.
 */
#include "Platform/Graphics.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SignatureAppearanceDetail.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"

using ZodivevErov::Bytes;
using ZodivevErov::Image;
using ZodivevErov::PDFCrypt;
using ZodivevErov::PDFReader;
using ZodivevErov::Rect;
using ZodivevErov::SignatureAppearance;
using ZodivevErov::SigningError;
using ZodivevErov::detail::AppearanceObjects;
using ZodivevErov::detail::appearanceObjects;

namespace {

// One object as written: "N 0 obj\n<< entries /Length L >>\nstream\n" L bytes
// "\nendstream\nendobj\n".
struct Written {
    std::int64_t number = 0;
    std::string entries;
    Bytes stream;
};

// Relies on /Length being the last entry, so that everything between the opening brackets and it
// becomes entries. The first match of each marker is the right one, since both stand before the
// binary data. The offsets 9 and 11 are the lengths of the two markers.
Written parse(std::int64_t number, const Bytes& object)
{
    const std::string text(object.begin(), object.end());
    const std::string head = std::to_string(number) + " 0 obj\n<< ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const auto length = text.find(" /Length ");
    const auto streamStart = text.find(" >>\nstream\n");
    EXPECT_NE(length, std::string::npos);
    EXPECT_NE(streamStart, std::string::npos);
    const auto size = std::stoul(text.substr(length + 9, streamStart - length - 9));
    const auto dataStart = streamStart + 11;
    // This also proves /Length exact: for the 29 bytes of "q 100 0 0 50 0 0 cm /Im0 Do Q", a value
    // of 28 or 30 would shift the tail and fail the comparison.
    EXPECT_EQ(text.substr(dataStart + size), "\nendstream\nendobj\n");
    return {number, text.substr(head.size(), length - head.size()),
            Bytes(object.begin() + static_cast<std::ptrdiff_t>(dataStart),
                  object.begin() + static_cast<std::ptrdiff_t>(dataStart + size))};
}

// Keeps the order of result.objects, which the tests rely on when they pick objects by position.
std::vector<Written> parseAll(const AppearanceObjects& result)
{
    std::vector<Written> all;
    for (const auto& [number, bytes] : result.objects)
        all.push_back(parse(number, bytes));
    return all;
}

// Counts object numbers up from `next`.
struct Allocator {
    std::int64_t next;
    // Hands out the current number and then steps on, so Allocator{7} gives 7, 8, 9.
    std::int64_t operator()() { return next++; }
};

// 40 × 20 pixels; with `transparent`, the right half fades out.
Image picture(bool transparent)
{
    std::vector<std::uint32_t> pixels(40 * 20, 0xFFCC2211);
    if (transparent) {
        for (int y = 0; y < 20; ++y) {
            // Pixels are laid out as alpha, red, green, blue with the colours already scaled by
            // alpha: at alpha 0x80, red 0xCC becomes about 0x66. Columns 20 to 29 are thus half
            // transparent, and 30 to 39 are fully clear.
            for (int x = 20; x < 40; ++x)
                pixels[static_cast<std::size_t>(y * 40 + x)] = x < 30 ? 0x80661108u : 0;
        }
    }
    return *Image::make(40, 20, pixels);
}

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

const std::string iccEntries = "/N 3 /Alternate /DeviceRGB /Filter /FlateDecode";
const std::string imageHead = "/Type /XObject /Subtype /Image /Width 40 /Height 20 ";
// The profile is named as object 7, so these entries fit only a result whose allocator started at
// 7.
const std::string rgbEntries =
    imageHead + "/ColorSpace [/ICCBased 7 0 R] /BitsPerComponent 8 /Filter /FlateDecode";

std::string formEntries(std::int64_t image, const std::string& box, const std::string& matrix)
{
    return "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 " + box + "] /Matrix [" + matrix +
           "] /Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> >>";
}

} // namespace

TEST(AppearanceObjects, OpaquePictureHasNoMaskWhateverIsAllowed)
{
    ASSERT_TRUE(Platform::sRGBProfile());
    for (const bool soft : {true, false}) {
        SCOPED_TRACE(soft);
        // The field's position, 300 and 400, must not show up in the form, whose box starts at 0
        // 0. The picture and the 100 by 50 field are both 2:1, so the picture fills the box
        // without margins.
        const auto result = appearanceObjects(picture(false), {300, 400, 100, 50}, 0, soft,
                                              std::nullopt, Allocator{7});
        EXPECT_EQ(result.formObj, 9);
        const auto objects = parseAll(result);
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(objects[0].number, 7);
        EXPECT_EQ(objects[0].entries, iccEntries);
        EXPECT_EQ(PDFReader::inflate(objects[0].stream), *Platform::sRGBProfile());
        EXPECT_EQ(objects[1].number, 8);
        EXPECT_EQ(objects[1].entries, rgbEntries);
        const auto rgb = PDFReader::inflate(objects[1].stream);
        ASSERT_EQ(rgb.size(), 40u * 20 * 3);
        EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), (Bytes{0xCC, 0x22, 0x11}));
        EXPECT_EQ(objects[2].entries, formEntries(8, "100 50", "1 0 0 1 0 0"));
        EXPECT_EQ(text(objects[2].stream), "q 100 0 0 50 0 0 cm /Im0 Do Q");
    }
}

TEST(AppearanceObjects, TransparencyGivesASoftOrAHardMask)
{
    // The raster made here directly supplies the expected alpha and colour bytes for the streams
    // below.
    const auto raster = SignatureAppearance::raster(picture(true), {100, 50}, 4);
    ASSERT_TRUE(raster.alpha);

    const auto soft = parseAll(
        appearanceObjects(picture(true), {0, 0, 100, 50}, 0, true, std::nullopt, Allocator{7}));
    // The numbers run profile 7, mask 8, picture 9, form 10. The mask comes before the picture
    // that names it, and the form now draws 9 instead of the 8 of an opaque picture.
    ASSERT_EQ(soft.size(), 4u);
    EXPECT_EQ(soft[1].number, 8);
    EXPECT_EQ(soft[1].entries,
              imageHead + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode");
    EXPECT_EQ(PDFReader::inflate(soft[1].stream), *raster.alpha);
    EXPECT_EQ(soft[2].entries, rgbEntries + " /SMask 8 0 R");
    EXPECT_EQ(PDFReader::inflate(soft[2].stream), raster.rgb);
    EXPECT_EQ(soft[3].entries, formEntries(9, "100 50", "1 0 0 1 0 0"));

    // With soft masks not allowed, the same picture gets a mask of one bit per pixel, under /Mask
    // instead of /SMask.
    const auto hard = parseAll(
        appearanceObjects(picture(true), {0, 0, 100, 50}, 0, false, std::nullopt, Allocator{7}));
    ASSERT_EQ(hard.size(), 4u);
    EXPECT_EQ(hard[1].entries,
              imageHead + "/ImageMask true /BitsPerComponent 1 /Filter /FlateDecode");
    const auto mask = SignatureAppearance::hardMask(raster);
    EXPECT_EQ(PDFReader::inflate(hard[1].stream), mask->mask);
    EXPECT_EQ(hard[2].entries, rgbEntries + " /Mask 8 0 R");
    EXPECT_EQ(PDFReader::inflate(hard[2].stream), mask->rgb);
    // A hard mask comes with colours of its own. If they equalled the raster's, the check above
    // could not tell which of the two was written.
    EXPECT_NE(mask->rgb, raster.rgb);
}

TEST(AppearanceObjects, RotatedPageGetsASwappedBoxAndATurningMatrix)
{
    const auto objects = parseAll(
        appearanceObjects(picture(false), {0, 0, 100, 50}, 90, true, std::nullopt, Allocator{1}));
    // The matrix sends (x, y) to (100 - y, x), so the corner (50, 100) of the turned box lands on
    // (0, 50) and the box covers the 100 by 50 field again. In the box, a width of 50 gives the
    // picture a height of 25, and half of the remaining 75 is the offset 37.5.
    EXPECT_EQ(objects.back().entries, formEntries(2, "50 100", "0 1 -1 0 100 0"));
    // A 2:1 picture in a 1:2 box: full width, centred up and down.
    EXPECT_EQ(text(objects.back().stream), "q 50 0 0 25 0 37.5 cm /Im0 Do Q");
}

TEST(AppearanceObjects, FieldWithoutAFiniteSizeTakesNoNumbers)
{
    int calls = 0;
    // Captures calls by reference, so the count is seen here even if the callback is copied.
    const auto count = [&] { return static_cast<std::int64_t>(++calls); };
    try {
        (void)appearanceObjects(picture(false), {0, 0, std::numeric_limits<double>::infinity(), 50},
                                0, true, std::nullopt, count);
        ADD_FAILURE() << "no error";
    } catch (const SigningError& error) {
        EXPECT_EQ(error, SigningError::pdf("signature field size is not finite"));
    }
    // The size must be checked before the first number is drawn, so a refused field uses up no
    // object numbers.
    EXPECT_EQ(calls, 0);
}

// The helpers reuse fixed file names and overwrite them on each call; encryptedFile returns the
// bytes in memory, so a later call does not disturb an earlier result.
class AppearanceObjectsEncrypted : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf is not installed");
    }

    // A one-page file that qpdf encrypted with the options.
    std::shared_ptr<const Bytes> encryptedFile(const std::string& options)
    {
        const auto source = directory_.path() / "source.pdf";
        const auto target = directory_.path() / "encrypted.pdf";
        TestSupport::writeFile(
            source, TestSupport::TestPDF()
                        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
                        .trailer("/Root 1 0 R")
                        .build()
                        .bytes);
        const auto result =
            TestSupport::runCommand("qpdf " + options + " " + TestSupport::quoted(source) + " " +
                                    TestSupport::quoted(target));
        EXPECT_EQ(result.exitCode, 0);
        return std::make_shared<const Bytes>(TestSupport::readFile(target));
    }

    // The security handler of such a file.
    PDFCrypt cryptOf(const std::string& options)
    {
        const auto reader = PDFReader::parse(*encryptedFile(options));
        // An ASSERT macro cannot be used in a function that returns a value, so a missing handler
        // is recorded here and a default one returned.
        EXPECT_TRUE(reader.crypt);
        return reader.crypt.value_or(PDFCrypt{});
    }

    // qpdf's decrypted and decoded data of one stream object of the file.
    std::string qpdfStreamData(const Bytes& file, std::int64_t number)
    {
        const auto path = directory_.path() / "updated.pdf";
        TestSupport::writeFile(path, file);
        return TestSupport::runCommand("qpdf --show-object=" + std::to_string(number) +
                                       " --filtered-stream-data " + TestSupport::quoted(path))
            .output;
    }

    TestSupport::TemporaryDirectory directory_;
};

TEST_F(AppearanceObjectsEncrypted, EveryStreamIsEncryptedForItsOwnObject)
{
    // The same call without encryption gives the plain objects to compare with.
    const auto clear = parseAll(
        appearanceObjects(picture(true), {0, 0, 100, 50}, 0, true, std::nullopt, Allocator{20}));
    const std::pair<const char*, const char*> cases[] = {
        {"AES-128", "--encrypt '' owner 128 --use-aes=y --"},
        {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --"},
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        const PDFCrypt crypt = cryptOf(options);
        ASSERT_FALSE(crypt.streamsAreClear);
        const auto objects = parseAll(
            appearanceObjects(picture(true), {0, 0, 100, 50}, 0, true, crypt, Allocator{20}));
        ASSERT_EQ(objects.size(), clear.size());
        for (std::size_t k = 0; k < objects.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(objects[k].number, clear[k].number);
            // parse leaves /Length out of entries, which lets them match although AES makes a
            // stream longer with its initialisation vector and padding.
            EXPECT_EQ(objects[k].entries, clear[k].entries);
            EXPECT_NE(objects[k].stream, clear[k].stream);
            // Both methods mix the object number and generation into the key, so decrypting with
            // the object's own number and generation 0 fails to restore the data if it was
            // encrypted for another object.
            const Bytes plain = crypt.decrypt(objects[k].stream, objects[k].number, 0);
            // The form comes last and has no /Filter, so its content is compared as it stands; the
            // other streams are deflated and compared after inflating.
            if (k + 1 == objects.size()) {
                EXPECT_EQ(plain, clear[k].stream);
            } else {
                EXPECT_EQ(PDFReader::inflate(plain), PDFReader::inflate(clear[k].stream));
            }
        }

        // A handler that leaves streams clear must give the same bytes as no handler at all.
        PDFCrypt identity = crypt;
        identity.streamsAreClear = true;
        EXPECT_EQ(
            appearanceObjects(picture(true), {0, 0, 100, 50}, 0, true, identity, Allocator{20})
                .objects,
            appearanceObjects(picture(true), {0, 0, 100, 50}, 0, true, std::nullopt, Allocator{20})
                .objects);
    }
}

// qpdf, reading the objects appended to a file it encrypted, decrypts and decodes every stream
// back to what went in.
TEST_F(AppearanceObjectsEncrypted, QpdfReadsTheStreamsBack)
{
    const auto raster = SignatureAppearance::raster(picture(true), {100, 50}, 4);
    const std::pair<const char*, const char*> cases[] = {
        {"AES-128", "--encrypt '' owner 128 --use-aes=y --"},
        {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --"},
        {"AES-256", "--encrypt '' owner 256 --"},
    };
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        auto pdf = TestSupport::TestPDF::appendingTo(encryptedFile(options));
        const auto& anchor = *pdf.base();
        ASSERT_TRUE(anchor.crypt);
        // Numbering starts at the first number free in the encrypted file, so the new objects
        // replace none of its own. The number also enters the AES-128 and RC4 keys, so each object
        // must be placed under the number it was made with.
        const auto result = appearanceObjects(picture(true), {0, 0, 100, 50}, 0, true, anchor.crypt,
                                              Allocator{anchor.nextObjectNumber});
        for (const auto& [number, bytes] : result.objects)
            pdf.placedObject(number, bytes);
        const Bytes file = pdf.build().bytes;

        // The soft mask gives four objects in a row: profile, alpha, colours and form. qpdf undoes
        // both encryption and compression, so its output is compared with the raw data.
        const auto first = result.objects.front().first;
        const auto& profile = *Platform::sRGBProfile();
        EXPECT_EQ(qpdfStreamData(file, first), std::string(profile.begin(), profile.end()));
        EXPECT_EQ(qpdfStreamData(file, first + 1), text(*raster.alpha));
        EXPECT_EQ(qpdfStreamData(file, first + 2), text(raster.rgb));
        EXPECT_EQ(qpdfStreamData(file, result.formObj), "q 100 0 0 50 0 0 cm /Im0 Do Q");
    }
}
