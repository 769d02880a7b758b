#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "Helper/HostApp/HelperStatusModel.hpp"

namespace Helper {

// The status window's content, rendered from HelperStatusModel: a header with the state, then
// either the integration switch with the main application's row, or the invitation to install
// the main application. It lives as long as its window and re-checks the installation every
// 2 seconds and whenever the window becomes active.
class HelperStatusView {
public:
    // The widgets of one rendering of the form.
    struct Form {
        GtkWidget* root;
        GtkWidget* helperIcon;
        GtkWidget* statusDot;
        GtkWidget* statusSummary;
        GtkWidget* version;
        GtkWidget* installedSection; // the switch and the main application's row
        GtkWidget* integrationSwitch;
        GtkWidget* footer;
        GtkWidget* appIcon;
        GtkWidget* appName;
        GtkWidget* installSection;
        std::optional<std::filesystem::path> renderedAppURL;
    };

    // Becomes the window's content; the window must outlive the view.
    HelperStatusView(GtkWindow* window, HelperServices& services);
    ~HelperStatusView();
    HelperStatusView(const HelperStatusView&) = delete;
    HelperStatusView& operator=(const HelperStatusView&) = delete;

    [[nodiscard]] HelperStatusModel& model() { return model_; }
    // The form on screen (after a crossfade, the one faded in).
    [[nodiscard]] const Form& visibleForm() const { return forms_[visible_]; }

    // What the poll timer does at each tick.
    void onPollTimer();

private:
    void buildForm(Form& form, GdkPaintable* icon);
    GtkWidget* buildHeader(Form& form, GdkPaintable* icon);
    GtkWidget* buildInstalledSection(Form& form);
    GtkWidget* buildInvitation();
    void render(Form& form);
    void modelChanged();
    void openMainApplication();

    static gboolean pollTimerTick(gpointer view);
    static void activeChanged(GtkWindow* window, GParamSpec*, gpointer view);
    static gboolean switchStateSet(GtkSwitch*, gboolean state, gpointer view);
    static void openClicked(GtkButton*, gpointer view);
    static void getClicked(GtkButton*, gpointer view);

    GtkWindow* window_;
    HelperStatusModel model_;
    GtkWidget* stack_;
    // Two renderings of the form, so that a change of state crossfades from one to the other.
    Form forms_[2]{};
    int visible_ = 0;
    bool renderedFullyActive_;
    bool renderedInstalled_;
    guint pollTimer_ = 0;
    gulong activeHandler_ = 0;
};

} // namespace Helper
