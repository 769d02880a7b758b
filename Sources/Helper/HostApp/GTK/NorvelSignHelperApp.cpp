#include "Helper/HostApp/GTK/NorvelSignHelperApp.hpp"

#include <glib/gi18n-lib.h>

namespace Helper {

NorvelSignHelperApp::NorvelSignHelperApp(HelperServices& services, GApplicationFlags flags)
    : services_(services),
      application_(gtk_application_new("com.norvel.norvel-sign.helper", flags)),
      delegate_(services, *this)
{
    g_application_add_main_option(G_APPLICATION(application_), "autostart", 0, G_OPTION_FLAG_NONE,
                                  G_OPTION_ARG_NONE, _("Started at login"), nullptr);
    g_signal_connect(application_, "handle-local-options", G_CALLBACK(handleLocalOptions), this);
    g_signal_connect(application_, "activate", G_CALLBACK(activate), this);
}

NorvelSignHelperApp::~NorvelSignHelperApp()
{
    if (mainWindow_) gtk_window_destroy(mainWindow_);
    g_object_unref(application_);
}

int NorvelSignHelperApp::run(int argc, char** argv)
{
    return g_application_run(G_APPLICATION(application_), argc, argv);
}

gint NorvelSignHelperApp::handleLocalOptions(GApplication*, GVariantDict* options, gpointer app)
{
    static_cast<NorvelSignHelperApp*>(app)->delegate_.setLaunchedAtLogin(
        g_variant_dict_contains(options, "autostart"));
    return -1; // go on with the launch; 0 would end the program here
}

void NorvelSignHelperApp::activate(GApplication*, gpointer data)
{
    auto* app = static_cast<NorvelSignHelperApp*>(data);
    if (app->launched_) {
        app->delegate_.applicationShouldHandleReopen();
        return;
    }
    app->launched_ = true;
    app->createMainWindow();
    app->delegate_.applicationDidFinishLaunching();
}

void NorvelSignHelperApp::createMainWindow()
{
    // The installed icon's name, for desktops that take a window's icon from the window.
    gtk_window_set_default_icon_name("com.norvel.norvel-sign.helper");
    mainWindow_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_application(mainWindow_, application_);
    gtk_window_set_title(mainWindow_, _("Norvel Sign Helper"));
    // Not resizable: the window keeps the natural size of its content as that changes.
    gtk_window_set_resizable(mainWindow_, FALSE);
    statusView_ = std::make_unique<HelperStatusView>(mainWindow_, services_);
    g_signal_connect(mainWindow_, "close-request", G_CALLBACK(closeRequest), this);
    g_signal_connect(mainWindow_, "destroy", G_CALLBACK(windowDestroyed), this);
}

gboolean NorvelSignHelperApp::closeRequest(GtkWindow*, gpointer app)
{
    // A closed window leaves the application, which ends with its last window.
    return static_cast<NorvelSignHelperApp*>(app)->delegate_.windowShouldClose() ? FALSE : TRUE;
}

void NorvelSignHelperApp::windowDestroyed(GtkWidget*, gpointer data)
{
    auto* app = static_cast<NorvelSignHelperApp*>(data);
    // The view's timer and handlers go with its window.
    app->statusView_.reset();
    app->mainWindow_ = nullptr;
}

void NorvelSignHelperApp::presentMainWindow()
{
    GtkWindow* window = mainWindow_;
    if (!window) {
        GList* windows = gtk_application_get_windows(application_);
        if (!windows) return;
        window = GTK_WINDOW(windows->data);
    }
    gtk_window_present(window);
}

void NorvelSignHelperApp::hideAllWindows()
{
    for (GList* item = gtk_application_get_windows(application_); item; item = item->next)
        gtk_widget_set_visible(GTK_WIDGET(item->data), FALSE);
}

} // namespace Helper
