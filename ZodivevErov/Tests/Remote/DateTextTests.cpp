/*
 * Checks the conversion between RFC 3339 text and UTC times in whole seconds. Formatting is
 * checked on fixed times, and parsing on a table in which nullopt marks text that must be refused.
 */
#include <gtest/gtest.h>

#include "Support/TestPKI.hpp"

#include "ZodivevErov/DateText.hpp"

using namespace ZodivevErov;
using namespace std::chrono;

TEST(DateText, FormatsWholeSecondsInUTC)
{
    EXPECT_EQ(formatRFC3339(TestSupport::utc(2025, 3, 1, 12, 0, 0)), "2025-03-01T12:00:00Z");
    EXPECT_EQ(formatRFC3339(TestSupport::utc(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59Z");
}

TEST(DateText, ParsesExactlyRFC3339)
{
    struct Row {
        const char* text;
        std::optional<sys_seconds> expected;
    };
    // UTC is the written time minus the offset, so 23:30 at -01:00 falls on the next day at 00:30.
    // A fraction of one to nine digits is dropped, not rounded: .999999999 still gives second 0.
    // 1900 has no 29 February, since a century year is a leap year only when 400 divides it, as it
    // does 2000. Second 60 is refused, and so are trailing characters and short fields.
    const std::vector<Row> rows{
        {"2025-03-01T12:00:00Z", TestSupport::utc(2025, 3, 1, 12, 0, 0)},
        {"2025-03-01t12:00:00z", TestSupport::utc(2025, 3, 1, 12, 0, 0)},
        {"2025-03-01T12:00:00.999999999Z", TestSupport::utc(2025, 3, 1, 12, 0, 0)},
        {"2025-03-01T12:00:00.5+01:00", TestSupport::utc(2025, 3, 1, 11, 0, 0)},
        {"2025-03-01T23:30:00-01:00", TestSupport::utc(2025, 3, 2, 0, 30, 0)},
        {"2025-03-01T00:30:00+01:00", TestSupport::utc(2025, 2, 28, 23, 30, 0)},
        {"2024-02-29T00:00:00Z", TestSupport::utc(2024, 2, 29, 0, 0, 0)},
        {"2000-02-29T00:00:00Z", TestSupport::utc(2000, 2, 29, 0, 0, 0)},
        {"2025-03-01", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2025-04-31T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-00-01T00:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T12:60:00Z", std::nullopt},
        {"2025-03-01T12:00:60Z", std::nullopt},
        {"2025-03-01T12:00:00+24:00", std::nullopt},
        {"2025-03-01T12:00:00+01:60", std::nullopt},
        {"2025-03-01T12:00:00.1234567890Z", std::nullopt},
        {"2025-03-01T12:00:00.Z", std::nullopt},
        {"2025-03-01T12:00:00", std::nullopt},
        {"2025-03-01T12:00:00Z ", std::nullopt},
        {"2025-03-01 12:00:00Z", std::nullopt},
        {"2025-3-01T12:00:00Z", std::nullopt},
        {"+025-03-01T12:00:00Z", std::nullopt},
        {"2025-03-01T12:00:00+0100", std::nullopt},
        {"", std::nullopt},
    };
    // The text is printed with a failure because the rows have no names.
    for (const auto& row : rows)
        EXPECT_EQ(parseRFC3339(row.text), row.expected) << row.text;
}
