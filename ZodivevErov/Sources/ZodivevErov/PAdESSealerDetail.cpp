#include "ZodivevErov/PAdESSealerDetail.hpp"

#include <algorithm>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov::detail {

std::int64_t ObjectNumbers::take()
{
    // Compared before the step, so that a source numbered near the 64-bit end cannot overflow.
    if (next_ >= ceiling_) {
        throw SigningError::pdf("object number " + std::to_string(highest_) +
                                " leaves no object number for new objects");
    }
    return ++next_;
}

std::string rectangleText(const Rect& rect)
{
    // Appended piece by piece: g++ 12 takes a literal prepended to a temporary for an
    // overlapping copy where this is inlined (-Wrestrict).
    using SA = SignatureAppearance;
    std::string text = "[";
    text.append(SA::number(rect.minX())).append(" ").append(SA::number(rect.minY())).append(" ");
    text.append(SA::number(rect.maxX())).append(" ").append(SA::number(rect.maxY()));
    text += "]";
    return text;
}

PDFText withEntry(PDFTextView dictionary, std::string_view key, std::string_view value)
{
    std::string entry(key);
    entry.append(" ").append(value);
    const auto after = PDFReader::topLevelIndexAfterKey(key, dictionary);
    if (!after) {
        // One space between entries, whether or not the text already ends with one.
        const auto close = dictionary.rfind(">>");
        const bool spaced =
            close != PDFTextView::npos && close > 0 &&
            PDFByteUtilities::isWhitespace(static_cast<std::uint8_t>(dictionary[close - 1]));
        return PDFByteUtilities::insertBeforeClosing(dictionary, spaced ? entry : " " + entry);
    }
    PDFValueParser parser(ByteText::bytesOf(dictionary));
    parser.position = static_cast<std::size_t>(*after);
    if (!parser.parseValue(0))
        throw SigningError::pdf("the value of " + std::string(key) + " cannot be read");
    const auto keyAt = static_cast<std::size_t>(*after) - key.size();
    PDFText text(dictionary.substr(0, keyAt));
    text += entry;
    text += dictionary.substr(parser.position);
    return text;
}

bool meetsCropBox(const Rect& pageRect, const PDFStructure::PageGeometry& geometry)
{
    const Rect& crop = geometry.cropBox;
    return std::min(pageRect.maxX(), crop.maxX()) > std::max(pageRect.minX(), crop.minX()) &&
           std::min(pageRect.maxY(), crop.maxY()) > std::max(pageRect.minY(), crop.minY());
}

} // namespace ZodivevErov::detail
