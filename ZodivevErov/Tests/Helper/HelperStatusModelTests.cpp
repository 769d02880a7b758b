/*
 * Drives the model behind the helper's on/off switch against recording services and compares the
 * log of calls with the expected order. Switching runs the login, settings and watcher steps;
 * refreshing asks for the installed application and starts or stops the watcher according to the
 * answer. Detections can be held open, which lets the tests act between question and answer, even
 * destroying the model. The remaining tests check the derived summary, colour and version text.
 */
#include "Helper/HostApp/HelperStatusModel.hpp"

#include "Helper/HelperRecordingServices.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Helper::HelperStatusModel;
using Color = HelperStatusModel::StatusColor;
using Path = std::filesystem::path;
using Strings = std::vector<std::string>;

const Path standardEdition = "/usr/share/applications/com.norvel.norvel-sign.desktop";
// Has the same file name as the standard edition in another folder, so only a comparison of whole
// paths notices the move.
const Path movedEdition = "/home/user/.local/share/applications/com.norvel.norvel-sign.desktop";

// The model's changes go into the same log as the services' calls, so that the order of the two
// is visible.
void recordChanges(HelperStatusModel& model, HelperRecordingServices& services)
{
    // The entry shows what isEnabled() returns at the moment of the callback, so it also proves
    // that the new state is in place before the change is announced. Both arguments are captured
    // by reference and must outlive any callback.
    model.setOnChange(
        [&] { services.calls.emplace_back(model.isEnabled() ? "change:on" : "change:off"); });
}

TEST(HelperStatusModel, SwitchRunsItsStepsInOrderEvenWhenStartAtLoginFails)
{
    // Both rounds expect the same calls and end states: a failed registration neither stops the
    // later steps nor turns the switch back off.
    for (const bool loginItemWorks : {true, false}) {
        SCOPED_TRACE(loginItemWorks ? "start at login works" : "start at login fails");
        HelperRecordingServices services;
        services.installed = standardEdition;
        services.loginItemWorks = loginItemWorks;
        HelperStatusModel model(services);
        recordChanges(model, services);
        ASSERT_FALSE(model.enabledBinding());

        model.setEnabledBinding(true);
        // The change is announced after the setting has been written and before the watcher
        // starts.
        EXPECT_EQ(services.calls, (Strings{"registerAtLogin", "setHelperEnabled(true)",
                                           "enableQuickActions", "change:on", "startWatcher"}));
        EXPECT_TRUE(services.enabled);
        EXPECT_TRUE(model.enabledBinding());
        EXPECT_TRUE(model.isFullyActive());

        services.calls.clear();
        model.setEnabledBinding(false);
        // Switching off is not the reverse of switching on: the watcher stops first, and the
        // change is announced last, when the setting is already off.
        EXPECT_EQ(services.calls, (Strings{"stopWatcher", "unregisterAtLogin",
                                           "setHelperEnabled(false)", "change:off"}));
        EXPECT_FALSE(services.enabled);
        EXPECT_FALSE(model.enabledBinding());
    }
}

TEST(HelperStatusModel, StateIsReadOnceAtCreation)
{
    HelperRecordingServices services;
    services.enabled = true;
    services.installed = standardEdition;
    HelperStatusModel model(services);
    // Changing the services behind the model's back must not show through, since the model answers
    // from what it read when it was made.
    services.enabled = false;
    services.installed.reset();
    EXPECT_TRUE(model.isEnabled());
    EXPECT_EQ(model.installedAppURL(), standardEdition);
    // Creating the model starts no detection and no watcher, even though it is enabled and the
    // application is installed.
    EXPECT_TRUE(services.calls.empty());
}

TEST(HelperStatusModel, RefreshFollowsTheInstallationAndLeavesTheSettingsAlone)
{
    struct Case {
        const char* name;
        bool enabled;
        std::optional<Path> before;
        std::optional<Path> after;
        Strings calls;
    };
    // A change is announced only when the path differs from the one known before. The watcher
    // starts when the application appears or moves while the helper is on. It is stopped when the
    // application disappears, even if the helper is off. An unchanged answer leaves nothing in the
    // log but the question.
    const Case cases[] = {
        {"appears while on",
         true,
         std::nullopt,
         standardEdition,
         {"detect", "change:on", "startWatcher"}},
        {"appears while off", false, std::nullopt, standardEdition, {"detect", "change:off"}},
        {"disappears while on",
         true,
         standardEdition,
         std::nullopt,
         {"detect", "change:on", "stopWatcher"}},
        {"disappears while off",
         false,
         standardEdition,
         std::nullopt,
         {"detect", "change:off", "stopWatcher"}},
        {"moved while on",
         true,
         standardEdition,
         movedEdition,
         {"detect", "change:on", "startWatcher"}},
        {"moved while off", false, standardEdition, movedEdition, {"detect", "change:off"}},
        {"unchanged while on", true, standardEdition, standardEdition, {"detect"}},
        {"still missing while on", true, std::nullopt, std::nullopt, {"detect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRecordingServices services;
        services.enabled = c.enabled;
        services.installed = c.before;
        HelperStatusModel model(services);
        recordChanges(model, services);

        // Set after the model was created, so that the model holds the old path and only the
        // refresh can bring in the new one.
        services.installed = c.after;
        model.refreshState();
        EXPECT_EQ(services.calls, c.calls);
        EXPECT_EQ(model.installedAppURL(), c.after);
        EXPECT_EQ(model.isEnabled(), c.enabled);
        EXPECT_EQ(services.enabled, c.enabled);
        EXPECT_FALSE(model.isRefreshing());
    }
}

TEST(HelperStatusModel, OneRefreshAtATime)
{
    HelperRecordingServices services;
    services.enabled = true;
    // Detections now stay open until answerDetections() is called, which makes the time between
    // question and answer testable.
    services.holdDetections = true;
    HelperStatusModel model(services);
    recordChanges(model, services);

    model.refreshState();
    model.refreshState(); // a tick while the first question is open
    EXPECT_TRUE(model.isRefreshing());
    EXPECT_EQ(services.openDetections(), 1U);
    EXPECT_FALSE(model.installedAppURL());

    // Set while the question is open: the answer carries the state at the time of answering, not
    // at the time of asking.
    services.installed = standardEdition;
    services.answerDetections();
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(model.installedAppURL(), standardEdition);

    // The answer has ended the first refresh, so this one asks again. The log therefore holds two
    // "detect" entries for three calls of refreshState().
    model.refreshState();
    EXPECT_EQ(services.openDetections(), 1U);
    EXPECT_EQ(services.calls, (Strings{"detect", "change:on", "startWatcher", "detect"}));
}

TEST(HelperStatusModel, AnswerAfterTheModelIsGoneIsDropped)
{
    HelperRecordingServices services;
    services.enabled = true;
    services.holdDetections = true;
    auto model = std::make_unique<HelperStatusModel>(services);
    model->refreshState();
    // The model goes while its question is still open, but the services live on and still hold the
    // callback. Answering must not reach into the destroyed model.
    model.reset();
    services.installed = standardEdition;
    services.answerDetections();
    // The helper was on and the application is now found, which would start the watcher in a
    // living model. The log shows that neither this nor a change happened.
    EXPECT_EQ(services.calls, Strings{"detect"});
}

TEST(HelperStatusModel, SummaryColourAndActivity)
{
    struct Case {
        std::optional<Path> installed;
        bool enabled;
        std::string_view summary;
        Color color;
        bool fullyActive;
    };
    // A missing application outweighs the switch: summary and colour are the same whether the
    // helper is on or off.
    const Case cases[] = {
        {std::nullopt, false, "Norvel Sign not installed", Color::orange, false},
        {std::nullopt, true, "Norvel Sign not installed", Color::orange, false},
        {standardEdition, false, "Off", Color::secondary, false},
        {standardEdition, true, "Active in Files", Color::green, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.summary) + (c.enabled ? ", on" : ", off"));
        HelperRecordingServices services;
        services.installed = c.installed;
        services.enabled = c.enabled;
        const HelperStatusModel model(services);
        EXPECT_EQ(model.statusSummary(), c.summary);
        EXPECT_EQ(model.statusColor(), c.color);
        EXPECT_EQ(model.isFullyActive(), c.fullyActive);
    }
}

TEST(HelperStatusModel, AppVersionDefaults)
{
    // Version and build fall back separately, to 1.0 and 1, so giving one does not affect the
    // default of the other.
    EXPECT_EQ(HelperStatusModel::appVersion("", ""), "1.0 (1)");
    EXPECT_EQ(HelperStatusModel::appVersion("2.4.1", ""), "2.4.1 (1)");
    EXPECT_EQ(HelperStatusModel::appVersion("", "317"), "1.0 (317)");
    EXPECT_EQ(HelperStatusModel::appVersion("2.4.1", "317"), "2.4.1 (317)");
}

} // namespace
