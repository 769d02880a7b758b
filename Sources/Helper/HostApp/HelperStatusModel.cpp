/*
 * Holds what the status window shows and carries out its switch through the services passed in.
 * The constructor reads the starting state; afterwards the switch and the answers to refreshes
 * change it, each telling the listener. The folder watcher is started and stopped along with these
 * changes.
 */
#include "Helper/HostApp/HelperStatusModel.hpp"

namespace Helper {

HelperStatusModel::HelperStatusModel(HelperServices& services)
    : services_(services), installedAppURL_(services.installedAppURL()),
      isEnabled_(services.helperEnabled())
{
}

HelperStatusModel::StatusColor HelperStatusModel::statusColor() const
{
    // A missing application outranks the switch: the colour is orange even while the integration
    // is on.
    if (!installedAppURL_) return StatusColor::orange;
    return isEnabled_ ? StatusColor::green : StatusColor::secondary;
}

std::string_view HelperStatusModel::statusSummary() const
{
    if (!installedAppURL_) return "Norvel Sign not installed";
    return isEnabled_ ? "Active in Files" : "Off";
}

void HelperStatusModel::setEnabledBinding(bool on)
{
    if (on)
        enableHelper();
    else
        disableHelper();
}

void HelperStatusModel::enableHelper()
{
    // A registration that fails leaves the integration on all the same: the user switched it on.
    services_.registerAtLogin();
    services_.setHelperEnabled(true);
    services_.enableQuickActions();
    // Set before the listener is told, so that a view reading the model from the callback sees the
    // new value.
    isEnabled_ = true;
    changed();
    services_.startWatcher();
}

void HelperStatusModel::disableHelper()
{
    services_.stopWatcher();
    services_.unregisterAtLogin();
    services_.setHelperEnabled(false);
    isEnabled_ = false;
    changed();
}

void HelperStatusModel::refreshState()
{
    if (refreshing_) return;
    // Raised before the question is asked: an implementation that answered within the call would
    // otherwise leave the flag set and block later refreshes.
    refreshing_ = true;
    services_.detectInstalledApp(
        [this, alive = std::weak_ptr<bool>(alive_)](std::optional<std::filesystem::path> current) {
            // Has to come first, since every line after it touches members of the model.
            if (alive.expired()) return;
            refreshing_ = false;
            applyInstalledAppURL(std::move(current));
        });
}

void HelperStatusModel::applyInstalledAppURL(std::optional<std::filesystem::path> current)
{
    // An unchanged answer neither redraws the view nor touches the watcher.
    if (current == installedAppURL_) return;
    installedAppURL_ = std::move(current);
    changed();
    // A move to another folder starts the watcher again, which does nothing while it runs.
    if (installedAppURL_ && isEnabled_) services_.startWatcher();
    if (!installedAppURL_) services_.stopWatcher();
}

void HelperStatusModel::changed() const
{
    if (onChange_) onChange_();
}

std::string HelperStatusModel::appVersion()
{
    return appVersion(ZE_APP_VERSION, ZE_APP_BUILD_NUMBER);
}

std::string HelperStatusModel::appVersion(std::string_view shortVersion,
                                          std::string_view buildNumber)
{
    // Each part falls back on its own: "2.3" with an empty build number gives "2.3 (1)".
    return std::string(shortVersion.empty() ? "1.0" : shortVersion) + " (" +
           std::string(buildNumber.empty() ? "1" : buildNumber) + ")";
}

} // namespace Helper
