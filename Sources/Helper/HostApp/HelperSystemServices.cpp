/*
 * Connects the service interface to the helper's real parts, mostly by passing calls straight on.
 * Detection is the exception: a GTask looks the application up on a worker thread and hands the
 * heap-allocated answer back to the main loop, where the caller's callback receives it.
 */
#include "Helper/HostApp/HelperSystemServices.hpp"

#include <gio/gio.h>

#include <memory>

#include "Helper/HostApp/HelperFolderWatcher.hpp"
#include "Helper/HostApp/HelperLoginItem.hpp"
#include "Helper/HostApp/HelperPreferences.hpp"
#include "Helper/HostApp/HelperQuickActionsEnabler.hpp"
#include "Helper/Shared/HelperMainAppRequirement.hpp"

namespace Helper {

namespace {

using Answer = HelperServices::InstalledAppURL;
using Done = HelperServices::DetectionDone;

void detect(GTask* task, gpointer, gpointer, GCancellable*)
{
    // The task owns the answer until it is collected; the deleter runs if nobody does.
    g_task_return_pointer(task, new Answer(HelperMainAppRequirement::installedAppURL()),
                          [](gpointer answer) { delete static_cast<Answer*>(answer); });
}

void answered(GObject*, GAsyncResult* result, gpointer data)
{
    // Takes back the callback allocated when the task was created, so it is freed even if the call
    // throws.
    const std::unique_ptr<Done> done(static_cast<Done*>(data));
    // Propagating moves ownership out of the task; a null result is passed on as "not installed".
    const std::unique_ptr<Answer> answer(
        static_cast<Answer*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    (*done)(answer ? std::move(*answer) : std::nullopt);
}

} // namespace

HelperServices::InstalledAppURL HelperSystemServices::installedAppURL()
{
    return HelperMainAppRequirement::installedAppURL();
}

void HelperSystemServices::detectInstalledApp(DetectionDone done)
{
    GTask* task = g_task_new(nullptr, nullptr, answered, new Done(std::move(done)));
    g_task_run_in_thread(task, detect);
    // The running task holds its own reference, so the creator's can be dropped at once.
    g_object_unref(task);
}

bool HelperSystemServices::helperEnabled()
{
    return HelperPreferences::helperEnabled();
}

void HelperSystemServices::setHelperEnabled(bool enabled)
{
    HelperPreferences::setHelperEnabled(enabled);
}

bool HelperSystemServices::registerAtLogin()
{
    return HelperLoginItem::registerAtLogin();
}

bool HelperSystemServices::unregisterAtLogin()
{
    return HelperLoginItem::unregisterAtLogin();
}

void HelperSystemServices::enableQuickActions()
{
    HelperQuickActionsEnabler::enableForInstalledApps();
}

void HelperSystemServices::startWatcher()
{
    // No value here selects the watcher's default roots.
    HelperFolderWatcher::shared().start(std::nullopt);
}

void HelperSystemServices::stopWatcher()
{
    HelperFolderWatcher::shared().stop();
}

} // namespace Helper
