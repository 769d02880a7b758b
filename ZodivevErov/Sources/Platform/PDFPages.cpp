#include "Platform/PDFPages.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>

#include <poppler.h>

#include "Platform/GraphicsCairo.hpp"

namespace Platform::PDFPages {

namespace {

struct ReaderState {
    std::mutex lock;
    Reader reader; // empty: poppler
};

ReaderState& state()
{
    static ReaderState instance;
    return instance;
}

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
    g_bytes_unref(bytes);
    return document;
}

Document popplerRead(ZodivevErov::ByteView pdf)
{
    GError* error = nullptr;
    const DocumentPtr document = openDocument(pdf, &error);
    Document result;
    if (!document) {
        result.passwordRequired = error != nullptr && error->domain == POPPLER_ERROR &&
                                  error->code == POPPLER_ERROR_ENCRYPTED;
        if (error != nullptr) g_error_free(error);
        return result;
    }
    result.opened = true;
    const int count = poppler_document_get_n_pages(document.get());
    result.pageTexts.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int index = 0; index < count; ++index) {
        const PagePtr page(poppler_document_get_page(document.get(), index));
        char* text = page ? poppler_page_get_text(page.get()) : nullptr;
        result.pageTexts.emplace_back(text != nullptr ? text : "");
        g_free(text);
    }
    return result;
}

} // namespace

Document read(ZodivevErov::ByteView pdf)
{
    Reader reader;
    {
        auto& shared = state();
        const std::lock_guard guard(shared.lock);
        reader = shared.reader;
    }
    if (reader) return reader(pdf);
    return popplerRead(pdf);
}

struct FirstPage::Handles {
    DocumentPtr document;
    PagePtr page;
};

FirstPage::FirstPage(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
FirstPage::FirstPage(FirstPage&&) noexcept = default;
FirstPage& FirstPage::operator=(FirstPage&&) noexcept = default;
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

ZodivevErov::Size FirstPage::size() const
{
    // poppler gives the crop box with /Rotate applied already.
    ZodivevErov::Size size;
    poppler_page_get_size(handles_->page.get(), &size.width, &size.height);
    return size;
}

void FirstPage::draw(Canvas& canvas, ZodivevErov::Point origin, double scale) const
{
    const double top = origin.y + size().height * scale;
    if (!(scale > 0) || !std::isfinite(origin.x) || !std::isfinite(top) ||
        !invertible(scale, scale))
        return;
    cairo_t* cairo = canvas.surface().cairo;
    cairo_save(cairo);
    // poppler draws downwards from the page's top-left corner; the canvas runs upwards. Turning
    // the y axis alone keeps the page unmirrored.
    cairo_translate(cairo, origin.x, top);
    cairo_scale(cairo, scale, -scale);
    poppler_page_render(handles_->page.get(), cairo);
    cairo_restore(cairo);
}

Override::Override(Reader reader) : previous_(exchange(std::move(reader))) {}

Override::~Override()
{
    exchange(std::move(previous_));
}

} // namespace Platform::PDFPages
