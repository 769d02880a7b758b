/*
 * Edits PDF dictionaries and arrays as plain text: each edit locates a key or bracket, works out
 * where the value ends, and splices a new string together, leaving the input view untouched. Bytes
 * outside the edited span are copied as they stand, so the rest of an object survives exactly. The
 * small scanners in the unnamed namespace measure blanks, digits and references, while PDFReader
 * finds matching brackets. mergeAcroForm builds on the array and flag edits, and since each splice
 * shifts what follows it, positions have to be looked up again after every change.
 */
#include "ZodivevErov/PAdESSealer.hpp"

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFCharacterPrefix.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

namespace {

using ByteText::bytesOf;

// Returns text.size() when only blanks remain, so a caller must check the bound before it indexes
// the result.
std::size_t skipBlanks(PDFTextView text, std::size_t position)
{
    while (position < text.size() &&
           PDFByteUtilities::isBlank(static_cast<std::uint8_t>(text[position])))
        ++position;
    return position;
}

// Replaces the half-open span [begin, end), which must satisfy begin <= end <= text.size(). With
// begin == end nothing is removed and the replacement is purely inserted.
PDFText replacing(PDFTextView text, std::size_t begin, std::size_t end, PDFTextView replacement)
{
    PDFText out;
    out.reserve(text.size() - (end - begin) + replacement.size());
    out.append(text.substr(0, begin));
    out.append(replacement);
    out.append(text.substr(end));
    return out;
}

// Returns `position` itself when no digit stands there; callers compare the two to detect a
// missing number. Signs are not accepted.
std::size_t digitsEnd(PDFTextView text, std::size_t position)
{
    while (position < text.size() && text[position] >= '0' && text[position] <= '9')
        ++position;
    return position;
}

// End of an "N G R" reference whose number starts at `position`, or absent.
std::optional<std::size_t> referenceEnd(PDFTextView text, std::size_t numberStart)
{
    auto position = digitsEnd(text, numberStart);
    // Each equality test below rejects an empty part: a missing number, or no blank between two
    // parts. For "12 0 R" from 0 the positions run 2, 3, 4, 5 and the result is 6, whereas "3
    // /Fields" fails for want of a generation.
    if (position == numberStart) return std::nullopt;
    const auto generationStart = skipBlanks(text, position);
    if (generationStart == position) return std::nullopt;
    position = digitsEnd(text, generationStart);
    if (position == generationStart) return std::nullopt;
    const auto keyword = skipBlanks(text, position);
    if (keyword == position || keyword >= text.size() || text[keyword] != 'R') return std::nullopt;
    const auto end = keyword + 1;
    // An R that runs on into a longer name or word is not the reference keyword.
    if (end < text.size() &&
        PDFByteUtilities::isNameContinuation(static_cast<std::uint8_t>(text[end]))) {
        return std::nullopt;
    }
    return end;
}

} // namespace

PDFText PAdESSealer::replaceInlineValue(PDFTextView text, std::string_view key,
                                        PDFTextView newValue)
{
    const auto afterKey = PDFByteUtilities::indexAfterName(key, text);
    if (!afterKey) return PDFText(text);
    const auto open = text.find("<<", static_cast<std::size_t>(*afterKey));
    if (open == PDFTextView::npos) return PDFText(text);
    const auto end = PDFReader::dictionaryEnd(bytesOf(text), static_cast<std::int64_t>(open));
    if (!end) return PDFText(text);
    return replacing(text, open, static_cast<std::size_t>(*end), newValue);
}

PDFText PAdESSealer::appendToArray(PDFTextView arrayText, std::string_view ref)
{
    const auto close = arrayText.rfind(']');
    if (close == PDFTextView::npos) {
        throw SigningError::pdf("indirect array object is not an array: " +
                                quotedInMessage(arrayText.substr(0, 60)));
    }
    // The insertion carries its own "]" because the old one is replaced: "[1 0 R]" with "9 0 R"
    // becomes "[1 0 R 9 0 R]". Text after the bracket is kept.
    PDFText insertion = " ";
    insertion += ref;
    insertion += ']';
    return replacing(arrayText, close, close + 1, insertion);
}

PDFText PAdESSealer::appendRefToNamedArray(PDFTextView dictText, std::string_view key,
                                           std::string_view ref)
{
    const std::string name(key);
    const auto afterKey = PDFByteUtilities::indexAfterName(key, dictText);
    if (!afterKey) throw SigningError::pdf(name + " not found for array merge");
    const auto open = skipBlanks(dictText, static_cast<std::size_t>(*afterKey));
    if (open >= dictText.size()) throw SigningError::pdf(name + " array not found");
    // A reference such as "/Fields 7 0 R" ends here, because its array lives in another object
    // that this text cannot change.
    if (dictText[open] != '[') throw SigningError::pdf(name + " value is not an inline array");
    const auto end = PDFReader::arrayEnd(bytesOf(dictText), static_cast<std::int64_t>(open));
    if (!end) throw SigningError::pdf(name + " array unterminated");
    // arrayEnd gives the position just past the matching "]", so one less is the bracket itself
    // and the reference goes in front of it.
    const auto close = static_cast<std::size_t>(*end) - 1;
    PDFText insertion = " ";
    insertion += ref;
    return replacing(dictText, close, close, insertion);
}

PDFText PAdESSealer::replaceSigFlags(PDFTextView text, std::int64_t newValue)
{
    const auto afterKey = PDFByteUtilities::indexAfterName("/SigFlags", text);
    if (!afterKey) return PDFText(text);
    const auto start = skipBlanks(text, static_cast<std::size_t>(*afterKey));
    // An indirect value goes whole: rewriting its number would name another object.
    auto end = referenceEnd(text, start).value_or(digitsEnd(text, start));
    // Neither a reference nor a digit follows the key, so there is no span to replace.
    if (end == start) return PDFText(text);
    return replacing(text, start, end, std::to_string(newValue));
}

PDFText PAdESSealer::mergeAcroForm(PDFTextView acroForm, std::string_view widgetRef,
                                   bool mergeFields)
{
    PDFText merged(acroForm);
    if (mergeFields) {
        if (PDFByteUtilities::indexAfterName("/Fields", merged)) {
            merged = appendRefToNamedArray(merged, "/Fields", widgetRef);
        } else {
            merged = PDFByteUtilities::insertBeforeClosing(
                merged, " /Fields [" + std::string(widgetRef) + "]");
        }
    }
    // Looked up only after the /Fields merge, which may have moved /SigFlags.
    const auto afterKey = PDFByteUtilities::indexAfterName("/SigFlags", merged);
    if (afterKey) {
        const auto start = skipBlanks(merged, static_cast<std::size_t>(*afterKey));
        // The value behind a reference is unknown here; 3 sets every flag there is.
        if (referenceEnd(merged, start)) return replaceSigFlags(merged, 3);
    }
    const auto flags = PDFReader::intValue("/SigFlags", merged);
    if (!flags) return PDFByteUtilities::insertBeforeClosing(merged, " /SigFlags 3");
    // Other bits are preserved: 1 becomes 3 and 4 becomes 7, while 3 or 7 already has both low
    // bits and needs no rewrite.
    if ((*flags | 3) == *flags) return merged;
    return replaceSigFlags(merged, *flags | 3);
}

PDFText PAdESSealer::augmentedCatalog(PDFTextView catalog, std::int64_t acroFormObj)
{
    // Adding the entry regardless would leave the key twice in one dictionary.
    if (PDFByteUtilities::indexAfterName("/AcroForm", catalog)) {
        throw SigningError::pdf("catalog already has /AcroForm \u2014 not supported");
    }
    return PDFByteUtilities::insertBeforeClosing(catalog, " /AcroForm " +
                                                              std::to_string(acroFormObj) + " 0 R");
}

} // namespace ZodivevErov
