/*
 * Drives the helper application's status window from inside its running main loop and checks what
 * it shows, what it asks of the services, and whether a close or a login launch hides it or ends
 * the application. A test sets up services_, then hands run() a step. The step acts on the
 * widgets, calls settle() so the effects arrive, and reads them back through form() and actions().
 * run() returns only when the application has ended, so a step calls quit() or makes the
 * application end by itself. The application exists only during run(), while services_ keeps its
 * settings and recorded calls from one run to the next.
 */
#include "Helper/HostApp/GTK/NorvelSignHelperApp.hpp"

#include "Helper/HelperRecordingServices.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

// Runs under a private session bus and a virtual X server (see this folder's CTest entry). The
// application runs as the program runs it, through g_application_run; each test's steps run
// inside its main loop, drive it through its own functions and GLib's main context, and read back
// the widgets the view renders.
namespace {

using Helper::HelperStatusView;
using Helper::NorvelSignHelperApp;
using Path = std::filesystem::path;
using Strings = std::vector<std::string>;

constexpr const char* shortFooter = "Verification happens on this computer. Your documents remain "
                                    "private and are never sent to Norvel.";
constexpr const char* longFooter = "Verification happens on this computer. Your documents remain "
                                   "private and are never sent to Norvel. You can close this "
                                   "window.";

// Runs whatever is ready in the default main context without blocking, until nothing is left.
// Handlers set off by a test's action have then taken effect before the widgets are read. Timers
// that are not yet due are not waited for.
void settle()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::string text(GtkWidget* label)
{
    // GTK owns the returned string and may free it when the label changes, so it is copied.
    return gtk_label_get_text(GTK_LABEL(label));
}

bool shown(GtkWidget* widget)
{
    // This is the widget's own visibility flag. It does not depend on whether its parents are
    // visible.
    return gtk_widget_get_visible(widget) != FALSE;
}

// How many of the image's pixels are not fully transparent.
int visiblePixels(GdkTexture* texture)
{
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    std::vector<guint32> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // The download is in cairo's ARGB32 layout with rows of width * 4 bytes, so the vector's rows
    // follow one another without padding.
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()),
                         static_cast<gsize>(width) * 4);
    // Alpha is the top byte of each native-endian value: 0x80400000 >> 24 is 0x80 and counts,
    // while 0 does not.
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(),
                                          [](guint32 pixel) { return (pixel >> 24) != 0; }));
}

class HelperStatusWindowTest : public ::testing::Test {
protected:
    using Step = std::function<void()>;

    void SetUp() override
    {
        // The temporary stream is destroyed at the end of the statement, so the file is complete
        // on disk before a test reads it.
        std::ofstream(desktopFile()) << "[Desktop Entry]\nType=Application\nName=Norvel Sign\n"
                                        "Exec=true\nIcon=document-edit\n";
    }

    [[nodiscard]] Path desktopFile() const
    {
        return directory_.path() / "com.norvel.norvel-sign.desktop";
    }

    // Runs a new application with `arguments` until it ends; `step` runs once the launch is
    // over. An application that has not ended after 10 seconds is stopped and the test fails.
    void run(const Step& step, Strings arguments = {})
    {
        // With the non-unique flag each run is its own primary instance, so its launch is not
        // passed on to another process with the same application id.
        app_ = std::make_unique<NorvelSignHelperApp>(services_, G_APPLICATION_NON_UNIQUE);
        // Both sources below hold a bare pointer to this object on the stack, so neither may still
        // be attached when run() returns.
        struct Script {
            const Step* step;
            NorvelSignHelperApp* app;
            bool stepRan = false;
            bool timedOut = false;
        } script{&step, app_.get()};
        // The idle source waits in the default main context until the application iterates it, and
        // its low priority lets events that are already pending go first.
        const guint start = g_idle_add(
            [](gpointer data) {
                auto* s = static_cast<Script*>(data);
                s->stepRan = true;
                // GLib does not dispatch a source again while its callback is running, so
                // iterating the context here cannot start the step a second time.
                settle();
                (*s->step)();
                return G_SOURCE_REMOVE;
            },
            &script);
        // This also ends a run whose step returned early at a failed ASSERT, which leaves only the
        // lambda and skips its quit().
        const guint watchdog = g_timeout_add_seconds(
            10,
            [](gpointer data) {
                auto* s = static_cast<Script*>(data);
                s->timedOut = true;
                g_application_quit(G_APPLICATION(s->app->application()));
                return G_SOURCE_REMOVE;
            },
            &script);
        arguments.insert(arguments.begin(), "norvel-sign-helper");
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        // argv ends with a null pointer that argc does not count: with "--autostart" argc is 2 and
        // the vector holds 3 entries. The pointers lead into `arguments`, which must not change
        // from here on.
        argv.push_back(nullptr);
        EXPECT_EQ(app_->run(static_cast<int>(arguments.size()), argv.data()), 0);
        EXPECT_FALSE(script.timedOut) << "the application did not end";
        // A callback that returned G_SOURCE_REMOVE has already destroyed its source, and removing
        // an unknown id makes GLib log a critical message. Each source is therefore removed only
        // when it did not fire.
        if (!script.timedOut) g_source_remove(watchdog);
        EXPECT_TRUE(script.stepRan) << "the application ended before its launch was over";
        if (!script.stepRan) g_source_remove(start);
        // A later step still pending here would act on an application that is gone. Removing its
        // source also frees the step.
        if (laterStep_ != 0) g_source_remove(laterStep_);
        laterStep_ = 0;
        app_.reset();
    }

    void quit() const { g_application_quit(G_APPLICATION(app_->application())); }

    // Runs `step` inside the loop a little later, when the application is still running then.
    void later(Step step)
    {
        // The step is on the heap because later() returns before it runs. The destroy notification
        // frees it whether the timer fires or is removed first. The step must set laterStep_ to 0
        // itself, or run() would try to remove a source that no longer exists.
        laterStep_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, 300,
            [](gpointer data) {
                (*static_cast<Step*>(data))();
                return G_SOURCE_REMOVE;
            },
            new Step(std::move(step)), [](gpointer data) { delete static_cast<Step*>(data); });
    }

    [[nodiscard]] const HelperStatusView::Form& form() const
    {
        // statusView() is null once the window has been closed for good, so this may be called
        // only while the window exists, shown or hidden.
        return app_->statusView()->visibleForm();
    }

    [[nodiscard]] bool windowShown() const
    {
        // A destroyed window counts as not shown, so a test that needs to tell hidden from
        // destroyed must also look at mainWindow().
        return app_->mainWindow() != nullptr && shown(GTK_WIDGET(app_->mainWindow()));
    }

    [[nodiscard]] guint applicationWindows() const
    {
        // A hidden window still belongs to the application and is counted, which tells hiding from
        // destroying.
        return g_list_length(gtk_application_get_windows(app_->application()));
    }

    // What the services were asked to do; the poll timer's detections may come in between.
    [[nodiscard]] Strings actions() const
    {
        Strings result;
        std::copy_if(services_.calls.begin(), services_.calls.end(), std::back_inserter(result),
                     [](const std::string& call) { return call != "detect"; });
        return result;
    }

    TestSupport::TemporaryDirectory directory_;
    // Declared before app_ and so destroyed after it.
    HelperRecordingServices services_;
    std::unique_ptr<NorvelSignHelperApp> app_;
    guint laterStep_ = 0;
};

TEST_F(HelperStatusWindowTest, ThreeStates)
{
    struct Case {
        const char* name;
        bool installed;
        bool enabled;
        const char* summary;
        const char* dot;
    };
    // The missing case leaves the setting on, to show that the absent application decides the
    // summary and not the setting.
    const Case cases[] = {
        {"missing", false, true, "Norvel Sign not installed", "orange"},
        {"installed and off", true, false, "Off", "secondary"},
        {"installed and on", true, true, "Active in Files", "green"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the calls and settings of the previous case, since all cases share one fixture.
        services_ = {};
        services_.enabled = c.enabled;
        if (c.installed) services_.installed = desktopFile();
        run([&] {
            EXPECT_TRUE(windowShown());
            EXPECT_STREQ(gtk_window_get_title(app_->mainWindow()), "Norvel Sign Helper");
            // The form's width, however long its wrapping texts are.
            int natural = 0;
            // A size of -1 measures without a height constraint, so the natural width would grow
            // if a long text were allowed to set it.
            gtk_widget_measure(GTK_WIDGET(app_->mainWindow()), GTK_ORIENTATION_HORIZONTAL, -1,
                               nullptr, &natural, nullptr, nullptr);
            EXPECT_EQ(natural, 440);
            // Our icon: the seal, drawn at 52 pixels.
            auto* icon = GDK_TEXTURE(gtk_image_get_paintable(GTK_IMAGE(form().helperIcon)));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(gdk_texture_get_width(icon), 52);
            EXPECT_EQ(gdk_texture_get_height(icon), 52);
            // More than 676 of the 2704 pixels must be painted, so a blank texture of the right
            // size fails.
            EXPECT_GT(visiblePixels(icon), 52 * 52 / 4);
            EXPECT_EQ(text(form().statusSummary), c.summary);
            EXPECT_TRUE(gtk_widget_has_css_class(form().statusDot, c.dot));
            EXPECT_EQ(text(form().version), "Version " + Helper::HelperStatusModel::appVersion());
            EXPECT_EQ(shown(form().installedSection), c.installed);
            EXPECT_EQ(shown(form().installSection), !c.installed);
            if (c.installed) {
                EXPECT_EQ(gtk_switch_get_active(GTK_SWITCH(form().integrationSwitch)) != FALSE,
                          c.enabled);
                // Only the footer for the enabled state says that the window can be closed,
                // because closing it while the integration is off ends the application.
                EXPECT_EQ(text(form().footer), c.enabled ? longFooter : shortFooter);
                EXPECT_EQ(text(form().appName), "Norvel Sign");
            }
            quit();
        });
    }
}

TEST_F(HelperStatusWindowTest, TheSwitchTurnsTheIntegrationOnAndOff)
{
    services_.installed = desktopFile();
    run([&] {
        gtk_switch_set_active(GTK_SWITCH(form().integrationSwitch), TRUE);
        settle();
        // The comparison is exact, so it checks the order and that nothing else was asked. Showing
        // the new state in the switch must not act as a second toggle, which would add calls here.
        EXPECT_EQ(actions(), (Strings{"registerAtLogin", "setHelperEnabled(true)",
                                      "enableQuickActions", "startWatcher"}));
        EXPECT_EQ(text(form().statusSummary), "Active in Files");
        EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(form().integrationSwitch)));
        EXPECT_EQ(text(form().footer), longFooter);

        // Without this the second comparison would still contain the calls of switching on.
        services_.calls.clear();
        gtk_switch_set_active(GTK_SWITCH(form().integrationSwitch), FALSE);
        settle();
        EXPECT_EQ(actions(),
                  (Strings{"stopWatcher", "unregisterAtLogin", "setHelperEnabled(false)"}));
        EXPECT_EQ(text(form().statusSummary), "Off");
        EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(form().integrationSwitch)));
        EXPECT_EQ(text(form().footer), shortFooter);
        quit();
    });
}

TEST_F(HelperStatusWindowTest, ApplicationRowNamesTheEntryOrElseItsFile)
{
    const Path nameless = directory_.path() / "com.norvel.norvel-sign.enterprise.desktop";
    std::ofstream(nameless) << "[Desktop Entry]\nType=Application\nExec=true\n";
    services_.installed = nameless;
    run([&] {
        // Only the last extension is dropped: the dots inside the file name stay.
        EXPECT_EQ(text(form().appName), "com.norvel.norvel-sign.enterprise");
        // Without an icon of its own, the generic one of applications.
        auto* image = GTK_IMAGE(form().appIcon);
        // The icon name can be read only from an image that stores one, so the storage type is
        // asserted first.
        ASSERT_EQ(gtk_image_get_storage_type(image), GTK_IMAGE_ICON_NAME);
        EXPECT_STREQ(gtk_image_get_icon_name(image), "application-x-executable");
        quit();
    });
    services_.installed = desktopFile();
    run([&] {
        // The entry's Icon key reaches the image as a GIcon, unlike the named fallback above.
        EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(form().appIcon)), GTK_IMAGE_GICON);
        quit();
    });
}

TEST_F(HelperStatusWindowTest, CloseWhileOnHidesAndActivationShowsAgain)
{
    services_.enabled = true;
    services_.installed = desktopFile();
    bool ranOn = false;
    run([&] {
        ASSERT_TRUE(windowShown());
        // Forgets the calls of the launch, so the check after run() covers closing, showing again
        // and quitting.
        services_.calls.clear();
        gtk_window_close(app_->mainWindow());
        settle();
        EXPECT_FALSE(windowShown());
        ASSERT_NE(app_->mainWindow(), nullptr);
        EXPECT_EQ(applicationWindows(), 1U);
        // The rest runs from a timer after this step has returned to the main loop, which gives an
        // application that ends on close the time to do so. In that case run() removes the timer
        // and ranOn stays false.
        later([&] {
            laterStep_ = 0;
            ranOn = true;
            g_application_activate(G_APPLICATION(app_->application()));
            settle();
            EXPECT_TRUE(windowShown());
            quit();
        });
    });
    EXPECT_TRUE(ranOn) << "closing the window ended the application";
    EXPECT_EQ(actions(), Strings{});
}

TEST_F(HelperStatusWindowTest, CloseWhileOffEndsTheApplication)
{
    services_.installed = desktopFile();
    // The step does not call quit(): the close itself must end the application, or the watchdog
    // fails the test.
    run([&] {
        ASSERT_TRUE(windowShown());
        gtk_window_close(app_->mainWindow());
        settle();
        EXPECT_EQ(app_->mainWindow(), nullptr);
        EXPECT_EQ(app_->statusView(), nullptr);
        EXPECT_EQ(applicationWindows(), 0U);
    });
}

TEST_F(HelperStatusWindowTest, TimerHandlerRefreshes)
{
    services_.enabled = true;
    run([&] {
        EXPECT_TRUE(shown(form().installSection));
        services_.calls.clear();

        services_.installed = desktopFile();
        // Calls the handler directly, so the test does not depend on the timer's interval.
        app_->statusView()->onPollTimer();
        settle();
        // Finding the application starts the watcher alone; the switch's other requests are not
        // repeated.
        EXPECT_EQ(actions(), Strings{"startWatcher"});
        EXPECT_TRUE(shown(form().installedSection));
        EXPECT_FALSE(shown(form().installSection));
        EXPECT_EQ(text(form().statusSummary), "Active in Files");

        services_.calls.clear();
        services_.installed.reset();
        app_->statusView()->onPollTimer();
        settle();
        EXPECT_EQ(actions(), Strings{"stopWatcher"});
        EXPECT_TRUE(shown(form().installSection));
        EXPECT_EQ(text(form().statusSummary), "Norvel Sign not installed");
        // Losing the application stops the watcher but leaves the setting on, and with the setting
        // on the watcher starts when an application is found, as above.
        EXPECT_TRUE(services_.enabled);
        quit();
    });
}

TEST_F(HelperStatusWindowTest, LoginLaunchThatStartsWorkKeepsTheWindowHidden)
{
    services_.enabled = true;
    services_.installed = desktopFile();
    run(
        [&] {
            EXPECT_TRUE(app_->delegate().wasLaunchedAtLogin());
            EXPECT_FALSE(windowShown());
            // A login launch with the setting on and an application installed has work to do, so
            // it starts that work without showing the window.
            EXPECT_EQ(actions(), (Strings{"enableQuickActions", "startWatcher"}));
            quit();
        },
        {"--autostart"});
}

TEST_F(HelperStatusWindowTest, LoginLaunchWithoutWorkShowsTheWindow)
{
    // The setting is on but nothing is installed, so there is no work to start and the window
    // appears despite "--autostart".
    services_.enabled = true;
    run(
        [&] {
            EXPECT_TRUE(windowShown());
            EXPECT_EQ(actions(), Strings{});
            quit();
        },
        {"--autostart"});
}

} // namespace
