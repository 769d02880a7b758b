#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "Helper/HostApp/GTK/HelperStatusView.hpp"
#include "Helper/HostApp/HelperAppDelegate.hpp"

namespace Helper {

// The GTK application "com.norvel.norvel-sign.helper" with its one window, "Norvel Sign Helper",
// whose content is the status view at its natural size. The first activation is the launch; every
// later one brings the window back. Without a session bus GLib runs it non-unique, so a second
// start is a second instance.
class NorvelSignHelperApp : private HelperAppDelegate::Windows {
public:
    explicit NorvelSignHelperApp(HelperServices& services,
                                 GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS);
    ~NorvelSignHelperApp() override;
    NorvelSignHelperApp(const NorvelSignHelperApp&) = delete;
    NorvelSignHelperApp& operator=(const NorvelSignHelperApp&) = delete;

    // g_application_run: returns when the last window is gone.
    int run(int argc, char** argv);

    [[nodiscard]] GtkApplication* application() const { return application_; }
    [[nodiscard]] HelperAppDelegate& delegate() { return delegate_; }
    // Absent once the window is closed.
    [[nodiscard]] GtkWindow* mainWindow() const { return mainWindow_; }
    [[nodiscard]] HelperStatusView* statusView() const { return statusView_.get(); }

private:
    void presentMainWindow() override;
    void hideAllWindows() override;
    void createMainWindow();

    static gint handleLocalOptions(GApplication*, GVariantDict* options, gpointer app);
    static void activate(GApplication*, gpointer app);
    static gboolean closeRequest(GtkWindow*, gpointer app);
    static void windowDestroyed(GtkWidget*, gpointer app);

    HelperServices& services_;
    GtkApplication* application_;
    HelperAppDelegate delegate_;
    bool launched_ = false;
    GtkWindow* mainWindow_ = nullptr; // owned by GTK through the application
    std::unique_ptr<HelperStatusView> statusView_;
};

} // namespace Helper
