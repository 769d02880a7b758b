#pragma once

#include <array>
#include <string>
#include <string_view>

#include "Helper/Shared/HelperPDFScanner.hpp"

// A PDF's signature status as user extended attributes that desktop search can index: eight
// attributes of the helper's own and its keywords merged into the file's shared tag list.
// The helper owns the managed keywords and the signer names it wrote; every other tag is the
// user's or another program's and survives every write. An attribute write moves neither the
// access nor the modification time, so the status cache's key stays valid and the writes are no
// edits; putting the times back afterwards would undo a save made in between.
namespace Helper::HelperSpotlightMetadata {

// The helper's own attributes (the signer names are written first, before the tags). Values are
// UTF-8 text: "true" or "false", plain text, a JSON array of texts (signer names), an RFC 3339 UTC
// date, a decimal count.
inline constexpr std::array<std::string_view, 8> allNorvelAttrs = {
    "user.com_norvel_isSigned",   "user.com_norvel_isQualified",
    "user.com_norvel_isValid",    "user.com_norvel_signatureStatus",
    "user.com_norvel_signerName", "user.com_norvel_signatureStandard",
    "user.com_norvel_signedDate", "user.com_norvel_signatureCount",
};

// The shared tag list: tags joined by ",".
inline constexpr std::string_view keywordsAttr = "user.xdg.tags";

// The keywords the helper owns. Five are never written but are removed like the others.
inline constexpr std::array<std::string_view, 22> managedKeywords = {
    "Signed",
    "Qualified Signature",
    "Qualified Seal",
    "Advanced Signature",
    "Advanced Seal",
    "Standard Signature",
    "Standard Seal",
    "Simple Signature",
    "Simple Seal",
    "Ready to Sign",
    "Signature Warning",
    "Swiss ZertES",
    "Swiss Government PKI",
    "SG-PKI",
    "EU eIDAS",
    "ZertES",
    "eIDAS",
    "eSchKG",
    "Strafregisterauszug",
    "Amtsblattportal",
    "Kanton Zug",
    "Bundesverwaltung",
};

// Writes the keywords and the eight attributes for the inspection; for an unsigned status, clear.
// The signer names, and our entries in the tag list, take at most 1,024 bytes each (whole names;
// when some are cut, the signer names end with "+N more", which is no tag). A value the file has no
// room for is removed; when the tag list does not fit, the user's tags are kept without ours.
void apply(const HelperPDFScanner::DetailedInspection& inspection, const std::string& path);

// Removes the eight attributes and the helper's keywords. A file that carries neither is not
// touched at all.
void clear(const std::string& path);

} // namespace Helper::HelperSpotlightMetadata
