// The trust-list line parser and the strict base64 decoder on arbitrary text.
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/TrustListAnchors.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static constexpr std::array<std::string_view, 3> providers = {"P0", "P1", "P2"};
    const std::array<std::string_view, 1> chunks = {text};
    for (const auto& [key, anchor] : ZodivevErov::TrustListAnchors::parse(chunks, providers)) {
        (void)ZodivevErov::TrustListAnchors::lookup(key, {});
        (void)anchor;
    }
    if (auto bytes = ZodivevErov::decodeBase64(text); bytes && bytes->size() * 4 > size * 3 + 3) {
        __builtin_trap(); // decoded more than the text can hold
    }
    return 0;
}
