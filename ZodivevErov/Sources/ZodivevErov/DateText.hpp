#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Dates as the remote services write them: RFC 3339 in UTC.
namespace ZodivevErov {

// "2025-03-01T12:00:00Z": whole seconds, always UTC.
[[nodiscard]] std::string formatRFC3339(std::chrono::sys_seconds time);

// Exactly "YYYY-MM-DD", "T" or "t", "HH:MM:SS", an optional fraction of 1 to 9 digits (dropped
// toward the past), then "Z", "z" or a "+HH:MM" / "-HH:MM" offset. Every field is checked against
// the calendar (leap years included) before it is converted; anything else, trailing bytes
// included, gives absent.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view text);

} // namespace ZodivevErov
