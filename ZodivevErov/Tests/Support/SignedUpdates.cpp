/*
 * Produces one-page PDF documents from a set of adjustable parts, signs them, and extends them
 * with incremental updates. Updates come about in two ways: through a TestPDF that appends to the
 * finished file, or through HandUpdate, which collects object text and table rows and writes them
 * out unchecked. In both cases the base bytes stay in front untouched, so an earlier signature
 * still covers the same bytes.
 */
#include "Support/SignedUpdates.hpp"

#include <cstdio>
#include <memory>

#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

namespace TestSupport::SignedUpdates {

std::string contentShowing(const std::string& text)
{
    // The text goes into a PDF literal string without escaping, so a backslash or an unbalanced
    // parenthesis in it would change the content stream.
    return "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
}

Bytes document(const Base& base)
{
    TestPDF pdf;
    pdf.xref(base.form)
        .object(1, "<< /Type /Catalog /Pages 2 0 R" + base.catalogEntries + " >>")
        .object(2, "<< /Type /Pages /Kids " + base.kids + " /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + base.pageEntries + " >>")
        .stream(4, base.contentEntries,
                TestPDF::bytesOf(contentShowing(signedText) + base.moreContent))
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        .object(8, "<< /Title (Invoice) >>");
    // Runs after the fixed objects and before the trailer is set, so it can add objects or change
    // the section, but trailer entries it sets are replaced below.
    base.more(pdf);
    if (!base.beforeSection.empty()) pdf.beforeSection(base.beforeSection);
    pdf.trailer("/Root 1 0 R /Info " + base.info +
                " /ID [<5A6F646976657645726F76> <5A6F646976657645726F76>]");
    return pdf.build().bytes;
}

Bytes signedDocument(const Base& base)
{
    return appendSignature(document(base)).bytes;
}

Bytes updated(const Bytes& file, const std::function<void(TestPDF&)>& edit)
{
    auto pdf = TestPDF::appendingTo(std::make_shared<const Bytes>(file));
    edit(pdf);
    return pdf.build().bytes;
}

Bytes appended(Bytes file, const std::string& text)
{
    file.insert(file.end(), text.begin(), text.end());
    return file;
}

std::string contentObject(std::int64_t number, const std::string& text)
{
    const auto content = contentShowing(text);
    return std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(content.size()) +
           " >>\nstream\n" + content + "\nendstream\nendobj\n";
}

std::string reference(const std::string& method, const std::string& params)
{
    return "/Reference [<< /Type /SigRef /TransformMethod /" + method +
           " /TransformParams << /Type /TransformParams" + params + " /V /1.2 >> >>]";
}

HandUpdate::HandUpdate(Bytes base) : base_(std::move(base)) {}

std::int64_t HandUpdate::add(const std::string& object)
{
    // The body will start right where the base ends. With a base of 1000 bytes and a first object
    // of 40, the calls return 1000 and then 1040.
    const auto at = static_cast<std::int64_t>(base_.size() + body_.size());
    body_ += object;
    return at;
}

HandUpdate& HandUpdate::row(std::int64_t number, std::int64_t offset)
{
    rows_.emplace_back(number, offset);
    return *this;
}

HandUpdate& HandUpdate::after(std::string text)
{
    after_ = std::move(text);
    return *this;
}

std::int64_t HandUpdate::baseOffset(std::int64_t n) const
{
    return ZodivevErov::PDFReader::parse(base_).locations.at(n).offset;
}

Bytes HandUpdate::build() const
{
    const auto anchor =
        ZodivevErov::PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(base_));
    std::string text = body_;
    // Taken before the keyword is added, so that startxref points at the "xref" line itself.
    const auto xrefAt = base_.size() + text.size();
    text += "xref\n";
    for (const auto& [number, offset] : rows_) {
        char line[40];
        // Each row must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter
        // n, a space and a line feed.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(offset));
        text += std::to_string(number) + " 1\n" + line;
    }
    text += "trailer\n<< /Size " + std::to_string(anchor.nextObjectNumber) + " /Root " +
            std::to_string(anchor.rootObjectNumber) + " 0 R" + anchor.infoTrailerFragment +
            anchor.idTrailerFragment + " /Prev " + std::to_string(anchor.previousStartxref) +
            " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n" + after_;
    return appended(base_, text);
}

} // namespace TestSupport::SignedUpdates
