/*
 * Builds the helper's status form out of GTK widgets and keeps it in step with a model that it
 * owns. The form exists twice inside a stack: the constructor builds and renders both copies, then
 * registers the change callback, the window signal and the timer that lead to later updates. Timer
 * ticks and window activation ask the model to refresh, and the switch writes to it. A change
 * comes back through modelChanged, which redraws the copy on screen or fills the other one and
 * crossfades to it. Widget callbacks carry a raw pointer to the view, so it must stay alive while
 * they can fire.
 */
#include "Helper/HostApp/GTK/HelperStatusView.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib/gi18n-lib.h>

#include <string>

#include "Helper/Shared/HelperDocumentIconDrawing.hpp"
#include "Helper/Shared/HelperMainAppRequirement.hpp"

namespace Helper {

namespace {

// The colour classes here must match the names that colorClass returns. The dot is an empty box,
// so its size comes from these minimums, and a radius of 4 on 8 by 8 pixels makes it a circle.
constexpr const char* style = R"css(
.helper-status-dot { min-width: 8px; min-height: 8px; border-radius: 4px; }
.helper-status-dot.orange { background-color: #e66100; }
.helper-status-dot.green { background-color: #2ec27e; }
.helper-status-dot.secondary { background-color: alpha(currentColor, 0.45); }
.helper-headline { font-weight: bold; }
.helper-subheadline, .helper-caption { font-size: smaller; }
.helper-tertiary { opacity: 0.4; }
)css";

// Once per display: every window of the program shares it.
void installStyle(GdkDisplay* display)
{
    // The provider stored under this key doubles as the mark that the display already has the
    // style, so a second window on the same display stops here and adds no duplicate.
    if (g_object_get_data(G_OBJECT(display), "helper-status-style") != nullptr) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, style, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Hands our reference to the display, which drops it when the display goes away or the key is
    // overwritten. That is why the provider is not unreferenced here.
    g_object_set_data_full(G_OBJECT(display), "helper-status-style", provider, g_object_unref);
}

// Makes a label aligned to the start edge, since GTK would centre its text by default. Callers
// pass an empty text where render fills it in later.
GtkWidget* label(const char* text, std::initializer_list<const char*> classes, bool wraps = false)
{
    GtkWidget* widget = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    for (const char* name : classes)
        gtk_widget_add_css_class(widget, name);
    if (wraps) {
        gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
        // Without a small natural width a wrapping label would ask for its text on one line and
        // widen the form beyond its 440 pixels.
        gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
    }
    return widget;
}

GtkWidget* box(GtkOrientation orientation, int spacing)
{
    return gtk_box_new(orientation, spacing);
}

// Start and end follow the text direction, so the layout mirrors itself in right-to-left
// languages.
void setMargins(GtkWidget* widget, int vertical, int horizontal)
{
    gtk_widget_set_margin_top(widget, vertical);
    gtk_widget_set_margin_bottom(widget, vertical);
    gtk_widget_set_margin_start(widget, horizontal);
    gtk_widget_set_margin_end(widget, horizontal);
}

// One group of the form: a framed box.
GtkWidget* section(GtkWidget* content)
{
    // The margins go on the content and not on the frame, which puts the space inside the border.
    // They replace any outer margins the content already had.
    setMargins(content, 10, 12);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_child(GTK_FRAME(frame), content);
    return frame;
}

// For decorations whose meaning is given by the text beside them, such as the dot next to the
// state summary. The -1 ends the variable argument list.
void hideFromAccessibility(GtkWidget* widget)
{
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

// Maps the model's colour to a CSS class of the style above. A new colour needs a case here and a
// rule there.
const char* colorClass(HelperStatusModel::StatusColor color)
{
    switch (color) {
    case HelperStatusModel::StatusColor::orange: return "orange";
    case HelperStatusModel::StatusColor::green: return "green";
    case HelperStatusModel::StatusColor::secondary: return "secondary";
    }
    // Reached only by a value outside the listed ones, which then shows as the neutral dot.
    return "secondary";
}

// Our own icon: the qualified seal that the document badges carry. The texture shares the
// image's pixels.
GdkTexture* applicationIcon(int pixelSize)
{
    HelperPDFStatus qualified;
    qualified.value = HelperPDFStatus::Qualified{};
    // On the heap because the pixels must outlive this function: the byte block below borrows them
    // and deletes the image when its last reference goes.
    auto* image =
        new ZodivevErov::Image(HelperDocumentIconRenderer::drawStatusSymbol(qualified, pixelSize));
    const auto stride = static_cast<gsize>(image->stride());
    GBytes* bytes = g_bytes_new_with_free_func(
        image->data(), stride * static_cast<gsize>(image->height()),
        [](gpointer pixels) { delete static_cast<ZodivevErov::Image*>(pixels); }, image);
    // The rows are read with the image's own stride, which may be larger than width times pixel
    // size. The renderer's pixel layout must agree with GDK_MEMORY_DEFAULT, or the colours come
    // out wrong.
    GdkTexture* texture =
        gdk_memory_texture_new(image->width(), image->height(), GDK_MEMORY_DEFAULT, bytes, stride);
    // The texture holds its own reference to the bytes, so from here the pixels live exactly as
    // long as the texture needs them.
    g_bytes_unref(bytes);
    return texture;
}

constexpr const char* genericApplicationIcon = "application-x-executable";

// Ties a launch to the window's display, so that the started program opens there and can take the
// focus. The caller owns the returned context and must unreference it.
GAppLaunchContext* launchContext(GtkWindow* window)
{
    return G_APP_LAUNCH_CONTEXT(
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window))));
}

} // namespace

// The two rendered flags are read from the model in the initialiser list, which works because
// model_ is declared before them in the class. They record the state that the form on screen
// shows.
HelperStatusView::HelperStatusView(GtkWindow* window, HelperServices& services)
    : window_(window), model_(services), stack_(gtk_stack_new()),
      renderedFullyActive_(model_.isFullyActive()),
      renderedInstalled_(model_.installedAppURL().has_value())
{
    installStyle(gtk_widget_get_display(GTK_WIDGET(window)));
    gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(stack_), 200);
    // Sized by the form on screen alone: the hidden one, measured at the height it would need at
    // its narrowest, would ask for a wider window.
    gtk_stack_set_hhomogeneous(GTK_STACK(stack_), FALSE);
    gtk_stack_set_vhomogeneous(GTK_STACK(stack_), FALSE);
    gtk_stack_set_interpolate_size(GTK_STACK(stack_), TRUE);
    // At least 440 pixels wide; -1 leaves the height to the content.
    gtk_widget_set_size_request(stack_, 440, -1);
    // One texture serves both forms. Their image widgets take their own references, so ours can be
    // dropped after the loop.
    GdkTexture* icon = applicationIcon(52);
    for (auto& form : forms_) {
        buildForm(form, GDK_PAINTABLE(icon));
        render(form);
        gtk_stack_add_child(GTK_STACK(stack_), form.root);
    }
    g_object_unref(icon);
    gtk_stack_set_visible_child(GTK_STACK(stack_), forms_[visible_].root);
    gtk_window_set_child(window_, stack_);

    model_.setOnChange([this] { modelChanged(); });
    // Becoming active counts, not losing focus.
    activeHandler_ =
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(activeChanged), this);
    // The id is kept because the destructor needs it to stop the timer.
    pollTimer_ = g_timeout_add(2000, pollTimerTick, this);
}

// Both sources hold a pointer to this view and would call into freed memory if they stayed. The
// window must still exist here, as its handler is disconnected from it.
HelperStatusView::~HelperStatusView()
{
    g_source_remove(pollTimer_);
    g_signal_handler_disconnect(window_, activeHandler_);
}

// Puts both alternatives into the form, and render then shows one of them. The installed part
// brings its own two frames with the footer between them, so it isn't wrapped in a section as the
// invitation is.
void HelperStatusView::buildForm(Form& form, GdkPaintable* icon)
{
    form.root = box(GTK_ORIENTATION_VERTICAL, 12);
    setMargins(form.root, 16, 16);
    gtk_box_append(GTK_BOX(form.root), section(buildHeader(form, icon)));
    form.installedSection = buildInstalledSection(form);
    gtk_box_append(GTK_BOX(form.root), form.installedSection);
    form.installSection = section(buildInvitation());
    gtk_box_append(GTK_BOX(form.root), form.installSection);
}

// Our icon, the name, the state and the version.
GtkWidget* HelperStatusView::buildHeader(Form& form, GdkPaintable* icon)
{
    form.statusDot = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Without centring, the box would stretch to the height of the text line and the dot would no
    // longer be round.
    gtk_widget_set_valign(form.statusDot, GTK_ALIGN_CENTER);
    hideFromAccessibility(form.statusDot);
    form.statusSummary = label("", {"helper-subheadline", "dim-label"});
    GtkWidget* statusLine = box(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_append(GTK_BOX(statusLine), form.statusDot);
    gtk_box_append(GTK_BOX(statusLine), form.statusSummary);
    const std::string versionLine = "Version " + HelperStatusModel::appVersion();
    form.version = label(versionLine.c_str(), {"helper-caption", "helper-tertiary"});
    GtkWidget* titles = box(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_valign(titles, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(titles), label(_("Norvel Sign Helper"), {"helper-headline"}));
    gtk_box_append(GTK_BOX(titles), statusLine);
    gtk_box_append(GTK_BOX(titles), form.version);
    form.helperIcon = gtk_image_new_from_paintable(icon);
    gtk_image_set_pixel_size(GTK_IMAGE(form.helperIcon), 52);
    hideFromAccessibility(form.helperIcon);
    GtkWidget* header = box(GTK_ORIENTATION_HORIZONTAL, 14);
    gtk_box_append(GTK_BOX(header), form.helperIcon);
    gtk_box_append(GTK_BOX(header), titles);
    gtk_widget_set_margin_top(header, 2);
    gtk_widget_set_margin_bottom(header, 2);
    return header;
}

// The integration switch, the footer and the main application's row.
GtkWidget* HelperStatusView::buildInstalledSection(Form& form)
{
    GtkWidget* switchLabel = label(_("Files Integration"), {});
    GtkWidget* switchTexts = box(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_hexpand(switchTexts, TRUE);
    gtk_box_append(GTK_BOX(switchTexts), switchLabel);
    gtk_box_append(GTK_BOX(switchTexts),
                   label(_("Live signature badges and desktop search for signed PDFs."),
                         {"helper-subheadline", "dim-label"}, true));
    form.integrationSwitch = gtk_switch_new();
    gtk_widget_set_valign(form.integrationSwitch, GTK_ALIGN_CENTER);
    // Gives the switch the title beside it as its accessible name. The nullptr ends the list of
    // labelling widgets and the -1 the list of relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(form.integrationSwitch),
                                   GTK_ACCESSIBLE_RELATION_LABELLED_BY, switchLabel, nullptr, -1);
    g_signal_connect(form.integrationSwitch, "state-set", G_CALLBACK(switchStateSet), this);
    GtkWidget* switchRow = box(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_append(GTK_BOX(switchRow), switchTexts);
    gtk_box_append(GTK_BOX(switchRow), form.integrationSwitch);
    form.footer = label("", {"helper-subheadline", "dim-label"}, true);
    gtk_widget_set_margin_start(form.footer, 4);
    gtk_widget_set_margin_end(form.footer, 4);

    form.appIcon = gtk_image_new();
    gtk_image_set_pixel_size(GTK_IMAGE(form.appIcon), 24);
    hideFromAccessibility(form.appIcon);
    form.appName = label("", {});
    gtk_widget_set_hexpand(form.appName, TRUE);
    gtk_widget_set_margin_end(form.appName, 8);
    GtkWidget* open = gtk_button_new_with_label(_("Open"));
    g_signal_connect(open, "clicked", G_CALLBACK(openClicked), this);
    GtkWidget* appRow = box(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_append(GTK_BOX(appRow), form.appIcon);
    gtk_box_append(GTK_BOX(appRow), form.appName);
    gtk_box_append(GTK_BOX(appRow), open);

    GtkWidget* installed = box(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(installed), section(switchRow));
    gtk_box_append(GTK_BOX(installed), form.footer);
    gtk_box_append(GTK_BOX(installed), section(appRow));
    return installed;
}

// The invitation to install the main application.
GtkWidget* HelperStatusView::buildInvitation()
{
    GtkWidget* invitation = box(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_top(invitation, 2);
    gtk_widget_set_margin_bottom(invitation, 2);
    gtk_box_append(GTK_BOX(invitation), label(_("Norvel Sign Required"), {"helper-headline"}));
    gtk_box_append(GTK_BOX(invitation),
                   label(_("Install Norvel Sign on this computer to enable live signature badges "
                           "and desktop search in Files."),
                         {"helper-subheadline", "dim-label"}, true));
    GtkWidget* get = gtk_button_new_with_label(_("Get Norvel Sign"));
    gtk_widget_add_css_class(get, "suggested-action");
    gtk_widget_set_halign(get, GTK_ALIGN_END);
    g_signal_connect(get, "clicked", G_CALLBACK(getClicked), this);
    GtkWidget* install = box(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_append(GTK_BOX(install), invitation);
    gtk_box_append(GTK_BOX(install), get);
    return install;
}

// Writes the model's current state into one form, which may be the hidden one. It can be repeated
// freely: the cheap parts are set again each time, while the application's row is rebuilt for a
// new path alone.
void HelperStatusView::render(Form& form)
{
    // Setting the whole list drops the previous colour class, so the base class has to be named
    // again. The list ends with a null pointer.
    const char* dotClasses[] = {"helper-status-dot", colorClass(model_.statusColor()), nullptr};
    gtk_widget_set_css_classes(form.statusDot, dotClasses);
    // The summary serves as the message id for the translation, and the copy provides the
    // terminated string that the lookup needs.
    const std::string summary(model_.statusSummary());
    gtk_label_set_text(GTK_LABEL(form.statusSummary), _(summary.c_str()));

    const auto& url = model_.installedAppURL();
    gtk_widget_set_visible(form.installedSection, url.has_value());
    gtk_widget_set_visible(form.installSection, !url.has_value());
    // The switch's handler sees the model's own value come back and does nothing.
    gtk_switch_set_active(GTK_SWITCH(form.integrationSwitch), model_.isEnabled());
    gtk_label_set_text(GTK_LABEL(form.footer),
                       model_.isEnabled()
                           ? _("Verification happens on this computer. Your documents remain "
                               "private and are never sent to Norvel. You can close this window.")
                           : _("Verification happens on this computer. Your documents remain "
                               "private and are never sent to Norvel."));

    // Remembered per form, so polling an unchanged path doesn't load the desktop entry again. With
    // no path the row is hidden and keeps its old content.
    if (!url || form.renderedAppURL == url) return;
    form.renderedAppURL = url;
    // The desktop file's name is an identifier; the entry's Name is what people know.
    std::string name = url->stem().string();
    // The fallback name is the file name without its last extension: "org.example.App.desktop"
    // gives "org.example.App". It stays if the entry can't be loaded or has no name.
    GIcon* icon = nullptr;
    if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(url->c_str())) {
        if (char* entryName = g_desktop_app_info_get_locale_string(info, "Name")) {
            name = entryName;
            g_free(entryName);
        }
        // The entry lends its icon without giving up ownership, so a reference is taken before the
        // entry is released below.
        if (GIcon* entryIcon = g_app_info_get_icon(G_APP_INFO(info)))
            icon = G_ICON(g_object_ref(entryIcon));
        g_object_unref(info);
    }
    gtk_label_set_text(GTK_LABEL(form.appName), name.c_str());
    if (icon) {
        gtk_image_set_from_gicon(GTK_IMAGE(form.appIcon), icon);
        g_object_unref(icon);
    } else {
        // An entry without an icon still gets one, as the desktop shows it.
        gtk_image_set_from_icon_name(GTK_IMAGE(form.appIcon), genericApplicationIcon);
    }
}

void HelperStatusView::modelChanged()
{
    const bool installed = model_.installedAppURL().has_value();
    const bool fullyActive = model_.isFullyActive();
    // Being installed or being fully active must flip for a crossfade. Other changes, such as a
    // new summary text, are drawn in place on the visible form.
    const bool swap = installed != renderedInstalled_ || fullyActive != renderedFullyActive_;
    // Alternates between the two indices: 0 becomes 1 and 1 becomes 0.
    if (swap) visible_ = 1 - visible_;
    // Drawn before the stack switches, so the incoming form is already right when the fade starts
    // and the outgoing one keeps its old look until it is gone.
    render(forms_[visible_]);
    if (swap) gtk_stack_set_visible_child(GTK_STACK(stack_), forms_[visible_].root);
    renderedInstalled_ = installed;
    renderedFullyActive_ = fullyActive;
}

// Draws nothing itself; a redraw comes through the model's change callback.
void HelperStatusView::onPollTimer()
{
    model_.refreshState();
}

void HelperStatusView::openMainApplication()
{
    const auto& url = model_.installedAppURL();
    if (!url) return;
    // Null if the entry has been removed or can't be used since the model last looked; the click
    // then does nothing.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(url->c_str());
    if (!info) return;
    GAppLaunchContext* context = launchContext(window_);
    // A launch that fails leaves the window as it is.
    g_app_info_launch(G_APP_INFO(info), nullptr, context, nullptr);
    g_object_unref(context);
    g_object_unref(info);
}

gboolean HelperStatusView::pollTimerTick(gpointer view)
{
    static_cast<HelperStatusView*>(view)->onPollTimer();
    // Keeps the timer running, and with it the id that the destructor removes.
    return G_SOURCE_CONTINUE;
}

void HelperStatusView::activeChanged(GtkWindow* window, GParamSpec*, gpointer view)
{
    if (gtk_window_is_active(window)) static_cast<HelperStatusView*>(view)->model_.refreshState();
}

gboolean HelperStatusView::switchStateSet(GtkSwitch*, gboolean state, gpointer view)
{
    auto& model = static_cast<HelperStatusView*>(view)->model_;
    // Tells a user's click from render's own update. If the model is off and the user switches on,
    // the values differ and the model is set; if render has just copied the model's value, they
    // are equal and no write loops back.
    if ((state != FALSE) != model.enabledBinding()) model.setEnabledBinding(state != FALSE);
    return FALSE; // the switch takes the new state itself
}

void HelperStatusView::openClicked(GtkButton*, gpointer view)
{
    static_cast<HelperStatusView*>(view)->openMainApplication();
}

void HelperStatusView::getClicked(GtkButton*, gpointer view)
{
    GAppLaunchContext* context = launchContext(static_cast<HelperStatusView*>(view)->window_);
    // Asynchronous, so that a slow software centre never blocks the window; a failure is dropped.
    const std::string uri(HelperMainAppRequirement::appStoreURL);
    g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, nullptr, nullptr);
    // The pending launch keeps its own reference to the context, so ours can go at once.
    g_object_unref(context);
}

} // namespace Helper
