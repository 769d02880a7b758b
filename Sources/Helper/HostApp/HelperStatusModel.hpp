#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Helper/HostApp/HelperServices.hpp"

namespace Helper {

// The status window's state and actions, apart from any widget: whether the main application
// is installed and where, whether the integration is on, and what switching it and re-checking
// the installation do. Main thread only.
class HelperStatusModel {
public:
    enum class StatusColor { orange, green, secondary };

    // Reads the main application's location and the preference once: later changes of the
    // preference by anything else are not noticed while the model lives.
    explicit HelperStatusModel(HelperServices& services);
    HelperStatusModel(const HelperStatusModel&) = delete;
    HelperStatusModel& operator=(const HelperStatusModel&) = delete;

    // Called after every change of `installedAppURL` or `isEnabled`.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    [[nodiscard]] const std::optional<std::filesystem::path>& installedAppURL() const
    {
        return installedAppURL_;
    }
    [[nodiscard]] bool isEnabled() const { return isEnabled_; }
    [[nodiscard]] bool isFullyActive() const { return installedAppURL_ && isEnabled_; }
    [[nodiscard]] StatusColor statusColor() const;
    // The English text, which is the message id the view translates.
    [[nodiscard]] std::string_view statusSummary() const;

    // The switch: it reads `isEnabled` and turning it calls enableHelper() or disableHelper().
    [[nodiscard]] bool enabledBinding() const { return isEnabled_; }
    void setEnabledBinding(bool on);

    void enableHelper();
    void disableHelper();
    // Asks the detection off the main thread and applies the answer when it comes; a call while
    // an earlier question is open is skipped. Neither the preference, nor start at login, nor
    // the main application's actions are touched.
    void refreshState();
    [[nodiscard]] bool isRefreshing() const { return refreshing_; }

    // "1.0 (1)": the build's version and build number, "1.0" and "1" for empty ones.
    [[nodiscard]] static std::string appVersion();
    [[nodiscard]] static std::string appVersion(std::string_view shortVersion,
                                                std::string_view buildNumber);

private:
    void applyInstalledAppURL(std::optional<std::filesystem::path> current);
    void changed() const;

    HelperServices& services_;
    std::optional<std::filesystem::path> installedAppURL_;
    bool isEnabled_;
    bool refreshing_ = false;
    std::function<void()> onChange_;
    // An answer that arrives after the model is gone finds this expired and is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace Helper
