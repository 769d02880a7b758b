#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The library's one module of Unicode text rules (over ICU). Text is UTF-8; ill-formed
// sequences read as U+FFFD. Case mapping is that of the root locale, never the process's or
// ICU's default locale (one function below, which says so, excepted), and every result is in NFC,
// so that comparing two results byte by byte (equality, substring search: well-formed UTF-8
// synchronises on every lead byte, so a byte match is a code point match) follows canonical
// equivalence. Internal; not part of the library's interface.
namespace ZodivevErov::UnicodeText {

// The text in NFC.
[[nodiscard]] std::string nfc(std::string_view text);

// The text without Unicode White_Space at either end, in NFC.
[[nodiscard]] std::string trimmed(std::string_view text);

// The text without Unicode White_Space at either end, its bytes otherwise as they stand (not
// normalised; an ill-formed byte counts as text). A view into the argument.
[[nodiscard]] std::string_view trimmedView(std::string_view text) noexcept;

// Full case mapping in the root locale, then NFC.
[[nodiscard]] std::string lowerCased(std::string_view text);
[[nodiscard]] std::string upperCased(std::string_view text);

// Case- and diacritic-insensitive folding: NFD, full default case folding (not the Turkic one),
// nonspacing marks (Mn) removed, then NFC.
[[nodiscard]] std::string foldedCaseAndDiacritics(std::string_view text);

// Full default case folding (not the Turkic one), then NFC: two texts that differ only in case
// fold to the same bytes, and a folded text contains another folded one where it contains it
// case-insensitively.
[[nodiscard]] std::string foldedCase(std::string_view text);

// True when the text has at least one letter or mark (L*, M*) and every one of them is an
// upper-case or title-case letter (Lu, Lt): a text written wholly in capitals.
[[nodiscard]] bool hasOnlyCapitalLetters(std::string_view text);

// Each run of characters between White_Space with its first character in upper case and the rest
// in lower case, in ICU's default locale (the user's, unlike every other mapping here); then NFC.
// White space stays as it is.
[[nodiscard]] std::string capitalizedWordsInDefaultLocale(std::string_view text);

// Where a text splits into words.
enum class WordCharacters {
    lettersMarksAndDigits,  // letters (L*), marks (M*) and decimal digits (Nd) make words
    lettersAndMarks,        // letters and marks make words; digits separate as well
    lettersMarksAndNumbers, // letters (L*), marks (M*) and numbers of every kind (N*) make words
};

// The NFC form of the text cut at every character that does not make words; empty pieces are
// dropped.
[[nodiscard]] std::vector<std::string> words(std::string_view text, WordCharacters kind);

// The UTF-16 code units of the text as it stands (no normalisation): a code point beyond the
// basic multilingual plane gives its surrogate pair.
[[nodiscard]] std::u16string utf16(std::string_view text);

// The code points of the text as it stands (no normalisation) without those of Unicode
// White_Space.
[[nodiscard]] std::u32string scalarsWithoutWhiteSpace(std::string_view text);

// The number of code points of well-formed UTF-8.
[[nodiscard]] std::size_t codePointCount(std::string_view utf8) noexcept;

} // namespace ZodivevErov::UnicodeText
