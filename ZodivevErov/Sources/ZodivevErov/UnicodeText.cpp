#include "ZodivevErov/UnicodeText.hpp"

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

icu::UnicodeString composed(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_SUCCESS(status) ? result : text;
}

bool makesWords(UChar32 c, WordCharacters kind)
{
    const auto category = U_GET_GC_MASK(c);
    if ((category & (U_GC_L_MASK | U_GC_M_MASK)) != 0) return true;
    return kind == WordCharacters::lettersMarksAndDigits && (category & U_GC_ND_MASK) != 0;
}

} // namespace

std::string nfc(std::string_view text)
{
    return toUTF8(composed(fromUTF8(text)));
}

std::string trimmed(std::string_view text)
{
    const icu::UnicodeString wide = composed(fromUTF8(text));
    std::int32_t start = 0;
    std::int32_t end = wide.length();
    while (start < end && u_isUWhiteSpace(wide.char32At(start))) {
        start = wide.moveIndex32(start, 1);
    }
    while (end > start && u_isUWhiteSpace(wide.char32At(wide.moveIndex32(end, -1)))) {
        end = wide.moveIndex32(end, -1);
    }
    return toUTF8(icu::UnicodeString(wide, start, end - start));
}

std::string lowerCased(std::string_view text)
{
    icu::UnicodeString wide = fromUTF8(text);
    wide.toLower(icu::Locale::getRoot());
    return toUTF8(composed(wide));
}

std::string upperCased(std::string_view text)
{
    icu::UnicodeString wide = fromUTF8(text);
    wide.toUpper(icu::Locale::getRoot());
    return toUTF8(composed(wide));
}

std::vector<std::string> words(std::string_view text, WordCharacters kind)
{
    const icu::UnicodeString wide = composed(fromUTF8(text));
    std::vector<std::string> pieces;
    std::int32_t start = 0;
    for (std::int32_t i = 0; i < wide.length(); i = wide.moveIndex32(i, 1)) {
        if (makesWords(wide.char32At(i), kind)) continue;
        if (i > start) pieces.push_back(toUTF8(icu::UnicodeString(wide, start, i - start)));
        start = wide.moveIndex32(i, 1);
    }
    if (wide.length() > start) {
        pieces.push_back(toUTF8(icu::UnicodeString(wide, start, wide.length() - start)));
    }
    return pieces;
}

std::u16string utf16(std::string_view text)
{
    const icu::UnicodeString wide = fromUTF8(text);
    return {wide.getBuffer(), static_cast<std::size_t>(wide.length())};
}

std::size_t codePointCount(std::string_view utf8) noexcept
{
    std::size_t count = 0;
    for (const char byte : utf8) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    }
    return count;
}

} // namespace ZodivevErov::UnicodeText
