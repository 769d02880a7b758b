#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Graphics.hpp"
#include "Platform/GraphicsCairo.hpp"

namespace Platform {
namespace {

constexpr const char* fontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct FontDescriptionRelease {
    void operator()(PangoFontDescription* description) const
    {
        pango_font_description_free(description);
    }
};

struct FontOptionsRelease {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

// pango's font maps and layouts are not made for use from several threads at once: every text
// call takes this lock.
std::mutex& textLock()
{
    static std::mutex lock;
    return lock;
}

// A font map over a fontconfig configuration that holds the DejaVu Sans files and nothing else:
// no system or user configuration file is read, so no installed font or rule takes part. Made
// once and kept for the life of the process; called with the text lock held. Null when pango
// has no FreeType font map, and then no text is measured or drawn.
PangoFontMap* fontMap()
{
    static PangoFontMap* const map = [] {
        FcConfig* config = FcConfigCreate();
        for (const char* file : fontFiles) {
            FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file));
        }
        PangoFontMap* made = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (made != nullptr) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(made), config);
        FcConfigDestroy(config); // the font map holds its own reference
        return made;
    }();
    return map;
}

// Unhinted outlines and metrics, greyscale antialiasing.
void setFontOptions(PangoContext* context)
{
    const std::unique_ptr<cairo_font_options_t, FontOptionsRelease> options(
        cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options.get());
}

GObjectPtr<PangoLayout> makeLayout(PangoContext* context, std::string_view text, double size,
                                   FontWeight weight)
{
    setFontOptions(context);
    // Whole-pixel glyph positions would make widths jump with the size.
    pango_context_set_round_glyph_positions(context, FALSE);
    GObjectPtr<PangoLayout> layout(pango_layout_new(context));
    const std::unique_ptr<PangoFontDescription, FontDescriptionRelease> description(
        pango_font_description_from_string("DejaVu Sans"));
    pango_font_description_set_absolute_size(description.get(), size * PANGO_SCALE);
    pango_font_description_set_weight(description.get(), static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout.get(), description.get());
    // pango asks for valid UTF-8; an ill-formed byte is shown as U+FFFD as everywhere else.
    const std::string valid(text);
    gchar* checked = g_utf8_make_valid(valid.data(), static_cast<gssize>(valid.size()));
    pango_layout_set_text(layout.get(), checked, -1);
    g_free(checked);
    return layout;
}

bool usableSize(double size)
{
    return std::isfinite(size) && size > 0 && size < 1e5;
}

} // namespace

double textWidth(std::string_view text, double size, FontWeight weight)
{
    if (!usableSize(size) || text.empty()) return 0;
    const std::lock_guard guard(textLock());
    if (fontMap() == nullptr) return 0;
    const GObjectPtr<PangoContext> context(pango_font_map_create_context(fontMap()));
    const auto layout = makeLayout(context.get(), text, size, weight);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

void Canvas::drawText(std::string_view text, ZodivevErov::Point origin, double size,
                      FontWeight weight, const ZodivevErov::Color& color)
{
    if (!usableSize(size) || text.empty()) return;
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) return;
    const std::lock_guard guard(textLock());
    if (fontMap() == nullptr) return;
    cairo_t* cairo = surface_->cairo;
    cairo_save(cairo);
    // Glyphs are drawn in pango's y-down space, flipped back locally around the baseline, so
    // they stand upright on the y-up canvas.
    cairo_translate(cairo, origin.x, origin.y);
    cairo_scale(cairo, 1, -1);
    const GObjectPtr<PangoContext> context(pango_font_map_create_context(fontMap()));
    pango_cairo_update_context(cairo, context.get());
    const auto layout = makeLayout(context.get(), text, size, weight);
    const double baseline =
        static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
    setColor(cairo, color);
    cairo_move_to(cairo, 0, -baseline);
    pango_cairo_show_layout(cairo, layout.get());
    cairo_restore(cairo);
}

} // namespace Platform
