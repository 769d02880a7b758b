#pragma once

// A small signed document and the updates a signer or form filler appends to it, shared by the
// revision-audit tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/RevisionAudit.hpp"

namespace ZodivevErov::RevisionAudit {
// How test failures show a verdict.
inline void PrintTo(Verdict verdict, std::ostream* out)
{
    static constexpr const char* names[] = {"allowed", "disallowed", "undetermined"};
    *out << names[static_cast<int>(verdict)];
}
} // namespace ZodivevErov::RevisionAudit

namespace RevisionAuditTest {

using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::RevisionAudit::Verdict;

// The verdict for a signature that ends at signedEnd, and whether the latest revision was asked
// for.
struct Outcome {
    Verdict verdict = Verdict::undetermined;
    bool latestCalled = false;
};

// A signature dictionary whose byte range withFramedByteRanges fills in.
inline const std::string signatureValue =
    "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange "
    "[0000000000 0000000000 0000000000 0000000000] /Contents <3082> >>";

// The file with each placeholder byte range of signatureValue framing the /Contents after it
// and reaching the end of the file, as a signer writes it (the value itself is not made).
inline Bytes withFramedByteRanges(Bytes file)
{
    const std::string placeholder = "[0000000000 0000000000 0000000000 0000000000]";
    const std::string contents = "/Contents <";
    auto at = std::search(file.begin(), file.end(), placeholder.begin(), placeholder.end());
    for (; at != file.end();
         at = std::search(at, file.end(), placeholder.begin(), placeholder.end())) {
        const auto key = std::search(at, file.end(), contents.begin(), contents.end());
        if (key == file.end()) break;
        const auto open = key + static_cast<std::ptrdiff_t>(contents.size()) - 1;
        const auto close = std::find(open, file.end(), '>');
        if (close == file.end()) break;
        const auto a = open - file.begin();
        const auto b = close + 1 - file.begin();
        const auto c = static_cast<std::ptrdiff_t>(file.size()) - b;
        char text[64];
        std::snprintf(text, sizeof text, "[%010td %010td %010td %010td]", std::ptrdiff_t{0}, a, b,
                      c);
        at = std::copy(text, text + placeholder.size(), at);
    }
    return file;
}

inline Outcome audit(const Bytes& file, std::int64_t signedEnd)
{
    const auto shared = std::make_shared<const Bytes>(withFramedByteRanges(file));
    Outcome outcome;
    std::optional<ZodivevErov::PDFReader> latest;
    outcome.verdict = ZodivevErov::RevisionAudit::verdict(
        shared, signedEnd, [&]() -> const ZodivevErov::PDFReader* {
            outcome.latestCalled = true;
            try {
                latest = ZodivevErov::PDFReader::parse(shared);
            } catch (const ZodivevErov::SigningError&) {
                return nullptr;
            }
            return &*latest;
        });
    return outcome;
}

// qpdf is a reference: missing, a test skips on a developer's machine and fails where references
// are required.
inline bool haveQpdf()
{
    return TestSupport::referencePresent(TestSupport::haveProgram("qpdf"), "qpdf is not installed");
}

// Numbers qpdf lists at another place, or only, in the whole file than in the signed revision,
// less the cross-reference and object streams TestPDF numbered itself.
inline std::set<std::int64_t> relocatedByQpdf(const Bytes& whole, std::int64_t signedEnd,
                                              const TestPDF::File& written)
{
    TestSupport::TemporaryDirectory directory;
    const auto signedPath = directory.path() / "signed.pdf";
    const auto wholePath = directory.path() / "whole.pdf";
    TestSupport::writeFile(signedPath,
                           ZodivevErov::ByteView(whole).first(static_cast<std::size_t>(signedEnd)));
    TestSupport::writeFile(wholePath, whole);
    const auto before = TestSupport::qpdfXref(signedPath);
    const auto after = TestSupport::qpdfXref(wholePath);
    std::set<std::int64_t> moved;
    for (const auto& [number, location] : after) {
        const auto found = before.find(number);
        if (found == before.end() || !(found->second == location)) moved.insert(number);
    }
    for (const auto& numbers : {written.xrefStreamNumbers, written.objectStreamNumbers}) {
        for (const auto number : numbers)
            moved.erase(number);
    }
    return moved;
}

// The exit status of qpdf --check: 0 when it finds nothing to report.
inline int qpdfCheck(const Bytes& bytes)
{
    TestSupport::TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    TestSupport::writeFile(path, bytes);
    return TestSupport::runCommand("qpdf --check " + TestSupport::quoted(path) + " >/dev/null 2>&1")
        .exitCode;
}

// Where the signed document keeps its /Annots, /Fields and /AcroForm.
struct Shape {
    bool annotsIndirect = false;
    bool fieldsIndirect = false;
    bool acroFormIndirect = true;
};

// Objects: 1 catalog, 2 page-tree root, 3 page, 4 content stream, 5 AcroForm (when indirect),
// 6 an empty signature field, 7 document information, 8 XMP metadata, 9 a text field widget with
// /Ff 4, 20 the /Annots array and 21 the /Fields array (when indirect).
class Document {
public:
    // `catalogEntries` stand in the catalog of every revision (a /Perms dictionary, say).
    explicit Document(Shape shape = {}, std::string catalogEntries = "")
        : shape_(shape), catalogEntries_(std::move(catalogEntries))
    {
    }

    static std::string annotsArray(const std::string& extra = "")
    {
        return "[6 0 R 9 0 R" + extra + "]";
    }
    std::string acroForm(const std::string& fieldsExtra = "", const std::string& extra = "") const
    {
        return "<< /Fields " +
               (shape_.fieldsIndirect ? std::string("21 0 R") : annotsArray(fieldsExtra)) +
               " /DA (/Helv 0 Tf 0 g)" + extra + " >>";
    }
    std::string catalog(const std::string& extra = "", const std::string& fieldsExtra = "",
                        const std::string& formExtra = "") const
    {
        return "<< /Type /Catalog /Pages 2 0 R /Metadata 8 0 R /AcroForm " +
               (shape_.acroFormIndirect ? std::string("5 0 R") : acroForm(fieldsExtra, formExtra)) +
               catalogEntries_ + extra + " >>";
    }
    std::string page(const std::string& annotsExtra = "", const std::string& extra = "",
                     const std::string& contents = "4 0 R") const
    {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents +
               " /Annots " +
               (shape_.annotsIndirect ? std::string("20 0 R") : annotsArray(annotsExtra)) + extra +
               " >>";
    }
    static std::string signatureField(const std::string& extra = "")
    {
        return "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /P 3 0 R "
               "/F 132" +
               extra + " >>";
    }
    static std::string textField(const std::string& flags = "4")
    {
        return "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Ff " + flags +
               " /Rect [10 10 200 30] /P 3 0 R >>";
    }

    // The signed revision, with another page-tree root when given.
    TestPDF base(const std::string& pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") const
    {
        TestPDF pdf;
        pdf.object(1, catalog())
            .object(2, pages)
            .object(3, page())
            .stream(4, "", TestPDF::bytesOf("BT /F1 12 Tf 72 700 Td (Hello) Tj ET"))
            .object(6, signatureField())
            .object(7, "<< /Producer (TestPDF) >>")
            .stream(8, "/Type /Metadata /Subtype /XML", TestPDF::bytesOf("<x:xmpmeta/>"))
            .object(9, textField());
        if (shape_.acroFormIndirect) pdf.object(5, acroForm());
        if (shape_.annotsIndirect) pdf.object(20, annotsArray());
        if (shape_.fieldsIndirect) pdf.object(21, annotsArray());
        pdf.trailer("/Root 1 0 R /Info 7 0 R");
        return pdf;
    }

    // A signature in a new field: value dictionary 10, widget 11 with appearance 12, the
    // widget in /Annots and /Fields, /SigFlags, and a document security store 13 with its
    // certificate array 14, VRI dictionary 15 and certificate 16 (`value` in place of the
    // signature dictionary). The catalog is rewritten in
    // place, or under number 30 when `newCatalog`; `moreAnnots` follow the widget in /Annots.
    void sign(TestPDF& pdf, bool newCatalog = false, const std::string& moreAnnots = "",
              const std::string& value = signatureValue) const
    {
        pdf.object(10, value)
            .object(11, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature2) /V 10 0 R "
                        "/Rect [0 0 0 0] /P 3 0 R /F 132 /AP << /N 12 0 R >> >>")
            .stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 0 0]", {})
            .object(13, "<< /Type /DSS /Certs 14 0 R /VRI 15 0 R >>")
            .object(14, "[16 0 R]")
            .object(15, "<< /ABCDEF << /Cert [16 0 R] >> >>")
            .stream(16, "", TestPDF::bytesOf("certificate"));
        if (shape_.annotsIndirect) {
            pdf.object(20, annotsArray(" 11 0 R" + moreAnnots));
        } else {
            pdf.object(3, page(" 11 0 R" + moreAnnots));
        }
        if (shape_.acroFormIndirect) {
            pdf.object(5, acroForm(" 11 0 R", " /SigFlags 3"));
        }
        if (shape_.fieldsIndirect) pdf.object(21, annotsArray(" 11 0 R"));
        const auto catalogText = catalog(" /DSS 13 0 R", " 11 0 R", " /SigFlags 3");
        if (newCatalog) {
            pdf.object(30, catalogText).trailer("/Root 30 0 R /Info 7 0 R");
        } else {
            pdf.object(1, catalogText);
        }
    }

private:
    Shape shape_;
    std::string catalogEntries_;
};

} // namespace RevisionAuditTest
