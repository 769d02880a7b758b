#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Helper/Shared/HelperPDFScanner.hpp"

namespace Helper::HelperSpotlightMetadata::detail {

// The helper's keywords for the inspection, in order: those of the status, then each signer name
// not yet among them.
[[nodiscard]] std::vector<std::string>
keywords(const HelperPDFScanner::DetailedInspection& inspection,
         const std::vector<std::string>& signers);

// The signer names that fit, whole, and how many were cut.
struct FittedNames {
    std::vector<std::string> names;
    std::size_t cut = 0;

    // The signer-name value's entries: the names, then "+N more" when N were cut. The count is
    // never a tag: a tag browser would list it as one.
    [[nodiscard]] std::vector<std::string> recorded() const;
};

// The longest run of the names, whole, whose signer-name value and whose entries in the tag list
// (the status's keywords and the names) both stay within 1,024 bytes. No names and none cut when
// not even "+N more" alone fits.
[[nodiscard]] FittedNames fittedNames(const HelperPDFScanner::DetailedInspection& inspection,
                                      const std::vector<std::string>& names);

// "ZertES", "eIDAS" and "SG-PKI" for what the label names, compared without regard to case.
void appendStandardKeywords(const std::optional<std::string>& label,
                            std::vector<std::string>& keywords);

void appendAuthorityKeywords(const std::optional<ZodivevErov::SwissOfficialAuthority>& authority,
                             std::vector<std::string>& keywords);

// A tag as the list stores it: a comma, the list's separator, becomes a space.
[[nodiscard]] std::string tagForm(std::string_view text);

// The tags joined by ","; absent when a tag is not UTF-8.
[[nodiscard]] std::optional<std::string> encodeTags(const std::vector<std::string>& tags);

// The tags of a stored list, empty items dropped; absent when the value is not UTF-8.
[[nodiscard]] std::optional<std::vector<std::string>> decodeTags(std::string_view value);

// A JSON array of the names; absent when a name is not UTF-8.
[[nodiscard]] std::optional<std::string> encodeNames(const std::vector<std::string>& names);

// The names a stored signer-name value holds: a JSON array of texts, else the whole UTF-8 value
// as one name, else none.
[[nodiscard]] std::vector<std::string> previousSignerNames(const std::optional<std::string>& value);

} // namespace Helper::HelperSpotlightMetadata::detail
