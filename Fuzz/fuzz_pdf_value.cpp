// The value parser over arbitrary bytes: it must stay in bounds and within its nesting limit, and
// every value it returns must equal, and be the same as, itself.
#include "ZodivevErov/PDFValue.hpp"

#include <cstdlib>

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PDFValueParser parser(Bytes(data, data + size));
    const auto value = parser.parseValue(0);
    if (!value) return 0;
    if (parser.position > size) std::abort();
    const auto rest = parser.remainder();
    if (rest.size() > size - parser.position) std::abort();
    // Numbers come from decimal text, so no NaN can make a value unequal to itself.
    if (!(*value == *value) || !PDFValue::same(*value, *value, false)) std::abort();
    return 0;
}
