/*
 * Starts a builder from an existing file and encrypts what is added to it as that file's own
 * objects are. Parsing the base yields an anchor, and its optional crypt decides the rest: without
 * one, both helpers return object text and payloads unchanged, so unencrypted bases and files
 * built whole take the same path.
 */
#include "Support/TestPDF.hpp"

namespace TestSupport {

using ZodivevErov::Bytes;
using ZodivevErov::PDFStructure;

TestPDF TestPDF::appendingTo(std::shared_ptr<const Bytes> base)
{
    TestPDF pdf;
    pdf.anchor_ = PDFStructure::parseForIncrementalUpdate(base);
    // The first update starts on a line of its own.
    if (!base->empty() && base->back() != '\n' && base->back() != '\r') {
        // The shared bytes are const, so the newline goes into a copy; being last, it moves no
        // existing offset.
        auto ended = *base;
        ended.push_back('\n');
        base = std::make_shared<const Bytes>(std::move(ended));
    }
    pdf.baseBytes_ = std::move(base);
    return pdf;
}

std::string TestPDF::stored(const std::string& body, std::int64_t number,
                            std::int64_t generation) const
{
    if (!anchor_ || !anchor_->crypt) return body;
    const auto& crypt = *anchor_->crypt;
    const bool signature = body.find("/Type /Sig") != std::string::npos ||
                           body.find("/Type /DocTimeStamp") != std::string::npos;
    const auto contents = signature ? body.find("/Contents") : std::string::npos;
    if (contents == std::string::npos) return crypt.encryptingStrings(body, number, generation);

    // The signature's /Contents stays as written; the strings around it are encrypted.
    const Bytes bytes = bytesOf(body);
    // Reading advances `end` past the string: in "<< /Type /Sig /Contents <00> /M (x) >>" the cut
    // is 28, so bytes 14 to 27 are copied unencrypted.
    auto end = ZodivevErov::PDFReader::skippingWhitespace(
        bytes, static_cast<std::int64_t>(contents + std::string("/Contents").size()));
    (void)ZodivevErov::PDFCrypt::readString(bytes, end);
    const auto cut = static_cast<std::size_t>(end);
    return crypt.encryptingStrings(body.substr(0, contents), number, generation) +
           body.substr(contents, cut - contents) +
           crypt.encryptingStrings(body.substr(cut), number, generation);
}

Bytes TestPDF::storedPayload(const std::string& dictEntries, Bytes data, std::int64_t number) const
{
    if (!anchor_ || !anchor_->crypt) return data;
    const auto& crypt = *anchor_->crypt;
    const bool clearMetadata =
        crypt.metadataIsClear && dictEntries.find("/Type /Metadata") != std::string::npos;
    if (crypt.streamsAreClear || clearMetadata) return data;
    // The generation is 0 because stream() accepts no other.
    return crypt.encrypt(data, number, 0);
}

} // namespace TestSupport
