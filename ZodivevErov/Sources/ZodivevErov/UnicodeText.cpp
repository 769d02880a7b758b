/*
 * Puts ICU's normalisation, case mapping and character properties behind functions on standard
 * strings. Most of them convert UTF-8 to ICU's UTF-16 string, work there and return through
 * composed() and toUTF8(); composing comes last because mapping case or removing marks can leave
 * text that is not in NFC. trimmedView() and codePointCount() work on the original bytes instead.
 * Loops over the wide text step with moveIndex32(), so that a surrogate pair is handled as one
 * character.
 */
#include "ZodivevErov/UnicodeText.hpp"

#include "ZodivevErov/UTF8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ZodivevErov::UnicodeText {
namespace {

icu::UnicodeString fromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

using NormalizerInstance = const icu::Normalizer2* (*)(UErrorCode&);

// The text in the normal form of the instance; unchanged should ICU fail to load its data.
icu::UnicodeString normalized(const icu::UnicodeString& text, NormalizerInstance instance)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    // The instance may be null after a failure, so the status is tested before it is used.
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

icu::UnicodeString composed(const icu::UnicodeString& text)
{
    return normalized(text, &icu::Normalizer2::getNFCInstance);
}

bool makesWords(UChar32 c, WordCharacters kind)
{
    // The mask has one bit set, that of the character's category, so a single AND tests several
    // categories. A superscript two (No) makes words under lettersMarksAndNumbers but separates
    // them under lettersMarksAndDigits.
    const auto category = U_GET_GC_MASK(c);
    if ((category & (U_GC_L_MASK | U_GC_M_MASK)) != 0) return true;
    switch (kind) {
    case WordCharacters::lettersMarksAndDigits: return (category & U_GC_ND_MASK) != 0;
    case WordCharacters::lettersAndMarks: return false;
    case WordCharacters::lettersMarksAndNumbers: return (category & U_GC_N_MASK) != 0;
    }
    return false;
}

// The length of the white-space character at `index`, or 0 when none (or ill-formed) starts there.
std::size_t whiteSpaceLengthAt(std::u8string_view text, std::size_t index) noexcept
{
    const auto sequence = utf8SequenceAt(text, index);
    if (!sequence || !u_isUWhiteSpace(static_cast<UChar32>(sequence->scalar))) return 0;
    return sequence->length;
}

} // namespace

std::string nfc(std::string_view text)
{
    return toUTF8(composed(fromUTF8(text)));
}

// NFC maps white space only to white space (U+2000 and U+2001 to U+2002 and U+2003), so trimming
// before composing gives what trimming the composed text would.
std::string trimmed(std::string_view text)
{
    return nfc(trimmedView(text));
}

std::string_view trimmedView(std::string_view text) noexcept
{
    const std::u8string_view bytes(reinterpret_cast<const char8_t*>(text.data()), text.size());
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t length = whiteSpaceLengthAt(bytes, start);
        if (length == 0) break;
        start += length;
    }
    // Walk forward from the first character kept: a sequence read backwards could not tell an
    // ill-formed tail from a well-formed character.
    std::size_t end = start;
    // The end moves only past characters that are kept, so white space inside the text survives
    // and a trailing run is left out. For "  a b  " start is 2 and end becomes 3, then 5, which
    // gives "a b". Text of white space alone leaves end at start and gives an empty view.
    for (std::size_t i = start; i < bytes.size();) {
        const std::size_t length = whiteSpaceLengthAt(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        const auto sequence = utf8SequenceAt(bytes, i);
        // An ill-formed sequence is passed one byte at a time, so the loop cannot stall on it.
        i += sequence ? sequence->length : 1;
        end = i;
    }
    return text.substr(start, end - start);
}

std::u32string scalarsWithoutWhiteSpace(std::string_view text)
{
    const icu::UnicodeString wide = fromUTF8(text);
    std::u32string scalars;
    // The count of UTF-16 units is at least that of the code points, so this reservation is
    // enough.
    scalars.reserve(static_cast<std::size_t>(wide.length()));
    for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
        const UChar32 c = wide.char32At(i);
        if (!u_isUWhiteSpace(c)) scalars.push_back(static_cast<char32_t>(c));
    }
    return scalars;
}

std::string lowerCased(std::string_view text)
{
    icu::UnicodeString wide = fromUTF8(text);
    // The root locale keeps results the same on every machine: a Turkish one would map "I" to a
    // dotless i.
    wide.toLower(icu::Locale::getRoot());
    return toUTF8(composed(wide));
}

std::string upperCased(std::string_view text)
{
    icu::UnicodeString wide = fromUTF8(text);
    wide.toUpper(icu::Locale::getRoot());
    return toUTF8(composed(wide));
}

std::string foldedCaseAndDiacritics(std::string_view text)
{
    // Decomposing first separates the marks from their letters so that the loop below can drop
    // them: "É" becomes E and U+0301, folds to e and U+0301, and leaves "e".
    icu::UnicodeString wide = normalized(fromUTF8(text), &icu::Normalizer2::getNFDInstance);
    wide.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
        const UChar32 c = wide.char32At(i);
        // Spacing and enclosing marks (Mc, Me) are kept.
        if (U_GET_GC_MASK(c) != U_GC_MN_MASK) kept.append(c);
    }
    return toUTF8(composed(kept));
}

std::string foldedCase(std::string_view text)
{
    icu::UnicodeString wide = fromUTF8(text);
    // Full folding can change the length: "Straße" and "STRASSE" both become "strasse".
    wide.foldCase(U_FOLD_CASE_DEFAULT);
    return toUTF8(composed(wide));
}

bool hasOnlyCapitalLetters(std::string_view text)
{
    const icu::UnicodeString wide = fromUTF8(text);
    bool sawLetter = false;
    for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
        const auto category = U_GET_GC_MASK(wide.char32At(i));
        // Digits, spaces and punctuation have no say: "AB 12" gives true and "Ab" false, while
        // "12" gives false because no letter was seen.
        if ((category & (U_GC_L_MASK | U_GC_M_MASK)) == 0) continue;
        if ((category & (U_GC_LU_MASK | U_GC_LT_MASK)) == 0) return false;
        sawLetter = true;
    }
    return sawLetter;
}

std::string capitalizedWordsInDefaultLocale(std::string_view text)
{
    const icu::UnicodeString wide = fromUTF8(text);
    const icu::Locale& locale = icu::Locale::getDefault();
    icu::UnicodeString result;
    std::int32_t i = 0;
    while (i < wide.length()) {
        if (u_isUWhiteSpace(wide.char32At(i))) {
            result.append(wide.char32At(i));
            i = wide.moveIndex32(i, 1);
            continue;
        }
        std::int32_t end = i;
        while (end < wide.length() && !u_isUWhiteSpace(wide.char32At(end))) {
            end = wide.moveIndex32(end, 1);
        }
        // Stepping by a code point keeps a surrogate pair whole in the first piece.
        const std::int32_t second = wide.moveIndex32(i, 1);
        // The rest of the word is lower-cased as one piece, so context rules such as the Greek
        // final sigma see the whole of it.
        icu::UnicodeString first(wide, i, second - i);
        icu::UnicodeString rest(wide, second, end - second);
        // Upper-casing may lengthen the first character ("ß" gives "SS"), so the word is built in
        // a new string while the indices keep referring to the unchanged one. Only white space
        // starts a word, so "o'NEIL-smith" becomes "O'neil-smith".
        result.append(first.toUpper(locale)).append(rest.toLower(locale));
        i = end;
    }
    return toUTF8(composed(result));
}

std::vector<std::string> words(std::string_view text, WordCharacters kind)
{
    // Composing before the cut lets a letter and its combining mark be classified as one character
    // where a composed form exists.
    const icu::UnicodeString wide = composed(fromUTF8(text));
    std::vector<std::string> pieces;
    std::int32_t start = 0;
    for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
        if (makesWords(wide.char32At(i), kind)) continue;
        // The pending word is [start, i). With lettersAndMarks, "ab1,c" gives "ab" at the digit;
        // the comma then finds nothing pending and adds no piece.
        if (i > start) pieces.push_back(toUTF8(icu::UnicodeString(wide, start, i - start)));
        start = wide.moveIndex32(i, 1);
    }
    // A word that reaches the end of the text has no separator to close it, such as the "c" in
    // "ab1,c".
    if (wide.length() > start) {
        pieces.push_back(toUTF8(icu::UnicodeString(wide, start, wide.length() - start)));
    }
    return pieces;
}

std::u16string utf16(std::string_view text)
{
    const icu::UnicodeString wide = fromUTF8(text);
    // The buffer need not end in a NUL, so the length is passed along; the units are copied before
    // the local string goes away.
    return {wide.getBuffer(), static_cast<std::size_t>(wide.length())};
}

std::size_t codePointCount(std::string_view utf8) noexcept
{
    std::size_t count = 0;
    for (const char byte : utf8) {
        // Continuation bytes have the form 10xxxxxx, so counting all others counts one byte per
        // code point: "é€" has 2 + 3 bytes and gives 2.
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    }
    return count;
}

} // namespace ZodivevErov::UnicodeText
