/*
 * Converts between whole UTC seconds and their RFC 3339 text, with ASN1::TimeFields as the step
 * between the two. Parsing moves one cursor, `at`, from left to right through small helpers that
 * advance it only on success, so the reads must stay in text order. Fields are range-checked
 * before conversion, and the zone offset is applied last.
 */
#include "ZodivevErov/DateText.hpp"

#include <cstdint>
#include <cstdio>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/ByteText.hpp"

namespace ZodivevErov {

namespace {

// Reads `width` ASCII digits at `at` and moves past them; absent when any is missing.
std::optional<std::int64_t> digits(std::string_view text, std::size_t& at, std::size_t width)
{
    // The subtraction cannot wrap: the cursor only ever moves past characters already found to
    // exist, so `at` never exceeds the size.
    if (text.size() - at < width) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += width;
    return value;
}

// Takes one character if it is among `choices`. A miss leaves the cursor alone, which lets the
// parser try optional or alternative parts such as "." or "Zz".
bool consume(std::string_view text, std::size_t& at, std::string_view choices)
{
    if (at >= text.size() || choices.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t daysInMonth(std::int64_t year, std::int64_t month)
{
    static constexpr std::int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must already be 1 to 12, as it indexes the table.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

std::string formatRFC3339(std::chrono::sys_seconds time)
{
    const ASN1::TimeFields f = ASN1::toTimeFields(time);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(f.year), static_cast<long long>(f.month),
                  static_cast<long long>(f.day), static_cast<long long>(f.hour),
                  static_cast<long long>(f.minute), static_cast<long long>(f.second));
    return text;
}

std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view text)
{
    std::size_t at = 0;
    ASN1::TimeFields f;
    const auto year = digits(text, at, 4);
    if (!year || !consume(text, at, "-")) return std::nullopt;
    const auto month = digits(text, at, 2);
    if (!month || !consume(text, at, "-")) return std::nullopt;
    const auto day = digits(text, at, 2);
    if (!day || !consume(text, at, "Tt")) return std::nullopt;
    const auto hour = digits(text, at, 2);
    if (!hour || !consume(text, at, ":")) return std::nullopt;
    const auto minute = digits(text, at, 2);
    if (!minute || !consume(text, at, ":")) return std::nullopt;
    const auto second = digits(text, at, 2);
    if (!second) return std::nullopt;
    // The month test comes before daysInMonth so that short-circuiting guards its table.
    // 2024-02-29 passes and 2023-02-29 fails; a leap second written as :60 is refused.
    if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59)
        return std::nullopt;

    if (consume(text, at, ".")) {
        std::size_t fraction = 0;
        // Digits are counted but not kept, so 12:00:00.999 yields 12:00:00.
        while (at < text.size() && ByteText::isDigit(static_cast<std::uint8_t>(text[at]))) {
            ++at;
            ++fraction;
        }
        if (fraction < 1 || fraction > 9) return std::nullopt;
    }

    std::int64_t offsetSeconds = 0;
    if (!consume(text, at, "Zz")) {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
        // The sign is read apart from the hour, so "-00:30" still gives -1800 seconds.
        const std::int64_t sign = text[at++] == '-' ? -1 : 1;
        const auto offsetHour = digits(text, at, 2);
        if (!offsetHour || !consume(text, at, ":")) return std::nullopt;
        const auto offsetMinute = digits(text, at, 2);
        if (!offsetMinute || *offsetHour > 23 || *offsetMinute > 59) return std::nullopt;
        offsetSeconds = sign * (*offsetHour * 3600 + *offsetMinute * 60);
    }
    if (at != text.size()) return std::nullopt;

    f.year = *year;
    f.month = *month;
    f.day = *day;
    f.hour = *hour;
    f.minute = *minute;
    f.second = *second;
    const auto local = ASN1::toSysSeconds(f);
    if (!local) return std::nullopt;
    // Local time is ahead of UTC by the offset, hence the subtraction: 12:00:00+02:00 becomes
    // 10:00:00Z.
    return *local - std::chrono::seconds(offsetSeconds);
}

} // namespace ZodivevErov
