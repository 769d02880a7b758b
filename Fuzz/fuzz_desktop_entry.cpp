// The Desktop Entry reader and the user-dirs.dirs reader on arbitrary text, as found in folders
// other programs and the user write to: every key the entry keeps reads as a string or not at
// all, an Exec value splits without fault, and every named folder is an absolute path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/DesktopEntry.hpp"
#include "Platform/DesktopUserDirs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [name, folder] : Platform::DesktopUserDirs::parse(text, "/home/user")) {
        if (name.empty() || !folder.is_absolute()) std::abort();
    }
    const auto entry = Platform::DesktopEntry::parse(text);
    if (!entry) return 0;
    for (const auto& [key, value] : entry->values) {
        (void)entry->boolean(key);
        if (const auto string = entry->string(key))
            (void)Platform::DesktopEntry::execArguments(*string);
    }
    return 0;
}
