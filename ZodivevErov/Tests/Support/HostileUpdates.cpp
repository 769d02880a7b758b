/*
 * Builds signed PDF documents in which one thing is repeated many times: objects, pages,
 * annotations, widgets or signatures. The shapes start from a small valid document, sign it, and
 * in most cases append an update, so that a reader has changes after the signature to judge.
 * Object numbers are worked out before anything is written, because references name objects that
 * are added later. Several shapes share one object among many users, so the work of following
 * every reference can grow with a product while the file grows with a sum.
 */
#include "Support/HostileUpdates.hpp"

#include "Support/TestPDF.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFReader.hpp"

#include <memory>
#include <string>

namespace TestSupport::HostileUpdates {

using ZodivevErov::Bytes;

namespace {

// Objects every shape's document starts with: the catalog (1), the page-tree root (2), a
// content stream (3) that writes with the font (4), and the document information (5). Page
// objects and what the shape adds are numbered from `firstFree` on.
constexpr std::int64_t firstFree = 6;

std::string ref(std::int64_t number)
{
    return std::to_string(number) + " 0 R";
}

// References to `count` consecutive objects from `first` on, each followed by a space.
std::string refs(std::int64_t first, std::int64_t count)
{
    std::string text;
    for (std::int64_t k = 0; k < count; ++k)
        text += ref(first + k) + " ";
    return text;
}

// The document's fixed objects. `catalogEntries` and `rootEntries` go into the catalog and the
// page-tree root beside what they always hold.
TestPDF document(const std::string& catalogEntries, const std::string& rootEntries)
{
    // `catalogEntries` lands directly after "0 R", so it must be empty or begin with a space.
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R" + catalogEntries + " >>")
        .object(2, "<< /Type /Pages " + rootEntries + " >>")
        .stream(3, "", TestPDF::bytesOf("BT /F0 24 Tf 72 700 Td (Hostile but signed) Tj ET"))
        .object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        .object(5, "<< /Title (Hostile update) >>")
        .trailer("/Root 1 0 R /Info 5 0 R");
    return pdf;
}

std::string page(const std::string& entries)
{
    // The same holds for `entries`. A page given no /Resources here depends on those of the
    // page-tree root.
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R" + entries + " >>";
}

// A page-tree root of the pages numbered from `first` on.
std::string pageKids(std::int64_t first, std::int64_t pages)
{
    return "/Kids [" + refs(first, pages) + "] /Count " + std::to_string(pages);
}

const std::string ownFont = " /Resources << /Font << /F0 4 0 R >> >>";

// The built document signed once.
Bytes signedOnce(const TestPDF& pdf)
{
    return appendSignature(pdf.build().bytes).bytes;
}

// The signed file followed by an update that gives the document information a new title.
Bytes informationRewritten(const Bytes& signedFile)
{
    auto update = TestPDF::appendingTo(std::make_shared<const Bytes>(signedFile));
    update.object(5, "<< /Title (Rewritten after signing) >>");
    return update.build().bytes;
}

// One page and a form whose /Fields is an array object, signed once.
constexpr std::int64_t onePageForm = firstFree + 1;
constexpr std::int64_t onePageFields = firstFree + 2;
// The page is object 6, the form 7 and the array 8. With the array as an object of its own, an
// update can replace it without touching the form.
Bytes onePageSigned()
{
    auto pdf = document(" /AcroForm " + ref(onePageForm), pageKids(firstFree, 1));
    pdf.object(firstFree, page(ownFont))
        .object(onePageForm, "<< /Fields " + ref(onePageFields) + " >>")
        .object(onePageFields, "[]");
    return signedOnce(pdf);
}

} // namespace

Bytes manySmallObjects(std::int64_t count)
{
    auto update = TestPDF::appendingTo(std::make_shared<const Bytes>(onePageSigned()));
    // Signing adds to the document, so the first free number is asked of the signed file and not
    // counted from `firstFree`. No object written here is referred to by another.
    const auto first = update.base()->nextObjectNumber;
    const std::string esses(32, 's');
    for (std::int64_t k = 0; k < count; ++k)
        update.object(first + k, "<< /K " + std::to_string(k) + " /S (" + esses + ") >>");
    return update.build().bytes;
}

Bytes inheritedResources(std::int64_t pages, std::int64_t entries)
{
    std::string fonts;
    // All names lead to the same font object. `entries` must be at least 1, since the page content
    // writes with /F0.
    for (std::int64_t k = 0; k < entries; ++k)
        fonts += "/F" + std::to_string(k) + " 4 0 R ";
    auto pdf =
        document("", pageKids(firstFree, pages) + " /Resources << /Font << " + fonts + ">> >>");
    // Pages without resources of their own inherit the whole dictionary. Looking at it anew for
    // each page costs pages × entries: 100 pages and 1000 names make 100,000 steps.
    for (std::int64_t k = 0; k < pages; ++k)
        pdf.object(firstFree + k, page(""));
    return informationRewritten(signedOnce(pdf));
}

Bytes sharedAnnotations(std::int64_t pages, std::int64_t annotations)
{
    const auto annots = firstFree;
    const auto appearance = annots + 1;
    const auto firstAnnotation = appearance + 1;
    // With three annotations and two pages the array is 6, the appearance 7, the annotations 8 to
    // 10 and the pages 11 and 12.
    const auto firstPage = firstAnnotation + annotations;
    auto pdf = document("", pageKids(firstPage, pages));
    pdf.object(annots, "[" + refs(firstAnnotation, annotations) + "]")
        .stream(appearance, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]",
                TestPDF::bytesOf("0 0 10 10 re S"));
    for (std::int64_t k = 0; k < annotations; ++k) {
        pdf.object(firstAnnotation + k, "<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] "
                                        "/AP << /N " +
                                            ref(appearance) + " >> >>");
    }
    // Every page names the same array, and every annotation in it the same appearance, so a walk
    // page by page meets each annotation once per page.
    for (std::int64_t k = 0; k < pages; ++k)
        pdf.object(firstPage + k, page(ownFont + " /Annots " + ref(annots)));
    return informationRewritten(signedOnce(pdf));
}

Bytes widgetKidsSigned(std::int64_t kids)
{
    const auto pageNumber = firstFree;
    const auto form = pageNumber + 1;
    const auto field = form + 1;
    const auto firstKid = field + 1;
    auto pdf = document(" /AcroForm " + ref(form), pageKids(pageNumber, 1));
    // Each kid is listed twice, as an annotation of the page and as a kid of the field, and points
    // back to both. The field has no /V, so it stays unsigned beside the signature added
    // afterwards.
    pdf.object(pageNumber, page(ownFont + " /Annots [" + refs(firstKid, kids) + "]"))
        .object(form, "<< /Fields [" + ref(field) + "] >>")
        .object(field, "<< /FT /Sig /T (Empty) /Kids [" + refs(firstKid, kids) + "] >>");
    for (std::int64_t k = 0; k < kids; ++k) {
        pdf.object(firstKid + k, "<< /Type /Annot /Subtype /Widget /Parent " + ref(field) + " /P " +
                                     ref(pageNumber) + " /Rect [0 0 0 0] /F 132 >>");
    }
    return informationRewritten(signedOnce(pdf));
}

Bytes widgetKidsAdded(std::int64_t kids)
{
    const auto signedFile = std::make_shared<const Bytes>(onePageSigned());
    const auto reader = ZodivevErov::PDFReader::parse(signedFile);
    // The array is read back from the signed file instead of being taken as the "[]" it began as,
    // so that entries added by signing stay in it.
    const ZodivevErov::PDFTextView body = reader.objectBodyView(onePageFields);
    // Cuts from the first "[" to the last "]", both included, and drops whatever surrounds the
    // array.
    const auto fields = body.substr(body.find('['), body.rfind(']') - body.find('[') + 1);
    auto update = TestPDF::appendingTo(signedFile);
    const auto field = update.base()->nextObjectNumber;
    const auto firstKid = field + 1;
    // The array and the page are written again under their old numbers, which makes the update
    // replace them; the field and its kids get new numbers. Here the widgets arrive after the
    // signature, where widgetKidsSigned has them before it.
    update.object(onePageFields, ZodivevErov::PAdESSealer::appendToArray(fields, ref(field)))
        .object(firstFree, page(ownFont + " /Annots [" + refs(firstKid, kids) + "]"))
        .object(field, "<< /FT /Sig /T (Added) /Kids [" + refs(firstKid, kids) + "] >>");
    for (std::int64_t k = 0; k < kids; ++k) {
        update.object(firstKid + k, "<< /Type /Annot /Subtype /Widget /Parent " + ref(field) +
                                        " /P " + ref(firstFree) + " /Rect [0 0 0 0] /F 132 >>");
    }
    return update.build().bytes;
}

SignedInTurn signedInTurn(std::int64_t count, std::size_t fillerBytes)
{
    SignedInTurn result;
    result.bytes = unsignedPDF({.fillerBytes = fillerBytes});
    for (std::int64_t k = 0; k < count; ++k) {
        // Each round signs the whole output of the round before, so the ranges end up in signing
        // order and later signatures are made over files that already hold the earlier ones. A
        // count of 0 returns the unsigned document and no ranges.
        auto signed1 = appendSignature(result.bytes);
        result.byteRanges.push_back(signed1.byteRange);
        result.bytes = std::move(signed1.bytes);
    }
    return result;
}

} // namespace TestSupport::HostileUpdates
