#include "Helper/Shared/HelperSpotlightMetadata.hpp"

#include "Helper/Shared/HelperSpotlightMetadataDetail.hpp"
#include "Platform/Files.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/DateText.hpp"
#include "ZodivevErov/UnicodeText.hpp"

#include <algorithm>
#include <set>
#include <span>
#include <type_traits>

namespace Helper::HelperSpotlightMetadata {
namespace {

namespace UnicodeText = ZodivevErov::UnicodeText;
using Status = HelperPDFStatus;

// No extended attribute value on Linux is longer.
constexpr std::size_t maxAttributeBytes = 65536;

constexpr std::string_view signerNameAttr = allNorvelAttrs[4];

// The signer-name value, and our entries in the shared tag list, stay within this many bytes
// each: ext4 gives all of a file's attributes about 4 KiB, most of which is the user's.
constexpr std::size_t maxOwnBytes = 1024;

bool isUTF8(std::string_view text)
{
    return ZodivevErov::ASN1::isValidUTF8(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::string> readXattr(std::string_view name, const std::string& path)
{
    return Platform::readExtendedAttribute(path, std::string(name));
}

// Writes the value, or removes the attribute when there is none. A value the file has no room
// for is removed too: an older value of ours must never stay beside a new status. An attribute
// that already holds the value is not written: every write moves the file's change time, which
// wakes backup tools and indexers. True when the attribute now holds the value.
bool writeXattr(std::string_view name, const std::optional<std::string>& value,
                const std::string& path)
{
    if (value && readXattr(name, path) == value) return true;
    if (value && Platform::writeExtendedAttribute(path, std::string(name), *value)) return true;
    Platform::removeExtendedAttribute(path, std::string(name));
    return !value;
}

// Text equality is canonical equivalence: texts are compared in NFC.
bool containsText(const std::vector<std::string>& list, std::string_view text)
{
    const std::string key = UnicodeText::nfc(text);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& item) { return UnicodeText::nfc(item) == key; });
}

// The tags without the helper's own: the managed keywords and the signer names it wrote before.
std::vector<std::string> foreignTags(const std::vector<std::string>& tags, const std::string& path)
{
    std::set<std::string, std::less<>> owned;
    for (const std::string_view keyword : managedKeywords)
        owned.emplace(keyword);
    for (const std::string& name : detail::previousSignerNames(readXattr(signerNameAttr, path))) {
        owned.insert(UnicodeText::nfc(detail::tagForm(name)));
    }
    std::vector<std::string> kept;
    for (const std::string& tag : tags) {
        if (!owned.contains(UnicodeText::nfc(tag))) kept.push_back(tag);
    }
    return kept;
}

// The names to record: the inspection's, else the humanised name of the deciding signature.
std::vector<std::string> signerNames(const HelperPDFScanner::DetailedInspection& inspection)
{
    if (!inspection.signers.empty()) return inspection.signers;
    std::optional<std::string> signer;
    if (const auto* standard = std::get_if<Status::Standard>(&inspection.status.value)) {
        signer = standard->signer;
    } else if (const auto* advanced = std::get_if<Status::Advanced>(&inspection.status.value)) {
        signer = advanced->signer;
    } else if (const auto* qualified = std::get_if<Status::Qualified>(&inspection.status.value)) {
        signer = qualified->signer;
    }
    if (auto name = HelperPDFStatus::humanizeName(signer)) return {std::move(*name)};
    return {};
}

// The bytes our entries add to the tag list, each with its separator.
std::size_t addedTagBytes(const std::vector<std::string>& tags)
{
    std::size_t bytes = 0;
    for (const std::string& tag : tags)
        bytes += detail::tagForm(tag).size() + 1;
    return bytes;
}

struct StatusValues {
    bool isSigned;
    bool isQualified;
    bool isValid;
    std::string_view signatureStatus;
};

StatusValues statusValues(const HelperPDFStatus& status)
{
    return std::visit(
        [](const auto& value) -> StatusValues {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, Status::Pending>) {
                return {value.signedCount > 0, false, value.signedCount > 0, "Ready to Sign"};
            } else if constexpr (std::is_same_v<Case, Status::Standard>) {
                return {true, false, true, "Simple"};
            } else if constexpr (std::is_same_v<Case, Status::Advanced>) {
                return {true, false, true, "Advanced"};
            } else if constexpr (std::is_same_v<Case, Status::Qualified>) {
                return {true, true, true, "Qualified"};
            } else if constexpr (std::is_same_v<Case, Status::Tampered>) {
                return {true, false, false, "Warning"};
            } else {
                return {false, false, false, {}};
            }
        },
        status.value);
}

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

namespace detail {

std::string tagForm(std::string_view text)
{
    std::string tag(text);
    std::replace(tag.begin(), tag.end(), ',', ' ');
    return tag;
}

std::optional<std::string> encodeTags(const std::vector<std::string>& tags)
{
    std::string value;
    for (const std::string& tag : tags) {
        if (!isUTF8(tag)) return std::nullopt;
        if (!value.empty()) value += ',';
        value += tagForm(tag);
    }
    return value;
}

std::optional<std::vector<std::string>> decodeTags(std::string_view value)
{
    if (!isUTF8(value)) return std::nullopt;
    std::vector<std::string> tags;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string_view item = value.substr(start, comma - start);
        if (!item.empty()) tags.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return tags;
}

std::optional<std::string> encodeNames(const std::vector<std::string>& names)
{
    if (!std::all_of(names.begin(), names.end(), isUTF8)) return std::nullopt;
    return nlohmann::json(names).dump();
}

std::vector<std::string> previousSignerNames(const std::optional<std::string>& value)
{
    if (!value) return {};
    if (const auto json = ZodivevErov::parseCappedJSON(*value, maxAttributeBytes);
        json && json->is_array() && std::all_of(json->begin(), json->end(), [](const auto& item) {
            return item.is_string();
        })) {
        return json->get<std::vector<std::string>>();
    }
    if (isUTF8(*value)) return {*value};
    return {};
}

std::vector<std::string> FittedNames::recorded() const
{
    std::vector<std::string> entries = names;
    if (cut > 0) {
        // Appended piece by piece: GCC 12 at -O3 misreads a chain of + here (-Wrestrict).
        std::string more = "+";
        more += std::to_string(cut);
        more += " more";
        entries.push_back(std::move(more));
    }
    return entries;
}

FittedNames fittedNames(const HelperPDFScanner::DetailedInspection& inspection,
                        const std::vector<std::string>& names)
{
    // Few names ever need cutting, and each try is one short encoding: trying from the longest
    // run down is cheap and finds the longest run whose "+N more" also fits.
    for (std::size_t count = names.size() + 1; count-- > 0;) {
        FittedNames fitted{{names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count)},
                           names.size() - count};
        const auto encoded = encodeNames(fitted.recorded());
        if (encoded && encoded->size() <= maxOwnBytes &&
            addedTagBytes(keywords(inspection, fitted.names)) <= maxOwnBytes)
            return fitted;
    }
    return {};
}

void appendStandardKeywords(const std::optional<std::string>& label,
                            std::vector<std::string>& keywords)
{
    if (!label || label->empty()) return;
    const std::string folded = UnicodeText::foldedCase(*label);
    const auto contains = [&](std::string_view text) {
        return folded.find(UnicodeText::foldedCase(text)) != std::string::npos;
    };
    if (contains("ZertES")) keywords.emplace_back("ZertES");
    if (contains("eIDAS")) keywords.emplace_back("eIDAS");
    if (contains("Swiss Government PKI")) keywords.emplace_back("SG-PKI");
}

void appendAuthorityKeywords(const std::optional<ZodivevErov::SwissOfficialAuthority>& authority,
                             std::vector<std::string>& keywords)
{
    if (!authority) return;
    using Kind = ZodivevErov::SwissOfficialDocumentKind;
    switch (authority->kind) {
    case Kind::eschkg: keywords.emplace_back("eSchKG"); break;
    case Kind::officialGazette: keywords.emplace_back("Amtsblattportal"); break;
    case Kind::criminalRecord: keywords.emplace_back("Strafregisterauszug"); break;
    case Kind::cantonZug: keywords.emplace_back("Kanton Zug"); break;
    case Kind::federalAdministration:
    case Kind::publicDeed: keywords.emplace_back("Bundesverwaltung"); break;
    }
}

std::vector<std::string> keywords(const HelperPDFScanner::DetailedInspection& inspection,
                                  const std::vector<std::string>& signers)
{
    std::vector<std::string> list;
    const auto trusted = [&](const Status::Trusted& payload, const char* seal,
                             const char* signature) {
        list.emplace_back("Signed");
        list.emplace_back(inspection.isElectronicSeal ? seal : signature);
        appendStandardKeywords(payload.standardLabel, list);
        appendAuthorityKeywords(payload.authority, list);
    };
    const auto& status = inspection.status.value;
    if (std::holds_alternative<Status::Unsigned>(status)) return list;
    if (std::holds_alternative<Status::Pending>(status)) {
        list.emplace_back("Ready to Sign");
    } else if (std::holds_alternative<Status::Standard>(status)) {
        list.emplace_back("Signed");
        list.emplace_back(inspection.isElectronicSeal ? "Simple Seal" : "Simple Signature");
    } else if (const auto* advanced = std::get_if<Status::Advanced>(&status)) {
        trusted(*advanced, "Advanced Seal", "Advanced Signature");
    } else if (const auto* qualified = std::get_if<Status::Qualified>(&status)) {
        trusted(*qualified, "Qualified Seal", "Qualified Signature");
    } else {
        list.emplace_back("Signature Warning");
    }
    for (const std::string& name : signers) {
        if (!name.empty() && !containsText(list, name)) list.push_back(name);
    }
    return list;
}

} // namespace detail

void apply(const HelperPDFScanner::DetailedInspection& inspection, const std::string& path)
{
    if (inspection.status.isUnsigned()) {
        clear(path);
        return;
    }
    // A tag list that does not decode is another program's form; it is replaced. What counts as
    // ours is read before the new names replace the old ones.
    const auto existing = readXattr(keywordsAttr, path);
    const std::vector<std::string> kept =
        foreignTags(existing ? detail::decodeTags(*existing).value_or(std::vector<std::string>{})
                             : std::vector<std::string>{},
                    path);

    // The names go first: a name becomes a tag only once it is recorded as ours, so that the
    // next write or clear can tell it from the user's tags.
    const auto fitted = detail::fittedNames(inspection, signerNames(inspection));
    const auto recorded = fitted.recorded();
    const bool namesRecorded = writeXattr(
        signerNameAttr, recorded.empty() ? std::nullopt : detail::encodeNames(recorded), path);

    std::vector<std::string> merged = kept;
    for (const std::string& keyword :
         detail::keywords(inspection, namesRecorded ? fitted.names : std::vector<std::string>{})) {
        std::string tag = detail::tagForm(keyword);
        if (!containsText(merged, tag)) merged.push_back(std::move(tag));
    }
    // Without room for ours, the user's tags stay as they were, less ours.
    if (!writeXattr(keywordsAttr, detail::encodeTags(merged), path) && !kept.empty())
        Platform::writeExtendedAttribute(path, std::string(keywordsAttr),
                                         detail::encodeTags(kept).value_or(std::string{}));

    const StatusValues values = statusValues(inspection.status);
    writeXattr(allNorvelAttrs[0], boolText(values.isSigned), path);
    writeXattr(allNorvelAttrs[1], boolText(values.isQualified), path);
    writeXattr(allNorvelAttrs[2], boolText(values.isValid), path);
    writeXattr(allNorvelAttrs[3], std::string(values.signatureStatus), path);
    writeXattr(allNorvelAttrs[5], inspection.standardLabel, path);
    writeXattr(allNorvelAttrs[6],
               inspection.signedDate
                   ? std::optional(ZodivevErov::formatRFC3339(*inspection.signedDate))
                   : std::nullopt,
               path);
    writeXattr(allNorvelAttrs[7],
               inspection.signatureCount > 0
                   ? std::optional(std::to_string(inspection.signatureCount))
                   : std::nullopt,
               path);
}

void clear(const std::string& path)
{
    const bool hasOwn = std::any_of(allNorvelAttrs.begin(), allNorvelAttrs.end(), [&](auto name) {
        return Platform::hasExtendedAttribute(path, std::string(name));
    });
    // A tag list that does not decode is another program's; clear leaves it alone.
    const auto stored = readXattr(keywordsAttr, path);
    const auto existing = stored ? detail::decodeTags(*stored) : std::nullopt;
    if (!hasOwn && !existing) return;

    if (existing) {
        const std::vector<std::string> kept = foreignTags(*existing, path);
        if (kept.empty()) {
            writeXattr(keywordsAttr, std::nullopt, path);
        } else if (kept.size() != existing->size()) {
            writeXattr(keywordsAttr, detail::encodeTags(kept), path);
        }
    }
    for (const std::string_view name : allNorvelAttrs) {
        if (Platform::hasExtendedAttribute(path, std::string(name))) {
            Platform::removeExtendedAttribute(path, std::string(name));
        }
    }
}

} // namespace Helper::HelperSpotlightMetadata
