/*
 * Writes the PDF objects that make a picture visible in a signature field. The field's frame sets
 * the size at which the picture is resampled; then profile, mask, image and form are written in
 * that order, each taking its number just before it is appended. The order matters because later
 * objects refer to earlier ones: the image names the profile and the mask, and the form names the
 * image. The form's number is returned beside the objects.
 */
#include <string>

#include "Platform/Graphics.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SignatureAppearanceDetail.hpp"

namespace ZodivevErov::detail {
namespace {

// The sealer writes the picture at up to 4 pixels per point of the field.
constexpr double pixelsPerPoint = 4;

// Collects the finished objects. It keeps references to the crypt and the allocator, so both must
// outlive it.
class ObjectWriter {
public:
    ObjectWriter(const std::optional<PDFCrypt>& crypt,
                 const std::function<std::int64_t()>& allocate)
        : crypt_(crypt), allocate_(allocate)
    {
    }

    std::int64_t allocate() const { return allocate_(); }

    void append(std::int64_t number, const std::string& entries, const Bytes& stream)
    {
        // The number is passed along with the crypt because a stream is encrypted for its own
        // object.
        objects.emplace_back(number, PAdESSealer::streamObject(number, entries, stream, crypt_));
    }

    std::vector<std::pair<std::int64_t, Bytes>> objects;

private:
    const std::optional<PDFCrypt>& crypt_;
    const std::function<std::int64_t()>& allocate_;
};

std::string reference(std::int64_t number)
{
    // 12 gives "12 0 R", always with generation 0.
    return std::to_string(number) + " 0 R";
}

std::string imageEntries(const SignatureAppearance::Raster& raster)
{
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(raster.width) + " /Height " +
           std::to_string(raster.height);
}

} // namespace

AppearanceObjects appearanceObjects(const Image& image, const Rect& rect, int rotation,
                                    bool softMaskAllowed, const std::optional<PDFCrypt>& crypt,
                                    const std::function<std::int64_t()>& allocate)
{
    using SA = SignatureAppearance;
    const auto frame = SA::frame(rect, rotation);
    // Uses the frame's size, not the rectangle's: on a page turned by 90 or 270 the sides are
    // swapped.
    const auto raster = SA::raster(image, {frame.width, frame.height}, pixelsPerPoint);
    ObjectWriter writer(crypt, allocate);

    std::string colourSpace = "/DeviceRGB";
    // Without a profile no object is written and the image stays in plain /DeviceRGB.
    if (const auto& profile = Platform::sRGBProfile()) {
        const auto number = writer.allocate();
        writer.append(number, "/N 3 /Alternate /DeviceRGB /Filter /FlateDecode",
                      SA::flate(*profile));
        colourSpace = "[/ICCBased " + reference(number) + "]";
    }

    // Points into raster or hard, so both must stay alive and unchanged until the image is
    // written.
    const Bytes* colours = &raster.rgb;
    std::optional<SA::HardMask> hard;
    std::string maskEntry;
    if (raster.alpha && !softMaskAllowed) {
        // The result can be dereferenced: alpha is present here and the raster's sides are at
        // least 1, the cases in which hardMask gives a mask.
        hard = SA::hardMask(raster);
        const auto number = writer.allocate();
        writer.append(number,
                      imageEntries(raster) +
                          " /ImageMask true /BitsPerComponent 1 /Filter /FlateDecode",
                      SA::flate(hard->mask));
        // A 1-bit mask cannot show half-transparent pixels, so the image takes the colours already
        // blended over white.
        colours = &hard->rgb;
        maskEntry = " /Mask " + reference(number);
    } else if (raster.alpha) {
        const auto number = writer.allocate();
        // The soft mask keeps the full 8-bit alpha, and the image keeps its unblended colours.
        writer.append(number,
                      imageEntries(raster) +
                          " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                      SA::flate(*raster.alpha));
        maskEntry = " /SMask " + reference(number);
    }

    const auto imageNumber = writer.allocate();
    writer.append(imageNumber,
                  imageEntries(raster) + " /ColorSpace " + colourSpace +
                      " /BitsPerComponent 8 /Filter /FlateDecode" + maskEntry,
                  SA::flate(*colours));

    const auto formNumber = writer.allocate();
    std::string matrix;
    // The first value gets no space in front; a quarter turn of a field 200 wide gives "0 1 -1 0
    // 200 0".
    for (const double value : frame.matrix) {
        if (!matrix.empty()) matrix += ' ';
        matrix += SA::number(value);
    }
    // The resource name /Im0 must match the one formContent draws. The placement is worked out
    // from the raster's rounded size, whose aspect ratio may differ slightly from the picture's.
    writer.append(formNumber,
                  "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 " +
                      SA::number(frame.width) + " " + SA::number(frame.height) + "] /Matrix [" +
                      matrix + "] /Resources << /XObject << /Im0 " + reference(imageNumber) +
                      " >> >>",
                  SA::formContent(SA::imagePlacement({frame.width, frame.height}, raster.width,
                                                     raster.height)));
    return {std::move(writer.objects), formNumber};
}

} // namespace ZodivevErov::detail
