#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFStructure.hpp"

// What the writers of incremental updates over a PDFStructure share: the sealer and the
// envelope writer.
namespace ZodivevErov::detail {

// Why a document certified with permission 1 takes no update.
inline constexpr const char* certifiedWithoutChanges =
    "certified document: DocMDP permission 1 allows no changes, not signed";

// The largest object number that other readers take (ISO 32000-1's implementation limit): MuPDF
// drops an object numbered above it, and qpdf and poppler cannot open a file with one past
// 2^31 - 1.
inline constexpr std::int64_t largestObjectNumber = 8'388'607;

// Hands out the numbers of an update's new objects, counting up from just above the source's
// highest, never past largestObjectNumber. An update whose section is a cross-reference stream
// keeps one number free above the last one handed out, for the stream.
class ObjectNumbers {
public:
    ObjectNumbers(std::int64_t highestInUse, bool streamSection)
        : highest_(highestInUse), next_(highestInUse),
          ceiling_(streamSection ? largestObjectNumber - 1 : largestObjectNumber)
    {
    }

    // The next number. Throws SigningError::pdf "object number N leaves no object number for
    // new objects" (N the source's highest) instead of a number above the ceiling. Numbers are
    // never taken from below the source's highest: a number that only /Size claims may be one
    // that a page refers to without its object, and a new object there would fill that
    // reference.
    [[nodiscard]] std::int64_t take();
    // The last number handed out; the source's highest before the first.
    [[nodiscard]] std::int64_t last() const noexcept { return next_; }

private:
    std::int64_t highest_;
    std::int64_t next_;
    std::int64_t ceiling_;
};

// A rectangle as a /Rect array: "[minX minY maxX maxY]", each written with
// SignatureAppearance::number.
[[nodiscard]] std::string rectangleText(const Rect& rect);

// The dictionary text with the depth-1 key's value replaced by `value`, or with " key value" put
// before its closing ">>" when it has no such key. Throws SigningError::pdf "the value of KEY
// cannot be read" when the key's present value is not one well-formed value.
[[nodiscard]] PDFText withEntry(PDFTextView dictionary, std::string_view key,
                                std::string_view value);

// What an update repeats of its source, read by PDFStructure::parse or, without the repaired
// offsets it does not gather, by parseForIncrementalUpdate.
template <typename Source>
[[nodiscard]] PAdESSealer::UpdateSource updateSource(const Source& source)
{
    PAdESSealer::UpdateSource facts;
    facts.rootObjectNumber = source.rootObjectNumber;
    facts.previousStartxref = source.previousStartxref;
    facts.usesXRefStream = source.usesXRefStream;
    if constexpr (requires { source.repairedOffsets; })
        facts.repairedOffsets = source.repairedOffsets;
    facts.trailerKeys = PAdESSealer::trailerKeys(
        source.infoTrailerFragment, source.idTrailerFragment, source.encryptTrailerFragment);
    facts.headerShift = source.headerShift;
    return facts;
}

// What an update appends to its source: a line feed when the source does not end with one, the
// objects in list order and the new cross-reference section, with the offsets that
// PAdESSealer::assembleUpdate returns (positions in the file the two make together). Fails as
// assembleUpdate does; the source is only read.
struct UpdateTail {
    Bytes bytes;
    PAdESSealer::Offsets offsets;
};
[[nodiscard]] UpdateTail updateTail(ByteView source,
                                    const std::vector<std::pair<std::int64_t, Bytes>>& objects,
                                    std::int64_t L, const PAdESSealer::UpdateSource& facts);

// The source and its update in one new buffer, with room reserved for `spare` bytes more, so
// that a later update can be appended without moving the file.
[[nodiscard]] PAdESSealer::AssembledUpdate assembled(ByteView source, UpdateTail tail,
                                                     std::size_t spare);

// Whether some part of the rectangle (in page space) lies inside the page's crop box, where a
// viewer shows it. Touching an edge shows nothing.
[[nodiscard]] bool meetsCropBox(const Rect& pageRect, const PDFStructure::PageGeometry& geometry);

} // namespace ZodivevErov::detail
