#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/SwissOfficialAuthority.hpp"

// Internals of SwissAuthorityClassifier, open to tests. Texts are UTF-8.
namespace ZodivevErov::detail {

struct CantonName {
    std::string_view name; // lower case, NFC
    SwissCoatOfArms canton;
};

// The 164 names of cantons, their towns and their spellings, searched in this order.
[[nodiscard]] std::span<const CantonName> cantonNames() noexcept;

// The canton a text names: its two-letter code as the whole text (blanks around it allowed),
// else the first table name it contains (a name of four code points or fewer only as a whole
// word), else the first two-letter code among its words. "CH" is never a canton.
[[nodiscard]] std::optional<SwissCoatOfArms> matchCantonString(std::string_view text);

// Whether `word` is one of the words of `text` (cut at everything but letters, marks and
// decimal digits), compared exactly after NFC.
[[nodiscard]] bool containsWord(std::string_view text, std::string_view word);

// The canton of a notary's register entry in a signature's /Reason: a JSON object whose "f" is
// an array of objects, the first "fk" text among them that is a canton code (any case, not
// "CH"). Absent for no text, a text that does not begin with "{", and anything else.
[[nodiscard]] std::optional<SwissCoatOfArms>
extractUPRegCanton(const std::optional<std::string>& reason);

// Whether the names are those of the federal administration: a federal phrase in
// org, cn (both lower-cased by the caller) or an organisational unit, or a federal
// organisation identifier in orgID.
[[nodiscard]] bool isFederalAdministrationSubject(std::string_view org, std::string_view cn,
                                                  const std::vector<std::string>& ous,
                                                  std::string_view orgID);

} // namespace ZodivevErov::detail
