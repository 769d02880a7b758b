// The Desktop Entry reader on arbitrary text, as found in folders other programs write to: every
// key it keeps reads as a string or not at all, and an Exec value splits without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Platform/DesktopEntry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entry = Platform::DesktopEntry::parse(text);
    if (!entry) return 0;
    for (const auto& [key, value] : entry->values) {
        (void)entry->boolean(key);
        if (const auto string = entry->string(key))
            (void)Platform::DesktopEntry::execArguments(*string);
    }
    return 0;
}
