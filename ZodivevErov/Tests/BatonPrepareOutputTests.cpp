// Envelopes written over sources of every shape, read back by qpdf, rendered by poppler and read
// again by our envelope reader.
#include "BatonEnvelopeReaderTestSupport.hpp"
#include "PDFStructureTestSupport.hpp"
#include "Platform/PNG.hpp"
#include "Support/NewestSection.hpp"
#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace BatonReaderTest;
using BatonTest::BatonEnvelope;
using BatonTest::BatonRect;
using BatonTest::BatonSlot;
using TestSupport::TestPDF;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;
using Signatures = std::vector<SignatureInfo>;

// The index in the signer's name makes each tooltip different, which the comparison with qpdf's
// fields relies on.
BatonSlot slotAt(std::int64_t index, std::string name, std::int64_t page, BatonRect rect)
{
    return BatonSlot(index, std::move(name), "Signer " + std::to_string(index), std::nullopt,
                     std::nullopt, std::nullopt, page, rect, std::nullopt);
}

// A and B on the first page, C on the third.
std::vector<BatonSlot> threeSlots()
{
    // A and B share a page, which still may be written only once. The second page, object 4, has
    // no slot and so is in none of the rewritten sets below.
    return {slotAt(0, "A", 0, BatonRect(10, 20, 100, 50)),
            slotAt(1, "B", 0, BatonRect(10, 100, 100, 50)),
            slotAt(2, "C", 2, BatonRect(300, 600, 120, 40))};
}

// What a source holds besides its catalog (1), page tree (2) and pages (3, 4, 5).
struct Shape {
    TestPDF::XRefForm form = TestPDF::XRefForm::table;
    bool packed = false; // catalog, tree and pages in an object stream
    std::string catalog; // more catalog entries
    std::string page;    // more entries of the first page
    // The highest number here moves the numbers of the created objects, which start one past the
    // largest in the source.
    std::vector<std::pair<std::int64_t, std::string>> objects;
};

TestPDF threePages(const Shape& shape)
{
    TestPDF pdf;
    const auto put = [&](std::int64_t n, std::string body) {
        if (shape.packed)
            pdf.packedObject(n, std::move(body));
        else
            pdf.object(n, std::move(body));
    };
    put(1, "<< /Type /Catalog /Pages 2 0 R " + shape.catalog + " >>");
    put(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] " + shape.page + " >>");
    for (const std::int64_t n : {4, 5})
        put(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
    // These are written as plain objects even when packed is set; packing covers just the catalog,
    // the tree and the pages.
    for (const auto& [n, body] : shape.objects)
        pdf.object(n, body);
    pdf.xref(shape.form).trailer("/Root 1 0 R /ID [<00112233><44556677>]");
    return pdf;
}

std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The form's fields as `qpdf --json --json-key=acroform` lists them, by partial name.
std::map<std::string, nlohmann::json> qpdfFields(const std::filesystem::path& path)
{
    // Only standard output may reach the JSON parser, so warnings are dropped.
    const auto run = TestSupport::runCommand("qpdf --json --json-key=acroform " +
                                             TestSupport::quoted(path) + " 2>/dev/null");
    EXPECT_EQ(run.exitCode, 0);
    // Keyed by partial name, so two fields with the same one would leave a single entry.
    std::map<std::string, nlohmann::json> fields;
    const auto json = nlohmann::json::parse(run.output);
    for (const auto& field : json["acroform"]["fields"])
        fields[field["partialname"].get<std::string>()] = field;
    return fields;
}

// Everything a written envelope must show: the source as its prefix; a new section that lists
// every object it wrote (new, rewritten, repaired) once, at the offsets qpdf finds them; each
// slot as qpdf's form reading gives it; and the envelope read back unsigned.
void expectSoundEnvelope(const Bytes& source, const Bytes& output, const BatonEnvelope& envelope,
                         const std::set<std::int64_t>& rewritten)
{
    // An ASSERT that fails leaves just this helper, so the caller's loop goes on with its next
    // row.
    ASSERT_TRUE(textOf(output).starts_with(textOf(source)));
    // Taken from the source, not the output, so the expected numbers do not depend on what prepare
    // wrote.
    const auto structure = PDFStructure::parse(shared(source), 0);
    // An object can be both repaired and rewritten; the set keeps it once, as the new section has
    // to.
    std::set<std::int64_t> expected = rewritten;
    for (const auto& [n, offset] : structure.repairedOffsets)
        expected.insert(n);
    // Two objects for each slot, appearance and widget, and two for the private data and the page
    // piece. A form is added if the source has none, and a cross-reference stream if the source
    // uses one. Three slots on a plain table without a form give 3 * 2 + 2 + 1 = 9, so objects 6
    // to 14 follow object 5.
    const auto created = static_cast<std::int64_t>(envelope.slots().size() * 2 + 2 +
                                                   (structure.existingAcroForm ? 0 : 1) +
                                                   (structure.usesXRefStream ? 1 : 0));
    for (std::int64_t n = 1; n <= created; ++n)
        expected.insert(structure.maxObjectNumber + n);

    std::set<std::int64_t> listed;
    const auto entries = TestSupport::newestSectionEntries(output, structure.headerShift);
    // The set alone would swallow a second listing, so the result of each insertion is checked.
    for (const auto& entry : entries)
        EXPECT_TRUE(listed.insert(entry.number).second) << entry.number << " listed twice";
    // Equality works both ways: an object left out fails, and so does one rewritten without need.
    EXPECT_EQ(listed, expected);

    // Our own reader comes first, since it needs no outside program; from here down to the end
    // qpdf does the checking.
    const auto status = BatonEnvelope::inspect(shared(output), Signatures{});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->envelope, envelope);
    EXPECT_TRUE(status->signedFieldNames.empty());
    EXPECT_FALSE(status->isTampered);

    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf is not installed");
    const TestSupport::TemporaryDirectory directory;
    const auto path = directory.path() / "envelope.pdf";
    TestSupport::writeFile(path, output);
    const auto check =
        TestSupport::runCommand("qpdf --check " + TestSupport::quoted(path) + " 2>&1");
    // qpdf exits with 0 only when it has neither errors nor warnings, so a file it had to repair
    // fails too.
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const auto xref = TestSupport::qpdfXref(path);
    // entry.offset counts from the first byte of the file, while the stated offsets count from the
    // header. Behind a prepended line of 20 bytes, an object at byte 1020 is stated as 1000, so
    // the shift is taken off before comparing.
    for (const auto& entry : entries) {
        ASSERT_TRUE(xref.contains(entry.number)) << entry.number;
        // qpdf lists offsets as the file states them.
        EXPECT_EQ(xref.at(entry.number),
                  PDFReader::Location::atOffset(entry.offset - structure.headerShift))
            << entry.number;
    }
    const auto fields = qpdfFields(path);
    const auto count = std::to_string(envelope.slots().size());
    for (const auto& slot : envelope.slots()) {
        SCOPED_TRACE(slot.fieldName());
        ASSERT_TRUE(fields.contains(slot.fieldName()));
        const auto& field = fields.at(slot.fieldName());
        // Index 0 of three slots reads "1/3: Signer 0".
        EXPECT_EQ(field["alternativename"],
                  std::to_string(slot.index() + 1) + "/" + count + ": " + slot.signerName());
        EXPECT_EQ(field["fieldtype"], "/Sig");
        EXPECT_EQ(field["annotation"]["annotationflags"], 4);
        // qpdf counts pages from 1, slots from 0.
        EXPECT_EQ(field["pageposfrom1"], slot.pageIndex() + 1);
        // A signature field without a value is one that nobody has signed yet.
        EXPECT_TRUE(field["value"].is_null());
    }
}

TEST(BatonPrepareOutput, EverySourceShapeGetsOneSoundUpdate)
{
    using Form = TestPDF::XRefForm;
    // A field already in the form, under a name that no slot uses, so it takes up room without
    // causing a clash.
    const std::string field = "<< /FT /Tx /T (Existing) /Subtype /Widget /Rect [0 0 9 9] >>";
    const std::string otherPiece = "/Other << /Private (kept) >>";
    struct Row {
        const char* name;
        Bytes source;
        // Holds only objects the source already has; created and repaired ones are added by
        // expectSoundEnvelope.
        std::set<std::int64_t> rewritten;
        std::vector<BatonSlot> slots = threeSlots();
    };
    // The source then stops in the middle of a line, and the update has to break it first, or its
    // first object would run on from the source's last line.
    const auto withoutFinalLF = [](Bytes bytes) {
        bytes.pop_back();
        return bytes;
    };
    // Offsets still count from "%PDF-", as a mail gateway's prepended line leaves them.
    const auto afterJunk = [](Bytes bytes) {
        const std::string junk = "X-Gateway: scanned\r\n";
        bytes.insert(bytes.begin(), junk.begin(), junk.end());
        return bytes;
    };
    // For the row where object 12 is both /Fields and the first page's /Annots. Slot C on the
    // third page would have to be in the first list but not in the second, which one shared array
    // cannot give.
    const auto onFirstPage = std::vector<BatonSlot>{slotAt(0, "A", 0, BatonRect(10, 20, 100, 50)),
                                                    slotAt(1, "B", 0, BatonRect(10, 100, 100, 50))};
    // Object 1 is in each set, since the page piece hangs on the catalog; 3 and 5 are the pages
    // with slots. A list or form held by reference is rewritten itself: form 11 joins the set, and
    // /Annots array 21 takes the place of page 3, which already points to it. Where the reference
    // leads to no array, page 3 gets a new one. Page piece objects 30 and 31 are not touched, as a
    // new piece is created instead.
    const Row rows[] = {
        {"classic table", threePages({}).build().bytes, {1, 3, 5}},
        {"cross-reference stream", threePages({.form = Form::stream}).build().bytes, {1, 3, 5}},
        {"hybrid", threePages({.form = Form::hybrid}).build().bytes, {1, 3, 5}},
        {"object streams",
         threePages({.form = Form::stream, .packed = true}).build().bytes,
         {1, 3, 5}},
        {"no final line feed", withoutFinalLF(threePages({}).build().bytes), {1, 3, 5}},
        {"bytes before the header", afterJunk(threePages({}).build().bytes), {1, 3, 5}},
        {"bytes before the header, cross-reference stream",
         afterJunk(threePages({.form = Form::stream}).build().bytes),
         {1, 3, 5}},
        {"shifted offsets",
         threePages({}).entryShift(7).startxref("99999999").build().bytes,
         {1, 3, 5}},
        {"inline form",
         threePages({.catalog = "/AcroForm << /Fields [10 0 R] >>", .objects = {{10, field}}})
             .build()
             .bytes,
         {1, 3, 5}},
        {"indirect form",
         threePages({.catalog = "/AcroForm 11 0 R",
                     .objects = {{10, field}, {11, "<< /Fields [10 0 R] /DA (/Helv 0 Tf) >>"}}})
             .build()
             .bytes,
         {1, 3, 5, 11}},
        {"indirect /Fields",
         threePages({.catalog = "/AcroForm << /Fields 12 0 R >>",
                     .objects = {{10, field}, {12, "[10 0 R]"}}})
             .build()
             .bytes,
         {1, 3, 5, 12}},
        {"inline /Annots",
         threePages({.page = "/Annots [20 0 R]",
                     .objects = {{20, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>"}}})
             .build()
             .bytes,
         {1, 3, 5}},
        {"indirect /Annots",
         threePages({.page = "/Annots 21 0 R",
                     .objects = {{20, "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>"},
                                 {21, "[20 0 R]"}}})
             .build()
             .bytes,
         {1, 5, 21}},
        {"/Annots a reference to no array",
         threePages({.page = "/Annots 22 0 R", .objects = {{22, "<< /Not /AnArray >>"}}})
             .build()
             .bytes,
         {1, 3, 5}},
        {"/Annots is the indirect /Fields",
         threePages({.catalog = "/AcroForm << /Fields 12 0 R >>",
                     .page = "/Annots 12 0 R",
                     .objects = {{12, "[]"}}})
             .build()
             .bytes,
         {1, 12},
         onFirstPage},
        {"page piece of another application",
         threePages({.catalog = "/PieceInfo << " + otherPiece + " >>"}).build().bytes,
         {1, 3, 5}},
        {"indirect page piece with our entry by reference",
         threePages({.catalog = "/PieceInfo 30 0 R",
                     .objects = {{30, "<< " + otherPiece + " /NorvelSign 31 0 R >>"},
                                 {31, "<< /LastModified (D:20200101000000Z) >>"}}})
             .build()
             .bytes,
         {1, 3, 5}},
        {"our entry inline",
         threePages({.catalog = "/PieceInfo << /NorvelSign << /LastModified (D:2020) >> >>"})
             .build()
             .bytes,
         {1, 3, 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto envelope = BatonTest::envelope(row.slots);
        const auto output = BatonEnvelope::prepare(shared(row.source), envelope);
        expectSoundEnvelope(row.source, output, envelope, row.rewritten);
    }
}

// qpdf's JSON (version 2) of every object, "obj:N 0 R" to its value.
nlohmann::json qpdfObjects(const Bytes& file)
{
    const TestSupport::TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    TestSupport::writeFile(path, file);
    const auto objects = TestSupport::qpdfObjects(path);
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(objects.is_null());
    return objects;
}

// Takes the reference as qpdf writes it, such as "30 0 R", so a value read from one object leads
// straight to the next. The result points into objects, which has to outlive it, and an unknown
// number throws.
const nlohmann::json& valueOf(const nlohmann::json& objects, const std::string& reference)
{
    return objects.at("obj:" + reference).at("value");
}

// The encrypted file with its catalog written again by an update, packed in an object stream
// where its strings are stored plain.
std::optional<Bytes> catalogPacked(const std::optional<Bytes>& base)
{
    // Hands on the absence of a file that qpdf could not make, so the row is treated like the
    // others.
    if (!base) return std::nullopt;
    const auto file = shared(*base);
    const auto reader = PDFReader::parse(file);
    const auto root = PDFReader::objectRef("/Root", reader.trailerDict).value_or(0);
    // Under AES-128 the key for a string depends on its object and generation number, so both are
    // given here. Packed while still encrypted, the strings would be read as plain text and come
    // out as garbage.
    const auto catalog = reader.crypt->decryptingStrings(StructureTest::catalogOf(reader), root, 0);
    // A classic table cannot list an object inside an object stream, so this update needs a
    // cross-reference stream.
    return TestPDF::appendingTo(file)
        .packedObject(root, catalog)
        .xref(TestPDF::XRefForm::stream)
        .build()
        .bytes;
}

TEST(BatonPrepareOutput, EncryptedSourcesReadBackThroughQpdf)
{
    const std::string other = "/Other << /Private (kept) >>";
    // /Lang is there as a string outside the envelope, to see that the rewritten catalog still
    // decrypts to the same text.
    const auto inlinePiece =
        threePages({.catalog = "/Lang (de-CH) /PieceInfo << " + other + " >>"}).build().bytes;
    // Our old entry has the date x. The later check for the "D:" prefix fails if it is left
    // standing.
    const auto indirectPiece =
        threePages({.catalog = "/Lang (de-CH) /PieceInfo 30 0 R",
                    .objects = {{30, "<< " + other + " /NorvelSign << /LastModified (x) >> >>"}}})
            .build()
            .bytes;
    const auto encrypted = [](const Bytes& plain, const std::string& arguments) {
        return StructureTest::qpdfRewrite(plain, arguments);
    };
    const std::string aes128 = "--encrypt '' owner 128 --use-aes=y --";
    const std::string aes256 = StructureTest::encryptAES256;
    struct Row {
        const char* name;
        std::optional<Bytes> source;
    };
    // The inline and the indirect page piece both occur under AES-128 and under AES-256. In the
    // row with the moved catalog, strings that were plain in the source have to be encrypted on
    // writing.
    const Row rows[] = {
        {"RC4-128",
         encrypted(inlinePiece, "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --")},
        {"AES-128", encrypted(indirectPiece, aes128)},
        {"AES-128, the catalog moved into an object stream",
         catalogPacked(encrypted(inlinePiece, aes128))},
        {"AES-256", encrypted(inlinePiece, aes256)},
        {"AES-256 in object streams",
         encrypted(indirectPiece, aes256 + " --object-streams=generate")},
    };
    // Both field names go beyond ASCII, and the first letter of the second lies outside Latin-1 as
    // well, so the text encoding is tested together with the encryption.
    const auto envelope =
        BatonTest::envelope({slotAt(0, "Z\xC3\xBCrich", 0, BatonRect(10, 20, 100, 50)),
                             slotAt(1, "\xC5\xBDilina", 2, BatonRect(10, 20, 100, 50))});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& source = row.source;
        if (!source) ZE_REFERENCE_MISSING("qpdf is not installed");
        const auto structure = PDFStructure::parse(shared(*source), 0);
        // Without this a source that was not encrypted would pass and prove nothing.
        ASSERT_TRUE(structure.crypt);
        const auto output = BatonEnvelope::prepare(shared(*source), envelope);
        // qpdf may renumber objects when it rewrites a file, so the catalog and the pages at index
        // 0 and 2 are looked up instead of written as 1, 3 and 5.
        expectSoundEnvelope(*source, output, envelope,
                            {structure.rootObjectNumber, structure.pageObjectNumber,
                             PDFStructure::parse(shared(*source), 2).pageObjectNumber});

        // qpdf decrypts the strings and marks text with "u:", so the values below are compared in
        // clear.
        const auto objects = qpdfObjects(output);
        const auto& catalog = valueOf(objects, std::to_string(structure.rootObjectNumber) + " 0 R");
        // A catalog taken from an object stream has its strings encrypted now.
        EXPECT_EQ(catalog.at("/Lang"), "u:de-CH");
        // Reading the page piece as a reference also shows that an inline one has become an object
        // of its own.
        const auto& piece = valueOf(objects, catalog.at("/PieceInfo").get<std::string>());
        EXPECT_EQ(piece.at("/Other").at("/Private"), "u:kept");
        const auto& ours = piece.at("/NorvelSign");
        EXPECT_TRUE(ours.at("/LastModified").get<std::string>().starts_with("u:D:"));
        const auto& privateData = valueOf(objects, ours.at("/Private").get<std::string>());
        EXPECT_EQ(privateData.at("/Baton"), "u:" + manifestOf(envelope));

        // The created objects start here: the first slot's appearance, its widget at first + 1,
        // the second appearance at first + 2 and its widget at first + 3.
        const auto first = structure.maxObjectNumber + 1;
        const auto widget = [&](std::int64_t n) {
            return valueOf(objects, std::to_string(n) + " 0 R");
        };
        EXPECT_EQ(widget(first + 1).at("/T"), "u:Z\xC3\xBCrich");
        EXPECT_EQ(widget(first + 1).at("/TU"), "u:1/2: Signer 0");
        EXPECT_EQ(widget(first + 3).at("/T"), "u:\xC5\xBDilina");
        EXPECT_EQ(widget(first + 3).at("/TU"), "u:2/2: Signer 1");

        const TestSupport::TemporaryDirectory directory;
        const auto path = directory.path() / "envelope.pdf";
        TestSupport::writeFile(path, output);
        const auto stream =
            TestSupport::runCommand("qpdf --show-object=" + std::to_string(first) +
                                    " --filtered-stream-data " + TestSupport::quoted(path));
        EXPECT_EQ(stream.output, "q\n0.95 0.97 1.0 rg\n0 0 100 50 re f\n0.22 0.48 0.85 RG\n1 w\n"
                                 "[4 3] 0 d\n0.5 0.5 99 49 re S\nQ");
    }
}

// Compares red, green and blue and leaves alpha out. A difference of 3 is allowed for rounding:
// 0.95 * 255 is 242.25, for example, and is compared with 242.
bool near(std::uint32_t argb, int r, int g, int b)
{
    const auto channel = [&](int shift) { return static_cast<int>((argb >> shift) & 0xFF); };
    return std::abs(channel(16) - r) <= 3 && std::abs(channel(8) - g) <= 3 &&
           std::abs(channel(0) - b) <= 3;
}

TEST(BatonPrepareOutput, PopplerDrawsThePlaceholderAtTheSlot)
{
    if (!TestSupport::haveProgram("pdftoppm")) ZE_REFERENCE_MISSING("pdftoppm is not installed");
    const auto envelope = BatonTest::envelope({slotAt(0, "A", 0, BatonRect(40, 30, 100, 50))});
    const auto output = BatonEnvelope::prepare(shared(threePages({}).build().bytes), envelope);
    const TestSupport::TemporaryDirectory directory;
    TestSupport::writeFile(directory.path() / "envelope.pdf", output);
    // At 72 dpi one point is one pixel, so slot coordinates can be used as pixel positions. With
    // -singlefile the image is called page.png, without a page number.
    const auto run =
        TestSupport::runCommand("pdftoppm -r 72 -singlefile -png " +
                                TestSupport::quoted(directory.path() / "envelope.pdf") + " " +
                                TestSupport::quoted(directory.path() / "page") + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto image = Platform::decodePNG(TestSupport::readFile(directory.path() / "page.png"));
    ASSERT_TRUE(image);
    // Confirms the scale first; at any other one the pixels below would lie elsewhere.
    ASSERT_EQ(image->width(), 595);
    // Pixels from the top left: the field spans columns 40-139 and rows 30-79.
    EXPECT_TRUE(near(image->pixel(90, 55), 242, 247, 255));
    // The dash starts at the frame's lower left corner and runs right.
    EXPECT_TRUE(near(image->pixel(42, 79), 56, 122, 217));
    // This pixel shows that the dashes run on around the corner. The bottom edge is 99 long and
    // the pattern repeats after 4 + 3 = 7, so the corner falls 1 into a dash. Row 77 is about 2
    // further up, at 3 of the 4 drawn units.
    EXPECT_TRUE(near(image->pixel(139, 77), 56, 122, 217));
    // Two or three pixels outside each of the four edges the page has to stay white, so nothing
    // spills over the field.
    for (const auto& [x, y] :
         {std::pair{38, 55}, std::pair{142, 55}, std::pair{90, 27}, std::pair{90, 82}})
        EXPECT_TRUE(near(image->pixel(x, y), 255, 255, 255)) << x << ", " << y;
}

TEST(BatonPrepareOutput, AnAlreadySignedSourceReadsBackTampered)
{
    // The signature is in the file before the envelope is added. prepare accepts such a source,
    // and the state shows only on inspection.
    const auto source = TestSupport::appendSignature(TestSupport::unsignedPDF()).bytes;
    const auto envelope = BatonTest::envelope({slotAt(0, "A", 0, BatonRect(10, 20, 100, 50))});
    const auto output = BatonEnvelope::prepare(shared(source), envelope);
    // No signature list is passed here, unlike in the other tests, so inspect works from the file
    // alone. The envelope can still be read in full, while isTampered reports that a signature was
    // there before it.
    const auto status = BatonEnvelope::inspect(shared(output));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->envelope, envelope);
    EXPECT_TRUE(status->isTampered);
}

} // namespace
