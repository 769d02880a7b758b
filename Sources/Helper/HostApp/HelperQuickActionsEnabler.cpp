/*
 * Runs the extension tool once for each extension identifier of the installed editions. The
 * look-ups and the runs share one detached thread, so the caller gets no result back.
 */
#include "Helper/HostApp/HelperQuickActionsEnabler.hpp"

#include <glib.h>

#include <thread>

#include "Helper/Shared/HelperMainAppRequirement.hpp"
#include "Platform/Process.hpp"

namespace Helper {

void HelperQuickActionsEnabler::enableForInstalledApps()
{
    enableForInstalledApps(ZE_EXTENSION_TOOL);
}

void HelperQuickActionsEnabler::enableForInstalledApps(const std::filesystem::path& tool)
{
    if (tool.empty()) {
        g_debug("No extension tool is configured; the main application's actions stay as they are");
        return;
    }
    // The path is captured by value because the thread can outlive the caller's argument.
    std::thread([tool] { runTool(tool, extensionIDsForInstalledApps()); }).detach();
}

std::vector<std::string> HelperQuickActionsEnabler::extensionIDsForInstalledApps()
{
    std::vector<std::string> ids;
    const auto append = [&](std::string_view bundleIdentifier, const auto& extensionIDs) {
        if (!HelperMainAppRequirement::applicationURL(bundleIdentifier)) return;
        ids.insert(ids.end(), extensionIDs.begin(), extensionIDs.end());
    };
    // Pairing is by position: the first bundle identifier has to belong to the standard edition
    // and the second to the enterprise one, or the wrong actions are switched on.
    append(HelperMainAppRequirement::bundleIdentifiers[0], standardExtensionIDs);
    append(HelperMainAppRequirement::bundleIdentifiers[1], enterpriseExtensionIDs);
    return ids;
}

void HelperQuickActionsEnabler::runTool(const std::filesystem::path& tool,
                                        const std::vector<std::string>& ids)
{
    for (const auto& id : ids)
        Platform::Process::runAndWait(tool, {"-e", "use", "-i", id});
}

} // namespace Helper
