#include "Seeds.hpp"

#include "Support/TestPDF.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <cstdio>
#include <functional>
#include <memory>

namespace FuzzSeeds {

namespace {

using TestSupport::SignedPDF;
using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;

const std::string signedText = "BT /F1 24 Tf 72 700 Td (I agree to pay 100 CHF) Tj ET";
const std::string forgedText = "BT /F1 24 Tf 72 700 Td (I agree to pay 999999 CHF) Tj ET";

std::string ref(std::int64_t number)
{
    return std::to_string(number) + " 0 R";
}

std::string streamObject(std::int64_t number, const std::string& data)
{
    return std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

void append(Bytes& file, const std::string& text)
{
    file.insert(file.end(), text.begin(), text.end());
}

// The document every seed signs: catalog 1 with form 6, page-tree root 2, one page 3 drawing
// content 4 in font 5, the form's /Fields array, information 8. Each shape changes what it
// needs.
struct Document {
    TestPDF::XRefForm form = TestPDF::XRefForm::table;
    std::string catalogEntries;
    std::string pagesEntries = "/Kids [3 0 R] /Count 1";
    std::string resources = "<< /Font << /F1 5 0 R >> >>";
    std::string pageEntries;
    std::string content = signedText;
    std::int64_t fieldsArray = 7;
    std::string fields = "[]";
    // Bytes after the objects that the section does not list.
    std::string unlisted;
    std::function<void(TestPDF&)> more;
};

std::string pageBody(const Document& d, const std::string& entries)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + d.resources +
           " /Contents 4 0 R" + entries + " >>";
}

SignedPDF signedDocument(const Document& d)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R" + d.catalogEntries + " >>")
        .object(2, "<< /Type /Pages " + d.pagesEntries + " >>")
        .object(3, pageBody(d, d.pageEntries))
        .stream(4, "", TestPDF::bytesOf(d.content))
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        .object(6, "<< /Fields " + ref(d.fieldsArray) + " >>")
        .object(d.fieldsArray, d.fields)
        .object(8, "<< /Title (Signed seed) >>");
    if (d.more) d.more(pdf);
    pdf.xref(d.form).beforeSection(d.unlisted).trailer("/Root 1 0 R /Info 8 0 R");
    return TestSupport::appendSignature(pdf.build().bytes, {.contentsCapacity = 3072});
}

Seed seed(std::string name, Bytes bytes, const SignedPDF& signature)
{
    return {std::move(name), std::move(bytes), signature.signedEnd};
}

TestPDF updateOf(const SignedPDF& signature)
{
    return TestPDF::appendingTo(std::make_shared<const Bytes>(signature.bytes));
}

// Where the latest revision of the file places object n, and the text of its body.
std::int64_t offsetOf(const Bytes& file, std::int64_t n)
{
    return PDFReader::parse(file).locations.at(n).offset;
}

std::string bodyOf(const Bytes& file, std::int64_t n)
{
    const auto reader = PDFReader::parse(file);
    return std::string(reader.objectBodyView(n));
}

// The array object n of the file with one more reference.
std::string arrayWith(const Bytes& file, std::int64_t n, std::int64_t added)
{
    return ZodivevErov::PAdESSealer::appendToArray(bodyOf(file, n), ref(added));
}

// ---- what follows the signed end, read strictly ----

std::string tableRow(std::int64_t offset)
{
    char row[21];
    std::snprintf(row, sizeof row, "%010lld 00000 n \n", static_cast<long long>(offset));
    return row;
}

// A new content stream, then a table that lists object 4 twice: at its new place and at its
// signed one, in the order given.
Seed duplicateRow(bool newFirst)
{
    const auto signature = signedDocument({});
    auto file = signature.bytes;
    const auto anchor =
        ZodivevErov::PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(file));
    const auto signedRow = tableRow(offsetOf(file, 4));
    const auto newRow = tableRow(static_cast<std::int64_t>(file.size()));
    append(file, streamObject(4, forgedText));
    const auto section = file.size();
    append(file, "xref\n4 1\n" + (newFirst ? newRow : signedRow) + "4 1\n" +
                     (newFirst ? signedRow : newRow) + "trailer\n<< /Size " +
                     std::to_string(anchor.nextObjectNumber) + " /Prev " +
                     std::to_string(anchor.previousStartxref) +
                     " /Root 1 0 R /Info 8 0 R >>\nstartxref\n" + std::to_string(section) +
                     "\n%%EOF\n");
    return seed(newFirst ? "duplicate-row-new-first.pdf" : "duplicate-row-new-last.pdf",
                std::move(file), signature);
}

// A cross-reference stream whose /Index ranges [3 2] and [4 1] both place object 4: first at a
// new content stream, then where it was signed.
Seed overlappingIndex()
{
    const auto signature = signedDocument({.form = TestPDF::XRefForm::stream});
    auto file = signature.bytes;
    const auto anchor =
        ZodivevErov::PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(file));
    const auto xref = anchor.nextObjectNumber;
    std::string rows;
    const auto row = [&](std::int64_t offset) {
        rows.push_back(1);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows.push_back(static_cast<char>((offset >> shift) & 0xFF));
        rows.append(2, '\0');
    };
    row(offsetOf(file, 3));
    row(static_cast<std::int64_t>(file.size()));
    row(offsetOf(file, 4));
    append(file, streamObject(4, forgedText));
    const auto section = static_cast<std::int64_t>(file.size());
    row(section);
    append(file, std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
                     " /W [1 4 2] /Index [3 2 4 1 " + std::to_string(xref) + " 1] /Prev " +
                     std::to_string(anchor.previousStartxref) +
                     " /Root 1 0 R /Info 8 0 R /Length " + std::to_string(rows.size()) +
                     " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
                     std::to_string(section) + "\n%%EOF\n");
    return seed("overlapping-index-xref-stream.pdf", std::move(file), signature);
}

// A signed file that holds, inside its signed bytes, a later copy of the content no section
// lists: a viewer that rebuilds the object map from the headers draws the copy.
SignedPDF withHiddenCopy()
{
    return signedDocument({.unlisted = streamObject(4, forgedText)});
}

std::vector<Seed> tails()
{
    const auto signature = withHiddenCopy();
    const auto appended = [&](std::string name, const std::string& tail) {
        auto file = signature.bytes;
        append(file, tail);
        return seed(std::move(name), std::move(file), signature);
    };
    return {appended("hidden-copy-startxref-999999.pdf", "startxref\n999999\n%%EOF\n"),
            appended("hidden-copy-whitespace-tail.pdf", std::string(1100, ' ')),
            appended("hidden-copy-comment-tail.pdf", "%" + std::string(1998, 'c') + "\n")};
}

// An update of the information whose bytes before its section hold a later copy of the content
// after `lead`, where a scan that takes strings, comments or arrays for plain bytes finds no
// header; then a startxref to nowhere, which makes viewers rebuild the object map from the
// headers they find.
Seed hiddenHeader(std::string name, const std::string& lead)
{
    const auto signature = signedDocument({});
    auto update = updateOf(signature);
    update.object(8, "<< /Title (Signed seed, retitled) >>")
        .beforeSection(lead + streamObject(4, forgedText));
    auto file = update.build().bytes;
    append(file, "startxref\n999999\n%%EOF\n");
    return seed(std::move(name), std::move(file), signature);
}

// A listed stream whose data runs on past the length its dictionary states.
Seed lengthShort()
{
    const auto signature = signedDocument({});
    auto update = updateOf(signature);
    const auto n = update.base()->nextObjectNumber;
    update.placedObject(n, TestPDF::bytesOf(std::to_string(n) +
                                            " 0 obj\n<< /Length 10 >>\nstream\n0123456789\n" +
                                            streamObject(4, forgedText) + "endstream\nendobj\n"));
    return seed("stream-data-past-length.pdf", update.build().bytes, signature);
}

// A listed stream whose indirect /Length names a number ten short of its data.
Seed lengthIndirect()
{
    const auto signature = signedDocument({});
    auto update = updateOf(signature);
    const auto n = update.base()->nextObjectNumber;
    update
        .placedObject(n, TestPDF::bytesOf(std::to_string(n) + " 0 obj\n<< /Length " + ref(n + 1) +
                                          " >>\nstream\n" + forgedText + "\nendstream\nendobj\n"))
        .object(n + 1, std::to_string(forgedText.size() - 10));
    return seed("stream-indirect-length-short.pdf", update.build().bytes, signature);
}

// ---- empty signature fields that draw ----

// A signature widget without a value over the signed text, added to the page and the form.
Seed emptyField(std::string name, const std::string& widgetEntries,
                const std::optional<std::string>& appearance)
{
    const Document d;
    const auto signature = signedDocument(d);
    auto update = updateOf(signature);
    const auto widget = update.base()->nextObjectNumber;
    std::string entries = widgetEntries;
    if (appearance) {
        entries += " /AP << /N " + ref(widget + 1) + " >>";
        update.stream(widget + 1, "/Type /XObject /Subtype /Form /BBox [0 0 360 40]",
                      TestPDF::bytesOf(*appearance));
    }
    update
        .object(widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Blank) "
                        "/Rect [60 690 420 730] /P 3 0 R" +
                            entries + " >>")
        .object(3, pageBody(d, " /Annots [" + ref(widget) + "]"))
        .object(d.fieldsArray, arrayWith(signature.bytes, d.fieldsArray, widget));
    return seed(std::move(name), update.build().bytes, signature);
}

// ---- the form, the annotations' order, objects with two roles ----

// The catalog names a new form: the old one with /NeedAppearances, under a new number.
Seed renumberedForm()
{
    const auto signature = signedDocument({});
    auto update = updateOf(signature);
    const auto form = update.base()->nextObjectNumber;
    auto body = bodyOf(signature.bytes, 6);
    body.insert(body.rfind(">>"), "/NeedAppearances true ");
    update.object(form, body)
        .object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm " + ref(form) + " >>");
    return seed("renumbered-acroform.pdf", update.build().bytes, signature);
}

// Two squares stacked on the text, listed the other way round after signing.
Seed swappedAnnotations()
{
    const auto square = [](const std::string& colour) {
        return TestPDF::bytesOf(colour + " rg 0 0 360 40 re f");
    };
    Document d{.pageEntries = " /Annots [10 0 R 11 0 R]"};
    d.more = [&](TestPDF& pdf) {
        pdf.object(10, "<< /Type /Annot /Subtype /Square /Rect [60 690 420 730] /AP << /N 12 0 R "
                       ">> >>")
            .object(11, "<< /Type /Annot /Subtype /Square /Rect [60 690 420 730] /AP << /N 13 0 R "
                        ">> >>")
            .stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 360 40]", square("1 0 0"))
            .stream(13, "/Type /XObject /Subtype /Form /BBox [0 0 360 40]", square("0 0 1"));
    };
    const auto signature = signedDocument(d);
    auto update = updateOf(signature);
    update.object(3, pageBody(d, " /Annots [11 0 R 10 0 R]"));
    return seed("swapped-annots.pdf", update.build().bytes, signature);
}

// The optional-content properties are also the security store: an update that changes the
// store's object shows the layer the signed file hides.
Seed optionalContentAsStore()
{
    const auto properties = [](const std::string& off) {
        return "<< /OCGs [21 0 R] /D << /Order [21 0 R] /OFF [" + off + "] >> >>";
    };
    Document d{.catalogEntries = " /OCProperties 20 0 R /DSS 20 0 R",
               .resources = "<< /Font << /F1 5 0 R >> /Properties << /oc1 21 0 R >> >>",
               .content = signedText + "\n/OC /oc1 BDC BT /F1 24 Tf 72 650 Td (Void: the signer "
                                       "does not agree) Tj ET EMC"};
    d.more = [&](TestPDF& pdf) {
        pdf.object(20, properties("21 0 R")).object(21, "<< /Type /OCG /Name (Hidden) >>");
    };
    const auto signature = signedDocument(d);
    auto update = updateOf(signature);
    update.object(20, properties(""));
    return seed("shadow-ocproperties-is-dss.pdf", update.build().bytes, signature);
}

// The page tree's /Kids is the form's /Fields: an update that lists a new "field" first puts
// a new first page in place of the signed one, as far as the tree's /Count reaches.
Seed kidsAreFields()
{
    Document d{.pagesEntries = "/Kids 22 0 R /Count 1", .fieldsArray = 22, .fields = "[3 0 R]"};
    const auto signature = signedDocument(d);
    auto update = updateOf(signature);
    const auto page = update.base()->nextObjectNumber;
    auto kids = bodyOf(signature.bytes, 22);
    kids.insert(kids.find('[') + 1, ref(page) + " ");
    update
        .object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " +
                          d.resources + " /Contents " + ref(page + 1) + " >>")
        .stream(page + 1, "", TestPDF::bytesOf(forgedText))
        .object(22, kids);
    return seed("shadow-kids-are-fields.pdf", update.build().bytes, signature);
}

} // namespace

std::vector<Seed> attackSeeds()
{
    std::vector<Seed> seeds{duplicateRow(true), duplicateRow(false), overlappingIndex()};
    for (auto& tail : tails())
        seeds.push_back(std::move(tail));
    seeds.push_back(hiddenHeader("header-after-bracket.pdf", "["));
    seeds.push_back(hiddenHeader("header-after-string-with-percent.pdf", "<< /Note (%) >> "));
    seeds.push_back(lengthShort());
    seeds.push_back(lengthIndirect());
    seeds.push_back(emptyField("empty-field-white-box.pdf", " /F 4", "1 g 0 0 360 40 re f"));
    seeds.push_back(emptyField("empty-field-background-without-appearance.pdf",
                               " /F 4 /MK << /BG [1 1 1] >>", std::nullopt));
    seeds.push_back(renumberedForm());
    seeds.push_back(swappedAnnotations());
    seeds.push_back(optionalContentAsStore());
    seeds.push_back(kidsAreFields());
    return seeds;
}

} // namespace FuzzSeeds
