#include "Platform/PDFPages.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include <poppler.h>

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

Document popplerRead(ZodivevErov::ByteView pdf)
{
    // A static GBytes: the view outlives the document, which is released before returning.
    GBytes* bytes = g_bytes_new_static(pdf.data(), pdf.size());
    GError* error = nullptr;
    // No password rather than "": poppler tries the empty one either way, and given a password
    // poppler 22.12 retries a file that needs another one on a stream it has already freed.
    const DocumentPtr document(poppler_document_new_from_bytes(bytes, nullptr, &error));
    g_bytes_unref(bytes);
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

Override::Override(Reader reader) : previous_(exchange(std::move(reader))) {}

Override::~Override()
{
    exchange(std::move(previous_));
}

} // namespace Platform::PDFPages
