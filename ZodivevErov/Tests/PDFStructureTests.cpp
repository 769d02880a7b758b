/*
 * Checks what is gathered from an existing PDF before an incremental update is appended to it. One
 * entry point, parse, takes a page index and collects the page, form, fields, locks, metadata and
 * trailer entries; the other, parseForIncrementalUpdate, needs no page and returns an anchor with
 * the catalog, the document security store and the next free object number. Most tests build a
 * small file with sourceDocument, parse it one or both ways and compare fields or the exact error
 * text. Encrypted sources come from qpdf, and the last test appends an update of its own and has
 * qpdf read it back.
 */
#include "PDFStructureTestSupport.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <zlib.h>

using StructureTest::fileOf;
using StructureTest::pdfErrorOf;
using StructureTest::qpdfRewrite;
using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;

namespace {

using Annots = PDFStructure::ExistingAnnots;
using Objects = std::vector<std::pair<std::int64_t, std::string>>;

// Catalog 1, pages 2, page 3; `pageExtra` and `catalogExtra` go into their
// dictionaries.
TestPDF sourceDocument(const std::string& pageExtra, const std::string& catalogExtra = "",
                       const Objects& objects = {})
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] " + pageExtra + " >>")
        .trailer("/Root 1 0 R");
    // Extra objects follow the three fixed ones, so the last one passed in is also the last in the
    // file. The test for the largest object number depends on that order.
    for (const auto& [number, body] : objects)
        pdf.object(number, body);
    return pdf;
}

PDFStructure parsed(const TestPDF& pdf, std::int64_t page = 0)
{
    return PDFStructure::parse(fileOf(pdf), page);
}

PDFStructure parsed(const Bytes& file, std::int64_t page = 0)
{
    return PDFStructure::parse(std::make_shared<const Bytes>(file), page);
}

// An incremental update of `file` that rewrites the objects, with a classic
// section.
Bytes appendUpdate(const Bytes& file, const Objects& objects, const std::string& trailerEntries,
                   std::int64_t previousStartxref, std::int64_t size)
{
    // The newline separates the first object from the source's last line. It is part of the
    // update's size, so the offsets below already count it.
    std::string update = "\n";
    std::string table = "xref\n";
    for (const auto& [number, body] : objects) {
        // Offsets count from the start of the whole file: behind a source of 1000 bytes the first
        // object lies at 1001.
        const auto offset = file.size() + update.size();
        update += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        char entry[32];
        // A classic entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter n and a two-byte line end, here a space and a newline.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        // Each object gets its own subsection with a count of 1, so the numbers need not be
        // consecutive.
        table += std::to_string(number) + " 1\n" + entry;
    }
    // Taken before the table is appended, so that it points at the word "xref".
    const auto xrefOffset = file.size() + update.size();
    // /Prev leads to the source's own section, through which the objects not rewritten here are
    // still found. The newest trailer is the one readers use, so trailerEntries has to repeat
    // /Root and, for an encrypted source, /Encrypt and /ID.
    update += table + "trailer\n<< /Size " + std::to_string(size) + " /Prev " +
              std::to_string(previousStartxref) + " " + trailerEntries + " >>\nstartxref\n" +
              std::to_string(xrefOffset) + "\n%%EOF\n";
    Bytes out = file;
    out.insert(out.end(), update.begin(), update.end());
    return out;
}

TEST(PDFStructure, PageAnnotations)
{
    struct Case {
        const char* name;
        std::string pageExtra;
        std::optional<Annots> expected;
    };
    // An indirect array is reported with its number and text. When the reference leads to
    // something other than an array, the result carries the page dictionary with the /Annots entry
    // cut out; the spaces on both sides of the entry remain, hence the two before /Rotate.
    const Case cases[] = {
        {"indirect array", "/Annots 9 0 R", Annots{Annots::IndirectArray{9, "[7 0 R]"}}},
        {"reference to a dictionary", "/Annots 8 0 R /Rotate 0",
         Annots{Annots::NonArrayReference{"<< /Type /Page /Parent 2 0 R /MediaBox "
                                          "[0 0 200 100]  /Rotate 0 >>"}}},
        {"inline array", "/Annots [7 0 R]", Annots{Annots::InlineArray{}}},
        {"none", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets the same objects 7, 8 and 9, so the outcome depends only on what the
        // page's /Annots says.
        const auto s = parsed(sourceDocument(
            c.pageExtra, "", {{7, "<< /Subtype /Link >>"}, {8, "<< /A 1 >>"}, {9, "[7 0 R]"}}));
        EXPECT_EQ(s.existingAnnots, c.expected);
    }
    // Here object 9 is left out. A dangling /Annots is an error, while a dangling /AcroForm
    // reference is dropped, as the next test shows.
    EXPECT_EQ(pdfErrorOf([] { (void)parsed(sourceDocument("/Annots 9 0 R")); }),
              "object 9 not in xref");
}

TEST(PDFStructure, ObjectNumbers)
{
    // /Size as written is one above the highest object, 12 here.
    const auto eleven = sourceDocument("", "", {{11, "<< >>"}});
    // The maximum is the larger of /Size minus 1 and the highest object present; both are 11 here.
    EXPECT_EQ(parsed(eleven).maxObjectNumber, 11);
    EXPECT_EQ(PDFStructure::parseForIncrementalUpdate(fileOf(eleven)).nextObjectNumber, 12);

    // A /Size below the highest object, and one far above it.
    const auto twenty = sourceDocument("", "", {{20, "<< >>"}}).build().bytes;
    // The edit changes the trailer's length, but the trailer lies behind the objects and the
    // table, so the recorded offsets still hold. With /Size 5 the object number 20 wins over 4.
    const auto small = TestPDF::replacingLast(twenty, "/Size 21", "/Size 5");
    EXPECT_EQ(parsed(small).maxObjectNumber, 20);
    EXPECT_EQ(PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(small))
                  .nextObjectNumber,
              21);
    // /Size 900 claims the numbers up to 899, so 899 counts as taken although 20 is the highest
    // object present.
    const auto large = TestPDF::replacingLast(twenty, "/Size 21", "/Size 900");
    EXPECT_EQ(parsed(large).maxObjectNumber, 899);
    EXPECT_EQ(PDFStructure::parseForIncrementalUpdate(std::make_shared<const Bytes>(large))
                  .nextObjectNumber,
              900);

    // A form reference into nowhere is dropped but keeps its number taken.
    const auto dangling = parsed(sourceDocument("", "/AcroForm 40 0 R /Lang (de)"));
    // The reference is cut from the catalog text and the spaces around it stay, hence the two
    // before /Lang.
    EXPECT_EQ(dangling.rootDictBody, "<< /Type /Catalog /Pages 2 0 R  /Lang (de) >>");
    EXPECT_EQ(dangling.existingAcroForm, std::nullopt);
    // No object 40 exists, but a new object with that number would become the target of the
    // reference still present in the source bytes.
    EXPECT_EQ(dangling.maxObjectNumber, 40);
    // The anchor keeps the catalog as it is.
    EXPECT_EQ(
        PDFStructure::parseForIncrementalUpdate(fileOf(sourceDocument("", "/AcroForm 40 0 R")))
            .rootDictBody,
        "<< /Type /Catalog /Pages 2 0 R /AcroForm 40 0 R >>");
}

TEST(PDFStructure, TheLargestObjectNumberLeavesNoRoom)
{
    // The next number would be this value plus one, which int64_t cannot hold, so both entry
    // points have to refuse the file.
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const auto built = sourceDocument("", "", {{99, "<< >>"}}).build();
    // Object 99 is written last, so renaming it moves only the section after it.
    auto file = TestPDF::replacingLast(built.bytes, "99 0 obj", std::to_string(largest) + " 0 obj");
    // The subsection header in the table must carry the new number as well. The newlines around it
    // keep the match to that whole line.
    file = TestPDF::replacingLast(file, "\n99 1\n", "\n" + std::to_string(largest) + " 1\n");
    // The largest value has 19 digits and replaces 2, so the section starts 17 bytes later and
    // startxref has to grow by 17. The renamed line inside the table lies behind that start and
    // does not count.
    const auto shift = static_cast<std::int64_t>(std::to_string(largest).size() - 2);
    file =
        TestPDF::replacingLast(file, "startxref\n" + std::to_string(built.sectionOffsets.back()),
                               "startxref\n" + std::to_string(built.sectionOffsets.back() + shift));
    const auto data = std::make_shared<const Bytes>(file);
    // Makes sure the edited file still parses and lists the renamed object, so that the errors
    // below come from the number and not from a broken edit.
    ASSERT_TRUE(PDFReader::parse(data).locations.contains(largest));
    const auto message =
        "object number " + std::to_string(largest) + " leaves no object number for new objects";
    EXPECT_EQ(pdfErrorOf([&] { (void)PDFStructure::parse(data, 0); }), message);
    EXPECT_EQ(pdfErrorOf([&] { (void)PDFStructure::parseForIncrementalUpdate(data); }), message);

    // A form reference that points nowhere keeps its number taken.
    const auto dangling =
        fileOf(sourceDocument("", "/AcroForm " + std::to_string(largest) + " 0 R"));
    EXPECT_EQ(pdfErrorOf([&] { (void)PDFStructure::parse(dangling, 0); }), message);
}

TEST(PDFStructure, GenerationZeroIsRequiredOfRevisedObjects)
{
    TestPDF pageGenerationOne;
    pageGenerationOne.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [7 1 R] /Count 1 >>")
        .object(7, "<< /Type /Page /Parent 2 0 R >>", 1)
        .trailer("/Root 1 0 R");
    // The rule concerns objects that an update would revise, here the page. An /Info reference
    // with generation 3 is accepted in the trailer test further down.
    EXPECT_EQ(pdfErrorOf([&] { (void)parsed(pageGenerationOne); }),
              "object 7 has generation 1; revising it is not supported, not signed");

    // An object inside an object stream has generation 0 by definition, so a packed page passes
    // the check.
    TestPDF packedPage;
    packedPage.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [7 0 R] /Count 1 >>")
        .packedObject(7, "<< /Type /Page /Parent 2 0 R >>")
        .xref(TestPDF::XRefForm::stream)
        .trailer("/Root 1 0 R");
    const auto s = parsed(packedPage);
    EXPECT_EQ(s.pageObjectNumber, 7);
    // Only the page was packed; the catalog and the tree root are ordinary objects and do not
    // appear in the set.
    EXPECT_EQ(s.compressedObjects, std::set<std::int64_t>{7});
    EXPECT_TRUE(s.usesXRefStream);
    // The source is not encrypted, so even an object from an object stream comes back with its
    // strings unchanged.
    EXPECT_EQ(s.reemitted(7, "<< /T (x) >>"), "<< /T (x) >>");

    TestPDF catalogGenerationTwo;
    catalogGenerationTwo.object(1, "<< /Type /Catalog /Pages 2 0 R >>", 2)
        .object(2, "<< /Type /Pages /Kids [] >>")
        .trailer("/Root 1 2 R");
    // The empty /Kids plays no part, because this entry point does not look up a page. The catalog
    // itself fails the generation check.
    EXPECT_EQ(pdfErrorOf([&] {
                  (void)PDFStructure::parseForIncrementalUpdate(fileOf(catalogGenerationTwo));
              }),
              "object 1 has generation 2; revising it is not supported, not signed");
}

TEST(PDFStructure, MissingEntriesFailWithTheirMessages)
{
    TestPDF noRoot;
    noRoot.object(1, "<< /Type /Catalog /Pages 2 0 R >>").trailer("/Info 1 0 R");
    TestPDF noPages;
    // The value 2 is a plain integer and not a reference, so the entry counts as missing.
    noPages.object(1, "<< /Type /Catalog /Pages 2 >>").trailer("/Root 1 0 R");
    EXPECT_EQ(pdfErrorOf([&] { (void)parsed(noRoot); }), "trailer missing /Root reference");
    EXPECT_EQ(pdfErrorOf([&] { (void)PDFStructure::parseForIncrementalUpdate(fileOf(noRoot)); }),
              "trailer missing /Root reference");
    EXPECT_EQ(pdfErrorOf([&] { (void)parsed(noPages); }), "catalog missing /Pages reference");
    EXPECT_EQ(pdfErrorOf([&] { (void)parsed(sourceDocument(""), 1); }),
              "page index 1 out of range (0..<1)");
    // The form's dictionary ends in a single ">", so the catalog's closing brackets are used up by
    // the form and the catalog stays open. This is reported as an error, not treated as a catalog
    // without a form.
    EXPECT_EQ(pdfErrorOf([&] { (void)parsed(sourceDocument("", "/AcroForm << /Fields [] >")); }),
              "unbalanced dictionary brackets");
}

// The array as the source writes it, and below it the fragment expected back: the space between
// the two strings is gone, and one is added at the end so that further entries can follow
// directly.
const std::string id = "/ID [<0102ABCD> <EEFF>]";
const std::string idFragment = "/ID [<0102ABCD><EEFF>] ";

TEST(PDFStructure, TrailerFragmentsOfAPlainSource)
{
    TestPDF pdf = sourceDocument("", "", {{5, "<< /Title (t) >>"}});
    pdf.object(6, "<< /Producer (p) >>", 3).trailer("/Root 1 0 R /Info 6 3 R " + id);
    const auto s = parsed(pdf);
    // A nonzero generation is carried into the reference here, not refused as it is for the page
    // or the catalog.
    EXPECT_EQ(s.infoTrailerFragment, "/Info 6 3 R ");
    EXPECT_EQ(s.idTrailerFragment, idFragment);
    EXPECT_EQ(s.encryptTrailerFragment, "");
    EXPECT_EQ(s.crypt, std::nullopt);
    const auto anchor = PDFStructure::parseForIncrementalUpdate(fileOf(pdf));
    EXPECT_EQ(anchor.infoTrailerFragment, "/Info 6 3 R ");
    EXPECT_EQ(anchor.idTrailerFragment, idFragment);

    const auto reader = StructureTest::readerOf(pdf);
    // Without an /Info number the fragment is empty, so it can be joined into a trailer without a
    // check.
    EXPECT_EQ(PDFStructure::makeInfoTrailerFragment(std::nullopt, reader), "");
    // An /Info object the reader does not know is written with generation 0.
    EXPECT_EQ(PDFStructure::makeInfoTrailerFragment(44, reader), "/Info 44 0 R ");
    EXPECT_EQ(parsed(sourceDocument("")).idTrailerFragment, "");
}

// /Encrypt as qpdf writes it (a reference), and moved inline into the trailer.
TEST(PDFStructure, TrailerFragmentsOfAnEncryptedSource)
{
    auto plain = sourceDocument("").trailer("/Root 1 0 R " + id).build().bytes;
    // Without object streams qpdf writes a classic table and trailer. The replacements below edit
    // that trailer, which lies behind all objects, so no offset moves.
    const auto encrypted =
        qpdfRewrite(plain, std::string("--object-streams=disable ") + StructureTest::encryptAES256);
    if (!encrypted) ZE_REFERENCE_MISSING("qpdf not installed");
    const auto reader = PDFReader::parse(std::make_shared<const Bytes>(*encrypted));
    const auto encryptNumber = PDFReader::objectRef("/Encrypt", reader.trailerDict);
    ASSERT_TRUE(encryptNumber);
    const auto reference = "/Encrypt " + std::to_string(*encryptNumber) + " 0 R";
    // qpdf keeps the first identifier and makes a new second one.
    const auto newIdFragment =
        "/ID " + *PDFReader::rawArrayText("/ID", reader.trailerDictBytes) + " ";
    ASSERT_EQ(newIdFragment.rfind("/ID [<0102ABCD><", 0), 0U);
    const auto s = parsed(*encrypted);
    ASSERT_TRUE(s.crypt);
    EXPECT_EQ(s.idTrailerFragment, newIdFragment);
    // For an encrypted source this fragment already ends with the /ID entry. A trailer therefore
    // takes either this fragment or the plain /ID one; with both, /ID would appear twice.
    EXPECT_EQ(s.encryptTrailerFragment, reference + " " + newIdFragment);

    const auto dictionary =
        PDFReader::dictionaryBody(PDFReader::bytesOfText(reader.objectBody(*encryptNumber)), 0);
    // The trailer now holds the dictionary itself, and the fragment has to repeat its text as it
    // stands, since the key data in it is needed to read the file.
    const auto inlined = TestPDF::replacingLast(*encrypted, reference, "/Encrypt " + dictionary);
    EXPECT_EQ(parsed(inlined).encryptTrailerFragment,
              "/Encrypt " + dictionary + " " + newIdFragment);
    const auto formFeed = TestPDF::replacingLast(*encrypted, reference, "/Encrypt\f" + dictionary);
    // Confirms that the reader still recognises the encryption with a form feed after the key. The
    // failure below therefore comes from building the fragment, and parse must fail there: an
    // update whose trailer lacks /Encrypt would leave the encrypted objects unreadable.
    ASSERT_TRUE(PDFReader::parse(std::make_shared<const Bytes>(formFeed)).crypt);
    EXPECT_EQ(pdfErrorOf([&] { (void)parsed(formFeed); }),
              "encrypted source: trailer /Encrypt is neither a reference nor a "
              "dictionary");
}

TEST(PDFStructure, LockedDocuments)
{
    const std::string form = "/AcroForm << /Fields [5 0 R] >>";
    // Builds a signature field that is already signed, through /V, by a signature with a DocMDP
    // transform of permission 2. The lock text goes into the field's dictionary.
    const auto signedField = [](const std::string& lock) {
        return Objects{{5, "<< /FT /Sig /T (S) /V 10 0 R " + lock + " >>"},
                       {10, "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP "
                            "/TransformParams << /P 2 >> >>] >>"}};
    };
    struct Case {
        const char* name;
        std::string catalogExtra;
        Objects objects;
        std::optional<std::int64_t> permission;
        bool locked;
    };
    // The permission is taken by way of the catalog's /Perms: both field lock rows hold the same
    // signature with /P 2 but no /Perms, and expect none. Permission 1 locks the document and 2
    // does not. A signed field's lock counts when its action is /All, while /Include, which names
    // single fields, leaves the document open.
    const Case cases[] = {
        {"certified with permission 1",
         "/Perms << /DocMDP 10 0 R >>",
         {{10, "<< /Reference [<< /TransformMethod /DocMDP /TransformParams << "
               "/P 1 >> >>] >>"}},
         1,
         true},
        {"certified with permission 2", "/Perms << /DocMDP 10 0 R >> " + form, signedField(""), 2,
         false},
        {"field lock /All", form, signedField("/Lock << /Action /All >>"), std::nullopt, true},
        {"field lock /Include", form, signedField("/Lock << /Action /Include /Fields [(S)] >>"),
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = parsed(sourceDocument("", c.catalogExtra, c.objects));
        EXPECT_EQ(s.docMDPPermission, c.permission);
        EXPECT_EQ(s.isLocked, c.locked);
    }
}

TEST(PDFStructure, FormAndFields)
{
    // The form and its /Fields array are separate objects, 4 and 8, and the result has to give the
    // number and text of both, since adding a field changes the array and not the form.
    const auto s = parsed(sourceDocument("/Annots 9 0 R", "/AcroForm 4 0 R",
                                         {{4, "<< /Fields 8 0 R >>"},
                                          {8, "[5 0 R 6 0 R]"},
                                          {5, "<< /FT /Sig /T (Empty) >>"},
                                          {6, "<< /FT /Tx /T (Name) >>"},
                                          {9, "[5 0 R]"}}));
    ASSERT_TRUE(s.existingAcroForm);
    EXPECT_EQ(*s.existingAcroForm,
              (PDFStructure::ExistingAcroForm{4, "<< /Fields 8 0 R >>",
                                              PDFStructure::NumberedText{8, "[5 0 R 6 0 R]"}}));
    EXPECT_EQ(s.existingFieldNames, (std::set<std::string>{"Empty", "Name"}));
    // Field 5 is a signature field without /V, so it is open for signing. Field 6 is a text field
    // and adds only its name.
    ASSERT_EQ(s.unsignedSignatureFields.size(), 1U);
    EXPECT_EQ(s.unsignedSignatureFields.at("Empty").objectNumber, 5);
    EXPECT_EQ(s.pageObjectNumber, 3);
    EXPECT_EQ(s.pageGeometry.mediaBox, (ZodivevErov::Rect{0, 0, 200, 100}));
    EXPECT_EQ(s.rootObjectNumber, 1);
    EXPECT_FALSE(s.recovered);

    // Unlike resolveAcroForm, the builder does not pass over a form it cannot
    // read.
    EXPECT_EQ(pdfErrorOf([] { (void)parsed(sourceDocument("", "/AcroForm << /Fields 8 0 R >>")); }),
              "object 8 not in xref");
}

Bytes deflated(const std::string& text)
{
    // compressBound gives the worst-case length, which compress needs as the buffer's capacity. On
    // return size holds the length actually written, and the buffer is cut to it. The zlib format
    // produced is the one /FlateDecode expects.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                       static_cast<uLong>(text.size())),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(PDFStructure, PDFAPartFromXMP)
{
    const std::string attribute =
        R"(<?xpacket begin=""?><x:xmpmeta><rdf:RDF><rdf:Description pdfaid:part="3" )"
        R"(pdfaid:conformance="B"/></rdf:RDF></x:xmpmeta>)";
    const std::string element =
        "<rdf:Description><pdfaid:part>2</pdfaid:part><pdfaid:conformance>U</"
        "pdfaid:conformance>"
        "</rdf:Description>";
    struct Case {
        const char* name;
        std::string dictEntries;
        Bytes data;
        std::optional<std::int64_t> expected;
    };
    // The row with the other filter carries the readable element text, so its empty result comes
    // from the filter name and not from the data. An unsupported filter gives no part and no
    // error.
    const Case cases[] = {
        {"attribute form", "/Type /Metadata /Subtype /XML", TestPDF::bytesOf(attribute), 3},
        {"element form", "/Type /Metadata", TestPDF::bytesOf(element), 2},
        {"compressed", "/Filter /FlateDecode", deflated(element), 2},
        {"other filter", "/Filter /LZWDecode", TestPDF::bytesOf(element), std::nullopt},
        {"no part", "", TestPDF::bytesOf("<x:xmpmeta/>"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pdf = sourceDocument("", "/Metadata 9 0 R");
        pdf.stream(9, c.dictEntries, c.data);
        EXPECT_EQ(parsed(pdf).pdfaPart, c.expected);
        // Only rows with a part are repeated in encrypted form, as an absent part would not show
        // that decryption worked. Without qpdf this step is passed over, so the plain checks still
        // run.
        if (c.expected) {
            // qpdf encrypts the metadata stream along with everything else.
            const auto encrypted = qpdfRewrite(pdf.build().bytes, StructureTest::encryptAES256);
            if (encrypted) {
                EXPECT_EQ(parsed(*encrypted).pdfaPart, c.expected);
            }
        }
    }
    // A /Metadata reference to an object that does not exist gives no part, where a dangling
    // /Annots would be an error.
    EXPECT_EQ(parsed(sourceDocument("", "/Metadata 9 0 R")).pdfaPart, std::nullopt);
}

TEST(PDFStructure, DocumentSecurityStoreAnchor)
{
    struct Case {
        const char* name;
        TestPDF pdf;
        std::optional<PDFStructure::NumberedText> dss;
        bool dssCompressed;
        bool rootCompressed;
    };
    // Catalog and store both sit in an object stream here, the one row that expects both
    // compressed flags to be set.
    TestPDF packed;
    packed.packedObject(1, "<< /Type /Catalog /Pages 2 0 R /DSS 4 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] >>")
        .packedObject(4, "<< /Certs [] >>")
        .xref(TestPDF::XRefForm::stream)
        .trailer("/Root 1 0 R");
    // A store is reported only if it is an object of its own that can be read. An inline store and
    // a dangling reference both give an empty result and no error.
    const Case cases[] = {
        {"reference", sourceDocument("", "/DSS 4 0 R", {{4, "<< /Certs [5 0 R] >>"}}),
         PDFStructure::NumberedText{4, "<< /Certs [5 0 R] >>"}, false, false},
        {"missing object", sourceDocument("", "/DSS 4 0 R"), std::nullopt, false, false},
        {"inline", sourceDocument("", "/DSS << /Certs [] >>"), std::nullopt, false, false},
        {"none", sourceDocument(""), std::nullopt, false, false},
        {"in object streams", packed, PDFStructure::NumberedText{4, "<< /Certs [] >>"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto anchor = PDFStructure::parseForIncrementalUpdate(fileOf(c.pdf));
        EXPECT_EQ(anchor.rootObjectNumber, 1);
        EXPECT_EQ(anchor.rootIsCompressed, c.rootCompressed);
        // Stops the test on a mismatch, because the lines below dereference the anchor's store
        // whenever the row expects one.
        ASSERT_EQ(anchor.existingDSS.has_value(), c.dss.has_value());
        if (c.dss) {
            EXPECT_EQ(anchor.existingDSS->objectNumber, c.dss->objectNumber);
            EXPECT_EQ(anchor.existingDSS->body, c.dss->body);
            EXPECT_EQ(anchor.existingDSS->isCompressed, c.dssCompressed);
        }
    }
    // Reference and object agree on generation 1, so the store is found and then refused, unlike a
    // missing one, which is passed over.
    TestPDF dssGenerationOne = sourceDocument("", "/DSS 4 1 R");
    dssGenerationOne.object(4, "<< >>", 1);
    EXPECT_EQ(pdfErrorOf(
                  [&] { (void)PDFStructure::parseForIncrementalUpdate(fileOf(dssGenerationOne)); }),
              "object 4 has generation 1; revising it is not supported, not signed");
}

// An object that came out of an encrypted object stream holds plain strings;
// written as an object of its own it needs them encrypted, which qpdf must read
// back.
TEST(PDFStructure, ReemittedStringsReadBackThroughQpdf)
{
    const auto plain = sourceDocument("/PieceInfo << /Note (hello, world) >>")
                           .trailer("/Root 1 0 R " + id)
                           .build()
                           .bytes;
    // The three runs cover AES-256, 128-bit RC4, which qpdf counts as weak and wants allowed
    // explicitly, and no encryption as the control. Generated object streams are what puts the
    // page into compressed form.
    for (const std::string& arguments :
         {std::string("--object-streams=generate ") + StructureTest::encryptAES256,
          std::string("--object-streams=generate --allow-weak-crypto --encrypt "
                      "'' o 128 --use-aes=n --"),
          std::string("--object-streams=generate")}) {
        SCOPED_TRACE(arguments);
        const auto source = qpdfRewrite(plain, arguments);
        if (!source) ZE_REFERENCE_MISSING("qpdf not installed");
        const auto s = parsed(*source);
        // Guards the premise: in an ordinary object of an encrypted file the strings are already
        // encrypted, and the run would not test the step it is meant for.
        ASSERT_TRUE(s.compressedObjects.contains(s.pageObjectNumber));
        const auto text = s.reemitted(s.pageObjectNumber, s.pageDictBody);
        // Compares two conditions: the readable word must be gone exactly when the source is
        // encrypted, and must still be there when it is not.
        EXPECT_EQ(text.find("hello") == std::string::npos, s.crypt.has_value()) << text;

        // The encryption fragment already contains /ID, so only one of the two fragments is used.
        const auto trailer =
            "/Root " + std::to_string(s.rootObjectNumber) + " 0 R " +
            (s.encryptTrailerFragment.empty() ? s.idTrailerFragment : s.encryptTrailerFragment);
        // /Size is one above the highest number in use. The page keeps its number, so the new copy
        // replaces the packed one for any reader that starts at the last section.
        const auto updated = appendUpdate(*source, {{s.pageObjectNumber, text}}, trailer,
                                          s.previousStartxref, s.maxObjectNumber + 1);
        TestSupport::TemporaryDirectory directory;
        const auto path = directory.path() / "updated.pdf";
        TestSupport::writeFile(path, updated);
        // qpdf decrypts the object before it prints it, so the note appears in clear text only if
        // it was encrypted with the key and method that the file's /Encrypt entry calls for.
        const auto shown =
            TestSupport::runCommand("qpdf --show-object=" + std::to_string(s.pageObjectNumber) +
                                    " '" + path.string() + "' 2>&1");
        // Stricter than qpdfRewrite, which also accepts 3: a mere warning about the updated file
        // fails the test here.
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_NE(shown.output.find("(hello, world)"), std::string::npos) << shown.output;
    }
}

} // namespace
