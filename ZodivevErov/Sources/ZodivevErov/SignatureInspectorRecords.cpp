#include "ZodivevErov/SignatureInspectorDetail.hpp"

namespace ZodivevErov::SignatureInspector::detail {

std::vector<ByteView> SignedContent::views() const
{
    std::vector<ByteView> out;
    out.reserve(ranges.size());
    for (const auto& [offset, length] : ranges) {
        out.push_back(ByteView(*file).subspan(static_cast<std::size_t>(offset),
                                              static_cast<std::size_t>(length)));
    }
    return out;
}

Bytes SignedContent::joined() const
{
    Bytes out;
    for (const auto view : views())
        out.insert(out.end(), view.begin(), view.end());
    return out;
}

const PDFReader* LatestRevision::reader()
{
    if (std::holds_alternative<Unparsed>(cachedReader_)) {
        try {
            cachedReader_ = PDFReader::parse(bytes_);
        } catch (const std::exception&) {
            // Anything the parse throws (SigningError above all) makes every reader-based step
            // narrow its result; parsing again would fail the same way.
            cachedReader_ = Failed{};
        }
    }
    return std::get_if<PDFReader>(&cachedReader_);
}

} // namespace ZodivevErov::SignatureInspector::detail
