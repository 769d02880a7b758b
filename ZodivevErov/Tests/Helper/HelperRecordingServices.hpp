#pragma once

#include "Helper/HostApp/HelperServices.hpp"

#include <string>
#include <utility>
#include <vector>

// Stands in for the helper's services and writes every action into `calls`, in order. The
// detection answers at once from `installed`, or, with `holdDetections`, when the test calls
// answerDetections(), so that a question can be left open.
class HelperRecordingServices : public Helper::HelperServices {
public:
    std::vector<std::string> calls;
    bool enabled = false;
    InstalledAppURL installed;
    bool loginItemWorks = true;
    bool holdDetections = false;

    [[nodiscard]] std::size_t openDetections() const { return pending_.size(); }

    void answerDetections()
    {
        auto pending = std::exchange(pending_, {});
        for (auto& done : pending)
            done(installed);
    }

    InstalledAppURL installedAppURL() override { return installed; }

    void detectInstalledApp(DetectionDone done) override
    {
        calls.emplace_back("detect");
        if (holdDetections)
            pending_.push_back(std::move(done));
        else
            done(installed);
    }

    bool helperEnabled() override { return enabled; }

    void setHelperEnabled(bool value) override
    {
        enabled = value;
        calls.emplace_back(value ? "setHelperEnabled(true)" : "setHelperEnabled(false)");
    }

    bool registerAtLogin() override
    {
        calls.emplace_back("registerAtLogin");
        return loginItemWorks;
    }

    bool unregisterAtLogin() override
    {
        calls.emplace_back("unregisterAtLogin");
        return loginItemWorks;
    }

    void enableQuickActions() override { calls.emplace_back("enableQuickActions"); }
    void startWatcher() override { calls.emplace_back("startWatcher"); }
    void stopWatcher() override { calls.emplace_back("stopWatcher"); }

private:
    std::vector<DetectionDone> pending_;
};
