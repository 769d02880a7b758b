/*
 * Turns an icon request into a flat argument list for the renderer's command line and reads such a
 * list back. Arguments are known by position alone, so arguments() and fromArguments() must keep
 * the same order. Of the status only its kind and coat of arms travel. Reading is strict: one
 * argument that does not fit refuses the whole request.
 */
#include "Helper/Shared/HelperDocumentIconRequest.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Helper {
namespace {

using ZodivevErov::SwissCoatOfArms;
using ZodivevErov::SwissOfficialAuthority;

// The whole text as a decimal number from `lowest` to `highest`.
template <typename Number>
std::optional<Number> decimal(std::string_view text, Number lowest, Number highest)
{
    Number value{};
    // from_chars skips no spaces and stops at the first character that is not part of the number.
    // "12x" gives 12 with `end` at the x and is refused below, as are an empty text and a number
    // too large for the type.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// These names are what statusOf compares with, so a change here needs the same change there.
std::string_view kindName(const HelperPDFStatus& status)
{
    return std::visit(
        [](const auto& value) -> std::string_view {
            using Kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Kind, HelperPDFStatus::Pending>) return "pending";
            if constexpr (std::is_same_v<Kind, HelperPDFStatus::Standard>) return "standard";
            if constexpr (std::is_same_v<Kind, HelperPDFStatus::Advanced>) return "advanced";
            if constexpr (std::is_same_v<Kind, HelperPDFStatus::Qualified>) return "qualified";
            if constexpr (std::is_same_v<Kind, HelperPDFStatus::Tampered>) return "tampered";
            // A kind added to the variant without a line above would also end here and travel as
            // "unsigned".
            return "unsigned";
        },
        status.value);
}

// The status of that kind, carrying the coat of arms when one is given; absent for an unknown
// kind and for a coat on a kind without an authority.
std::optional<HelperPDFStatus> statusOf(std::string_view kind,
                                        const std::optional<SwissCoatOfArms>& coat)
{
    // Filled in place: g++ 12 takes a temporary status moved into the optional for one whose
    // strings may be read uninitialised.
    std::optional<HelperPDFStatus> status(std::in_place);
    if (kind == "advanced" || kind == "qualified") {
        HelperPDFStatus::Trusted trusted;
        // Without a coat the authority stays empty, which is a valid advanced or qualified status.
        if (coat) trusted.authority = SwissOfficialAuthority{.coatOfArms = *coat};
        if (kind == "advanced") {
            status->value = HelperPDFStatus::Advanced{trusted};
        } else {
            status->value = HelperPDFStatus::Qualified{trusted};
        }
    } else if (coat) {
        // Tested ahead of the remaining names, so "pending" with a coat is refused instead of
        // losing it.
        return std::nullopt;
    } else if (kind == "pending") {
        status->value = HelperPDFStatus::Pending{};
    } else if (kind == "standard") {
        status->value = HelperPDFStatus::Standard{};
    } else if (kind == "tampered") {
        status->value = HelperPDFStatus::Tampered{};
    } else if (kind != "unsigned") {
        // "unsigned" itself needs no assignment and keeps the status as it was made above.
        return std::nullopt;
    }
    return status;
}

} // namespace

std::vector<std::string> HelperDocumentIconRequest::arguments() const
{
    std::vector<std::string> list{path,
                                  std::to_string(metadata.size),
                                  std::to_string(metadata.mtimeSeconds),
                                  std::to_string(metadata.mtimeNanoseconds),
                                  std::to_string(pixelSize),
                                  std::string(kindName(status))};
    // The coat is a seventh argument only when there is an authority; otherwise the list ends
    // after six, and the count tells the reader which case it has.
    if (const auto* trusted = status.trusted(); trusted && trusted->authority)
        list.emplace_back(ZodivevErov::rawValue(trusted->authority->coatOfArms));
    return list;
}

std::optional<HelperDocumentIconRequest>
HelperDocumentIconRequest::fromArguments(std::span<const std::string_view> arguments)
{
    // The count comes first because indexing a span checks no bounds.
    if (arguments.size() != 6 && arguments.size() != 7) return std::nullopt;
    using Limits = std::numeric_limits<std::int64_t>;
    const auto size = decimal<std::int64_t>(arguments[1], 0, Limits::max());
    // Seconds may be negative, for a file time before 1970; the nanoseconds then still count from
    // 0 to 999999999.
    const auto seconds = decimal<std::int64_t>(arguments[2], Limits::min(), Limits::max());
    const auto nanoseconds = decimal<std::int64_t>(arguments[3], 0, 999'999'999);
    // This range is wider than what gets drawn: 63 is accepted here, but drawsIcon turns it down,
    // and the renderer then ends with no output.
    const auto pixelSize = decimal<int>(arguments[4], 1, maxPixelSize);
    std::optional<SwissCoatOfArms> coat;
    if (arguments.size() == 7) {
        coat = ZodivevErov::swissCoatOfArmsFromRawValue(arguments[6]);
        // Ignoring an unknown coat would make the request look like one without an authority and
        // draw a different badge.
        if (!coat) return std::nullopt;
    }
    const auto status = statusOf(arguments[5], coat);
    // The optionals are dereferenced only after this test, which covers every parsed value.
    if (arguments[0].empty() || !size || !seconds || !nanoseconds || !pixelSize || !status)
        return std::nullopt;
    return HelperDocumentIconRequest{.path = std::string(arguments[0]),
                                     .metadata = {*size, *seconds, *nanoseconds},
                                     .pixelSize = *pixelSize,
                                     .status = *status};
}

} // namespace Helper
