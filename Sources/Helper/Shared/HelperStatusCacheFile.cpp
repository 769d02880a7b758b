// The status cache's file: one JSON object with the build that judged the statuses and one entry
// per file. Read with the same care as any file another program could have written.
#include "Helper/Shared/HelperStatusCache.hpp"

#include "Platform/Desktop.hpp"
#include "Platform/Files.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/CappedJSON.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <span>
#include <vector>

namespace Helper {
namespace {

using Json = nlohmann::json;
using Status = HelperPDFStatus;

// 16,777,216 bytes; load applies it both to reading the file and to parsing its text.
constexpr std::size_t maxFileBytes = 16u << 20;
// load refuses a file with another number as a whole, so raising it discards the saved statuses
// and icon states, and every file starts unknown.
constexpr int formatVersion = 1;

// Borrows the text's bytes without copying them, so the text must outlive the view.
ZodivevErov::ByteView bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool isUTF8(std::string_view text)
{
    return ZodivevErov::ASN1::isValidUTF8(bytesOf(text));
}

Json optionalText(const std::optional<std::string>& text)
{
    return text ? Json(*text) : Json(nullptr);
}

// Absent for a member that is missing or of another type.
std::optional<std::string> text(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The parser stores a whole number without a minus sign as unsigned, so 3 is accepted while -3,
// 3.0 and "3" are absent.
std::optional<std::uint64_t> number(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

// Accepts unsigned numbers too, because the parser stores 5 as unsigned and only -5 as signed.
// Times before 1970 are negative and need the signed form.
std::optional<std::int64_t> signedNumber(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

// A text member that may be null: absent inside when null, nothing at all when malformed.
std::optional<std::optional<std::string>> nullableText(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return std::nullopt;
    return std::optional<std::string>(found->get<std::string>());
}

// An absent authority is written as null rather than left out: authorityFrom reads null as "none",
// while trustedFrom takes a missing member for a malformed status.
Json authorityJSON(const std::optional<ZodivevErov::SwissOfficialAuthority>& authority)
{
    if (!authority) return nullptr;
    return {{"kind", ZodivevErov::rawValue(authority->kind)},
            {"coat", ZodivevErov::rawValue(authority->coatOfArms)},
            {"canton", optionalText(authority->cantonCode)}};
}

// The outer optional says whether the JSON was well formed, the inner one whether there is an
// authority. Null gives a filled outer and an empty inner optional; a text or an array gives an
// empty outer one.
std::optional<std::optional<ZodivevErov::SwissOfficialAuthority>> authorityFrom(const Json& json)
{
    if (json.is_null()) return std::optional<ZodivevErov::SwissOfficialAuthority>{};
    if (!json.is_object()) return std::nullopt;
    const auto kind = text(json, "kind");
    const auto coat = text(json, "coat");
    const auto canton = nullableText(json, "canton");
    if (!kind || !coat || !canton) return std::nullopt;
    // A raw value that this build cannot map back makes the authority malformed, which drops the
    // whole entry instead of keeping a status with a part missing.
    const auto kindValue = ZodivevErov::swissOfficialDocumentKindFromRawValue(*kind);
    const auto coatValue = ZodivevErov::swissCoatOfArmsFromRawValue(*coat);
    if (!kindValue || !coatValue) return std::nullopt;
    return std::optional(ZodivevErov::SwissOfficialAuthority{*kindValue, *coatValue, *canton});
}

// Writes for each case the members that statusFrom demands under the same "kind", so the two must
// change together. Pending with 1 of 3 signed and no next signer becomes kind "pending", signed 1,
// total 3, next null.
Json statusJSON(const HelperPDFStatus& status)
{
    return std::visit(
        [](const auto& value) -> Json {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, Status::Pending>) {
                return {{"kind", "pending"},
                        {"signed", value.signedCount},
                        {"total", value.total},
                        {"next", optionalText(value.nextSigner)}};
            } else if constexpr (std::is_same_v<Case, Status::Standard>) {
                return {{"kind", "standard"},
                        {"signer", optionalText(value.signer)},
                        {"others", value.otherCount}};
            } else if constexpr (std::is_same_v<Case, Status::Advanced> ||
                                 std::is_same_v<Case, Status::Qualified>) {
                return {{"kind", std::is_same_v<Case, Status::Advanced> ? "advanced" : "qualified"},
                        {"signer", optionalText(value.signer)},
                        {"others", value.otherCount},
                        {"label", optionalText(value.standardLabel)},
                        {"authority", authorityJSON(value.authority)}};
            } else if constexpr (std::is_same_v<Case, Status::Tampered>) {
                return {{"kind", "tampered"}, {"reason", value.reason}};
            } else {
                return {{"kind", "unsigned"}};
            }
        },
        status.value);
}

// Reads the members that Advanced and Qualified share. Signer, label and authority may be null but
// must be present; the dereferences in the return strip only the outer optional, so a null stays
// an absent value inside the status.
std::optional<Status::Trusted> trustedFrom(const Json& json)
{
    const auto signer = nullableText(json, "signer");
    const auto others = number(json, "others");
    const auto label = nullableText(json, "label");
    // The check comes first because indexing a const JSON object with a key it lacks is undefined.
    const auto authority =
        json.contains("authority") ? authorityFrom(json["authority"]) : std::nullopt;
    if (!signer || !others || !label || !authority) return std::nullopt;
    return Status::Trusted{*signer, *others, *label, *authority};
}

// Reverses statusJSON. The kind decides which members are required, and one that is missing or of
// the wrong type voids the status; extra members are ignored.
std::optional<HelperPDFStatus> statusFrom(const Json& json)
{
    if (!json.is_object()) return std::nullopt;
    const auto kind = text(json, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "pending") {
        const auto signedCount = number(json, "signed");
        const auto total = number(json, "total");
        const auto next = nullableText(json, "next");
        if (!signedCount || !total || !next) return std::nullopt;
        return Status{Status::Pending{*signedCount, *total, *next}};
    }
    if (*kind == "standard") {
        const auto signer = nullableText(json, "signer");
        const auto others = number(json, "others");
        if (!signer || !others) return std::nullopt;
        return Status{Status::Standard{*signer, *others}};
    }
    if (*kind == "advanced" || *kind == "qualified") {
        const auto trusted = trustedFrom(json);
        if (!trusted) return std::nullopt;
        if (*kind == "advanced") return Status{Status::Advanced{*trusted}};
        return Status{Status::Qualified{*trusted}};
    }
    if (*kind == "tampered") {
        const auto reason = text(json, "reason");
        if (!reason) return std::nullopt;
        return Status{Status::Tampered{*reason}};
    }
    if (*kind == "unsigned") return Status{};
    // A kind unknown to this build is not read as unsigned: the entry is dropped, so the file
    // counts as never seen.
    return std::nullopt;
}

std::string_view iconName(HelperStatusCache::Icon icon)
{
    switch (icon) {
    case HelperStatusCache::Icon::none: return "none";
    case HelperStatusCache::Icon::drawn: return "drawn";
    case HelperStatusCache::Icon::failed: return "failed";
    case HelperStatusCache::Icon::interrupted: return "none";
    }
    return "none";
}

// Compares against iconName, so reading and writing share one set of names. The interrupted state
// is not in the list because its saved name is that of none, which is what it comes back as.
std::optional<HelperStatusCache::Icon> iconFrom(std::string_view name)
{
    for (const auto icon : {HelperStatusCache::Icon::none, HelperStatusCache::Icon::drawn,
                            HelperStatusCache::Icon::failed}) {
        if (iconName(icon) == name) return icon;
    }
    return std::nullopt;
}

// JSON holds only UTF-8 text, and a file name may be any bytes: such a path is kept as the
// Base64 of its bytes, so that its file is not judged and drawn again at every start.
void addPath(Json& entry, const std::string& path)
{
    // Exactly one of the two members is written, and pathFrom looks for "path" first. A name
    // holding the byte 0xFF, which UTF-8 never contains, goes into "pathBytes".
    if (isUTF8(path)) {
        entry["path"] = path;
    } else {
        entry["pathBytes"] = ZodivevErov::encodeBase64(bytesOf(path));
    }
}

// Absent when neither form is there, or for a path with a NUL byte, which the system would read as
// a shorter path.
std::optional<std::string> pathFrom(const Json& json)
{
    auto path = text(json, "path");
    if (!path) {
        const auto encoded = text(json, "pathBytes");
        const auto bytes = encoded ? ZodivevErov::decodeBase64(*encoded) : std::nullopt;
        if (bytes) path.emplace(bytes->begin(), bytes->end());
    }
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

// Absent for an entry that is malformed; the others are still used.
std::optional<std::pair<std::string, HelperStatusCache::Entry>> entryFrom(const Json& json,
                                                                          bool sameJudge)
{
    if (!json.is_object()) return std::nullopt;
    const auto path = pathFrom(json);
    const auto size = signedNumber(json, "size");
    const auto seconds = signedNumber(json, "mtime");
    const auto nanoseconds = signedNumber(json, "mtimeNanoseconds");
    const auto inode = number(json, "inode");
    const auto ctimeSeconds = signedNumber(json, "ctime");
    const auto ctimeNanoseconds = signedNumber(json, "ctimeNanoseconds");
    const auto icon = text(json, "icon");
    const auto judged = json.find("judged");
    const auto status = json.contains("status") ? statusFrom(json["status"]) : std::nullopt;
    // The two change-time members are not demanded here: without them the entry is still used, but
    // its status counts as not judged now.
    if (!path || !size || !seconds || !nanoseconds || !inode || !icon || !status ||
        judged == json.end() || !judged->is_boolean())
        return std::nullopt;
    const auto iconValue = iconFrom(*icon);
    if (!iconValue) return std::nullopt;
    // Saved before change times were kept: the file may have been written since.
    const bool changeKnown = ctimeSeconds && ctimeNanoseconds;
    // The saved flag has to count as well as the judge. When build B loads build A's entry, the
    // flag becomes false; B then saves it under its own name, and without the stored false the
    // next start of B would take A's status for its own. The same holds for an entry without a
    // change time, which is saved again with zeros in its place.
    HelperStatusCache::Entry entry{
        {*size, *seconds, *nanoseconds, *inode, ctimeSeconds.value_or(0),
         ctimeNanoseconds.value_or(0)},
        {*status, *iconValue, sameJudge && changeKnown && judged->get<bool>()}};
    return std::pair(*path, std::move(entry));
}

} // namespace

// Only puts the path together; save makes the folder when it first writes.
std::optional<std::filesystem::path> HelperStatusCache::defaultFile()
{
    const auto cache = Platform::Desktop::cacheHome();
    if (!cache) return std::nullopt;
    return *cache / "norvel-sign-helper" / "status-cache.json";
}

bool HelperStatusCache::load(const std::filesystem::path& file, std::string_view judge)
{
    const auto bytes = Platform::readSmallFile(file.string(), maxFileBytes);
    if (!bytes) return false;
    const auto json = ZodivevErov::parseCappedJSON(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
        maxFileBytes);
    // A missing format gives an empty optional, which equals no number, so such a file is refused
    // like one of another format.
    if (!json || !json->is_object() || number(*json, "format") != std::uint64_t{formatVersion})
        return false;
    const auto fileJudge = text(*json, "judge");
    const auto entries = json->find("entries");
    if (!fileJudge || entries == json->end() || !entries->is_array()) return false;

    // Taken only after the file is read and parsed, so that lookups by other threads do not wait
    // for the disk.
    const std::lock_guard guard(lock_);
    for (const auto& item : *entries) {
        auto entry = entryFrom(item, *fileJudge == judge);
        if (!entry) continue;
        // Stamps follow the array's order, so later items count as more recently used. An item
        // replaces an entry already held for its path, and of two items with one path the last
        // wins. The change count is left alone, so loading by itself gives save nothing to write.
        entry->second.stamp = ++counter_;
        storage_.insert_or_assign(std::move(entry->first), std::move(entry->second));
        // Checked at each item, so the map never holds more than 4001 entries however many the
        // file lists.
        if (storage_.size() > maxEntries) trim();
    }
    return true;
}

// Copies the entries into JSON under lock_, then formats and writes them with only saveLock_ held,
// so lookups and stores go on during the write. The locks nest in this order alone, saveLock_
// before lock_; taking them the other way round elsewhere could deadlock.
bool HelperStatusCache::save(const std::filesystem::path& file, std::string_view judge)
{
    const std::lock_guard saving(saveLock_);
    Json entries = Json::array();
    std::uint64_t changes = 0;
    {
        const std::lock_guard guard(lock_);
        if (changes_ == savedChanges_) return true;
        // Taken under the same lock as the entries, so the number describes exactly this copy. If
        // it is 7 and a store during the write makes changes_ 8, 7 is recorded as saved, and the
        // next save sees the difference and writes again.
        changes = changes_;
        for (const auto& [path, entry] : storage_) {
            Json item{{"size", entry.metadata.size},
                      {"mtime", entry.metadata.mtimeSeconds},
                      {"mtimeNanoseconds", entry.metadata.mtimeNanoseconds},
                      {"inode", entry.metadata.inode},
                      {"ctime", entry.metadata.ctimeSeconds},
                      {"ctimeNanoseconds", entry.metadata.ctimeNanoseconds},
                      {"icon", iconName(entry.known.icon)},
                      {"judged", entry.known.judgedNow},
                      {"status", statusJSON(entry.known.status)}};
            addPath(item, path);
            entries.push_back(std::move(item));
        }
    }
    const Json document{{"format", formatVersion}, {"judge", judge}, {"entries", entries}};
    // A signer name that is not UTF-8 is kept with its bad bytes replaced: it only labels.
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    // An existing folder counts as success and keeps its mode; 0700 applies only to folders made
    // here.
    if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) return false;
    const bool written =
        g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                 G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr) != FALSE;
    // Returning before savedChanges_ moves is what makes the next save try again.
    if (!written) return false;
    const std::lock_guard guard(lock_);
    savedChanges_ = std::max(savedChanges_, changes);
    return true;
}

} // namespace Helper
