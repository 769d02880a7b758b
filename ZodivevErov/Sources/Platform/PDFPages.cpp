/*
 * Extracts the text of a PDF's pages and draws them, by way of poppler and cairo, from bytes that
 * belong to the caller. read uses the Reader in a shared, locked state when one is set and
 * popplerRead otherwise; an Override swaps that Reader for as long as it lives. renderPages draws
 * each page into a bitmap of its own. FirstPage instead keeps the document and one page open for
 * repeated drawing on a canvas, so the bytes must outlive it.
 */
#include "Platform/PDFPages.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <poppler.h>

#include "Platform/GraphicsCairo.hpp"

namespace Platform::PDFPages {

namespace {

struct ReaderState {
    std::mutex lock;
    Reader reader; // empty: poppler
};

// Created on first use, which C++ makes safe between threads.
ReaderState& state()
{
    static ReaderState instance;
    return instance;
}

// Swaps under the lock and hands back the former reader, so that an Override can put it back
// later.
Reader exchange(Reader replacement)
{
    auto& shared = state();
    const std::lock_guard guard(shared.lock);
    return std::exchange(shared.reader, std::move(replacement));
}

template <typename T> struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
using DocumentPtr = std::unique_ptr<PopplerDocument, GObjectUnref<PopplerDocument>>;
using PagePtr = std::unique_ptr<PopplerPage, GObjectUnref<PopplerPage>>;

// A static GBytes: the caller keeps the view alive as long as the document.
DocumentPtr openDocument(ZodivevErov::ByteView pdf, GError** error)
{
    GBytes* bytes = g_bytes_new_static(pdf.data(), pdf.size());
    // No password rather than "": poppler tries the empty one either way, and given a password
    // poppler 22.12 retries a file that needs another one on a stream it has already freed.
    DocumentPtr document(poppler_document_new_from_bytes(bytes, nullptr, error));
    // The document holds its own reference to the GBytes, so ours can go, even when opening
    // failed.
    g_bytes_unref(bytes);
    return document;
}

Document popplerRead(ZodivevErov::ByteView pdf)
{
    GError* error = nullptr;
    const DocumentPtr document = openDocument(pdf, &error);
    Document result;
    if (!document) {
        // Tells a file that needs a password from one that cannot be read at all. The error must
        // be examined before it is freed.
        result.passwordRequired = error != nullptr && error->domain == POPPLER_ERROR &&
                                  error->code == POPPLER_ERROR_ENCRYPTED;
        if (error != nullptr) g_error_free(error);
        return result;
    }
    result.opened = true;
    const int count = poppler_document_get_n_pages(document.get());
    // A negative count would turn into a huge size_t, so it reserves nothing.
    result.pageTexts.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int index = 0; index < count; ++index) {
        const PagePtr page(poppler_document_get_page(document.get(), index));
        char* text = page ? poppler_page_get_text(page.get()) : nullptr;
        // A page that cannot be loaded or has no text still adds an empty string, so that position
        // i in the list remains page i.
        result.pageTexts.emplace_back(text != nullptr ? text : "");
        g_free(text);
    }
    return result;
}

// The page on white at the scale; absent when the pixel size is out of range.
std::optional<ZodivevErov::Image> drawnPage(PopplerPage* page, ZodivevErov::Size size, double scale,
                                            Medium medium)
{
    // Rounded up so that a partly covered edge gets a whole pixel: 595.28 points at scale 2 are
    // 1190.56, hence 1191 columns.
    const double width = std::ceil(size.width * scale);
    const double height = std::ceil(size.height * scale);
    // Written as a negated test so that NaN fails it too. It comes before the casts, since
    // converting an out-of-range double to int is undefined.
    if (!(width >= 1 && height >= 1 && width * height <= double(maxRenderedPixels)))
        return std::nullopt;
    const int columns = static_cast<int>(width);
    const int rows = static_cast<int>(height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(columns) *
                                      static_cast<std::size_t>(rows));
    // cairo draws straight into the vector. ARGB32 takes four bytes per pixel, so rows of 4 *
    // columns need no padding.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                            CAIRO_FORMAT_ARGB32, columns, rows, 4 * columns);
    cairo_t* cairo = cairo_create(surface);
    // The vector starts as transparent zeros; without this paint the page's blank parts would stay
    // transparent.
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    cairo_scale(cairo, scale, scale);
    if (medium == Medium::print) {
        poppler_page_render_for_printing(page, cairo);
    } else {
        poppler_page_render(page, cairo);
    }
    cairo_destroy(cairo);
    // Finishing flushes the drawing into the vector and ends cairo's use of it, so it must come
    // before the pixels are moved away.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return ZodivevErov::Image::make(columns, rows, std::move(pixels));
}

} // namespace

std::optional<std::vector<RenderedPage>> renderPages(ZodivevErov::ByteView pdf, double scale,
                                                     Medium medium)
{
    // The reason for a failure is not kept, so a file that needs a password looks like a broken
    // one here.
    const DocumentPtr document = openDocument(pdf, nullptr);
    if (!document) return std::nullopt;
    std::vector<RenderedPage> pages;
    const int count = poppler_document_get_n_pages(document.get());
    for (int index = 0; index < count; ++index) {
        const PagePtr page(poppler_document_get_page(document.get(), index));
        RenderedPage rendered;
        // A page that fails to load still takes its place in the result, without an image.
        if (page) {
            poppler_page_get_size(page.get(), &rendered.size.width, &rendered.size.height);
            rendered.image = drawnPage(page.get(), rendered.size, scale, medium);
        }
        pages.push_back(std::move(rendered));
    }
    return pages;
}

Document read(ZodivevErov::ByteView pdf)
{
    Reader reader;
    {
        auto& shared = state();
        const std::lock_guard guard(shared.lock);
        // Copied under the lock but called after its release, so a slow reader blocks nobody and
        // may itself create an Override without a deadlock.
        reader = shared.reader;
    }
    if (reader) return reader(pdf);
    return popplerRead(pdf);
}

// Members are destroyed in reverse order, so the page goes before its document.
struct FirstPage::Handles {
    DocumentPtr document;
    PagePtr page;
};

FirstPage::FirstPage(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
FirstPage::FirstPage(FirstPage&&) noexcept = default;
FirstPage& FirstPage::operator=(FirstPage&&) noexcept = default;
// Defaulted here, below Handles, because unique_ptr can only delete a complete type.
FirstPage::~FirstPage() = default;

std::optional<FirstPage> FirstPage::open(ZodivevErov::ByteView pdf)
{
    auto handles = std::make_unique<Handles>();
    handles->document = openDocument(pdf, nullptr);
    if (!handles->document || poppler_document_get_n_pages(handles->document.get()) < 1)
        return std::nullopt;
    handles->page.reset(poppler_document_get_page(handles->document.get(), 0));
    if (!handles->page) return std::nullopt;
    return FirstPage(std::move(handles));
}

// Needs live handles, as draw does: a moved-from FirstPage has none.
ZodivevErov::Size FirstPage::size() const
{
    // poppler gives the crop box with /Rotate applied already.
    ZodivevErov::Size size;
    poppler_page_get_size(handles_->page.get(), &size.width, &size.height);
    return size;
}

void FirstPage::draw(Canvas& canvas, ZodivevErov::Point origin, double scale) const
{
    // The origin is the page's lower left corner. At y 100, with height 800 and scale 0.5, top is
    // 500; the page's y 0 then lands on 500 and its y 800 on 100.
    const double top = origin.y + size().height * scale;
    // The negated comparison also rejects a NaN scale. Nothing is drawn for unusable values,
    // because a singular or non-finite matrix would put the cairo context into a lasting error
    // state.
    if (!(scale > 0) || !std::isfinite(origin.x) || !std::isfinite(top) ||
        !invertible(scale, scale))
        return;
    cairo_t* cairo = canvas.surface().cairo;
    // Paired with the restore below, so the caller's transformation survives.
    cairo_save(cairo);
    // poppler draws downwards from the page's top-left corner; the canvas runs upwards. Turning
    // the y axis alone keeps the page unmirrored.
    cairo_translate(cairo, origin.x, top);
    cairo_scale(cairo, scale, -scale);
    poppler_page_render(handles_->page.get(), cairo);
    cairo_restore(cairo);
}

// Overrides may nest, but must end in reverse order of creation, because each puts back the reader
// it found.
Override::Override(Reader reader) : previous_(exchange(std::move(reader))) {}

Override::~Override()
{
    exchange(std::move(previous_));
}

} // namespace Platform::PDFPages
