/*
 * Stores one boolean in a key file under the user's configuration folder. Reading loads the file
 * and looks the key up; writing loads it too, changes that key and saves the whole file again.
 * Nothing is cached between calls.
 */
#include "Helper/HostApp/HelperPreferences.hpp"

#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Desktop.hpp"

namespace Helper {

namespace {

constexpr const char* group = "Settings";
constexpr const char* enabledKey = "helperEnabled";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::optional<std::filesystem::path> settingsPath()
{
    const auto config = Platform::Desktop::configHome();
    if (!config) return std::nullopt;
    return *config / "com.norvel.norvel-sign.helper" / "settings.ini";
}

KeyFile loaded(const std::filesystem::path& path, bool& ok)
{
    KeyFile file(g_key_file_new());
    // Comments are loaded as well because the setter writes the whole file back and would
    // otherwise drop them.
    ok = g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    return file;
}

} // namespace

bool HelperPreferences::helperEnabled()
{
    const auto path = settingsPath();
    if (!path) return false;
    bool ok = false;
    const auto file = loaded(*path, ok);
    if (!ok) return false;
    GError* error = nullptr;
    const bool enabled = g_key_file_get_boolean(file.get(), group, enabledKey, &error);
    // FALSE alone cannot tell a stored false from a missing or malformed key; the error does, and
    // it must be freed here.
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return enabled;
}

void HelperPreferences::setHelperEnabled(bool enabled)
{
    const auto path = settingsPath();
    if (!path) return;
    bool ok = false;
    auto file = loaded(*path, ok);
    // A file that does not read is replaced rather than merged.
    if (!ok) file.reset(g_key_file_new());
    g_key_file_set_boolean(file.get(), group, enabledKey, enabled ? TRUE : FALSE);
    // On the first save the folder may not exist yet; one that is already there counts as success.
    if (g_mkdir_with_parents(path->parent_path().c_str(), 0700) != 0) return;
    g_key_file_save_to_file(file.get(), path->c_str(), nullptr);
}

} // namespace Helper
