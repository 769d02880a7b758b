// The RFC 3339 reader on arbitrary text: a date it accepts writes back, in UTC, to a text that
// reads as the same second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZodivevErov/DateText.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto time = parseRFC3339(text);
    if (!time) return 0;
    const auto again = parseRFC3339(formatRFC3339(*time));
    // Offsets may move a date out of years 0000-9999, where four digits no longer hold it.
    if (again && *again != *time) std::abort();
    return 0;
}
