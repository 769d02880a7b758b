/*
 * Adds the running program to the desktop's autostart folder or takes it out again. Registering
 * finds the program's own path, builds the entry text around it with the path quoted for the Exec
 * key, and writes the result under the user's configuration folder. Both directions compute the
 * same file path, so removal finds what registration wrote.
 */
#include "Helper/HostApp/HelperLoginItem.hpp"

#include <glib.h>

#include "Platform/Desktop.hpp"

namespace Helper {

namespace {

bool carriesInExecKey(const std::string& path)
{
    // Read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative, pass for
    // control characters and be refused.
    for (const unsigned char byte : path) {
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr) != 0;
}

// The Exec rules first (quoted argument, "%" doubled), then the key file's own escape of "\".
std::string execValue(const std::string& path)
{
    std::string quoted = "\"";
    for (const char character : path) {
        if (character == '"' || character == '`' || character == '$' || character == '\\')
            quoted.push_back('\\');
        if (character == '%') quoted.push_back('%');
        quoted.push_back(character);
    }
    quoted += "\" --autostart";
    std::string escaped;
    // This pass also doubles the backslashes added above: /opt/a$b becomes /opt/a\$b, then
    // /opt/a\\$b. A backslash in the path itself ends up as four.
    for (const char character : quoted) {
        if (character == '\\') escaped.push_back('\\');
        escaped.push_back(character);
    }
    return escaped;
}

} // namespace

std::optional<std::filesystem::path> HelperLoginItem::autostartFilePath()
{
    const auto config = Platform::Desktop::configHome();
    if (!config) return std::nullopt;
    return *config / "autostart" / "com.norvel.norvel-sign.helper.desktop";
}

std::optional<std::string> HelperLoginItem::autostartEntry(const std::filesystem::path& executable)
{
    if (!carriesInExecKey(executable.string())) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Norvel Sign Helper\n"
           "NoDisplay=true\n"
           "Exec=" +
           execValue(executable.string()) + "\n";
}

bool HelperLoginItem::registerAtLogin()
{
    const auto path = autostartFilePath();
    std::error_code error;
    // The kernel's link names the running binary whatever the working directory or the command
    // line was.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!path || error || !executable.is_absolute()) return false;
    const auto entry = autostartEntry(executable);
    if (!entry) return false;
    if (g_mkdir_with_parents(path->parent_path().c_str(), 0700) != 0) return false;
    // Written to a temporary file and renamed, so a session that starts meanwhile never reads
    // half an entry.
    return g_file_set_contents_full(path->c_str(), entry->data(),
                                    static_cast<gssize>(entry->size()),
                                    G_FILE_SET_CONTENTS_CONSISTENT, 0644, nullptr) != FALSE;
}

bool HelperLoginItem::unregisterAtLogin()
{
    const auto path = autostartFilePath();
    if (!path) return false;
    std::error_code error;
    // Removing a file that is not there sets no error, so an entry already gone counts as success.
    std::filesystem::remove(*path, error);
    return !error;
}

} // namespace Helper
