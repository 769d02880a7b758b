/*
 * Checks the incremental update that is appended to an existing PDF: grouping object numbers into
 * runs, writing the cross-reference section as a table or a stream, carrying trailer keys over,
 * and refusing numbers or offsets that do not fit. The small tests feed hand-made offsets and
 * compare exact bytes or messages. The last test takes each kind of source through parsing,
 * assembly and reading back, then has qpdf judge the same file independently.
 */
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"

using namespace ZodivevErov;
using TestSupport::TestPDF;
using namespace std::string_literals;

namespace {

using Objects = std::vector<std::pair<std::int64_t, Bytes>>;

std::string textOf(ByteView bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Turns the outcome into a string so that a test can compare the exact message. Only SigningError
// is caught; another exception type leaves the helper and fails the test.
std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const SigningError& error) {
        return error.message();
    }
    return "no failure";
}

// Carries what the parser found in the source over to the assembly. The order of the values must
// follow the fields of UpdateSource, since they are set by position.
PAdESSealer::UpdateSource factsOf(const PDFStructure& structure)
{
    return {structure.rootObjectNumber, structure.previousStartxref, structure.usesXRefStream,
            structure.repairedOffsets,
            PAdESSealer::trailerKeys(structure.infoTrailerFragment, structure.idTrailerFragment,
                                     structure.encryptTrailerFragment)};
}

// Returns the builder rather than finished bytes, so callers can still choose the cross-reference
// form or shift entries before build(). Objects 1 to 4 are used, which makes 5 the next free
// number.
TestPDF document(const std::string& trailer)
{
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
        .object(4, "<< /Title (Update test) /Producer (TestPDF) >>")
        .trailer(trailer);
}

const std::string withID = "/Root 1 0 R /Info 4 0 R /ID [<00112233><44556677>]";

Bytes withoutFinalLineFeed(Bytes file)
{
    // Strips CR as well as LF, and repeats, so that no line ending of either kind is left at the
    // end.
    while (!file.empty() && (file.back() == '\n' || file.back() == '\r'))
        file.pop_back();
    return file;
}

} // namespace

TEST(PAdESSealerUpdate, ContiguousRuns)
{
    // Consecutive numbers share one run with their offsets in order: 3, 4, 5 become a run starting
    // at 3, and the gap before 9 opens a new one.
    const PAdESSealer::Offsets offsets{{3, 30}, {4, 40}, {5, 50}, {9, 90}};
    const std::vector<PAdESSealer::Run> expected{{3, {30, 40, 50}}, {9, {90}}};
    EXPECT_EQ(PAdESSealer::contiguousRuns({3, 4, 5, 9}, offsets), expected);
    EXPECT_TRUE(PAdESSealer::contiguousRuns({}, offsets).empty());
    EXPECT_EQ(failureOf([&] {
                  (void)PAdESSealer::contiguousRuns({3, 6}, offsets);
              }),
              "internal: object 6 has no offset");
    // Input must already be sorted and free of repeats; the message names the first number that
    // breaks the order.
    EXPECT_EQ(failureOf([&] {
                  (void)PAdESSealer::contiguousRuns({4, 3}, offsets);
              }),
              "internal: object numbers are not strictly ascending at 3");
}

TEST(PAdESSealerUpdate, CrossReferenceStreamObjectByteForByte)
{
    const PAdESSealer::Offsets offsets{
        {3, 0x10}, {4, 0x0102'0304}, {5, 0xFFFF'FFFF}, {9, 0}, {12, 0x1234}};
    // The numbers are passed unsorted and must come out ascending. /Index lists pairs of first
    // number and count, so 3 3 covers objects 3 to 5, followed by 9 and 12 alone. Object 12 is the
    // stream itself and has its own row.
    const auto object =
        PAdESSealer::xrefStreamObject(12, 13, 1, "/Info 2 0 R ", 777, {12, 3, 9, 5, 4}, offsets);
    // Each row follows /W [1 4 2]: type 1, the offset in four big-endian bytes, then generation 0
    // in two. Five rows of seven bytes give the /Length of 35. The s suffix keeps the zero bytes.
    const auto rows = "\x01\x00\x00\x00\x10\x00\x00"s
                      "\x01\x01\x02\x03\x04\x00\x00"s
                      "\x01\xFF\xFF\xFF\xFF\x00\x00"s
                      "\x01\x00\x00\x00\x00\x00\x00"s
                      "\x01\x00\x00\x12\x34\x00\x00"s;
    EXPECT_EQ(textOf(object), "12 0 obj\n<< /Type /XRef /Size 13 /Root 1 0 R /Info 2 0 R "
                              "/W [1 4 2] /Index [3 3 9 1 12 1] /Prev 777 /Length 35 >>\n"
                              "stream\n" +
                                  rows + "\nendstream\nendobj\n");
}

TEST(PAdESSealerUpdate, TrailerKeys)
{
    EXPECT_EQ(PAdESSealer::trailerKeys("/Info 4 0 R ", "/ID [<01><01>] ", ""),
              "/Info 4 0 R /ID [<01><01>] ");
    // When the encryption fragment already brings /ID, the separate one is dropped, as a
    // dictionary must not hold the same key twice.
    EXPECT_EQ(PAdESSealer::trailerKeys("", "/ID [<01><01>] ", "/Encrypt 9 0 R /ID [<01><01>] "),
              "/Encrypt 9 0 R /ID [<01><01>] ");
    EXPECT_EQ(PAdESSealer::trailerKeys("", "", ""), "");
}

// Offsets beyond what a section can hold, shown through the offsets alone (no 4 GiB file).
TEST(PAdESSealerUpdate, OffsetLimits)
{
    Bytes rows;
    // FFFFFFFF is the largest value that four bytes can hold; one more, or a negative offset, has
    // to be refused instead of being cut to its low bytes.
    PAdESSealer::appendRow(rows, 1, 0xFFFF'FFFFLL, 0);
    EXPECT_EQ(rows, (Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(failureOf([&] { PAdESSealer::appendRow(rows, 1, 0x1'0000'0000LL, 0); }),
              "offset 4294967296 does not fit a cross-reference stream entry");
    EXPECT_EQ(failureOf([&] { PAdESSealer::appendRow(rows, 1, -1, 0); }),
              "offset -1 does not fit a cross-reference stream entry");
    // The limit also holds when the row is written through the whole stream object, not just
    // through appendRow.
    EXPECT_EQ(failureOf([] {
                  (void)PAdESSealer::xrefStreamObject(3, 4, 1, "", 0, {2}, {{2, 0x1'0000'0000LL}});
              }),
              "offset 4294967296 does not fit a cross-reference stream entry");

    const auto source = std::make_shared<const Bytes>(document(withID).build().bytes);
    const Objects objects{{5, PAdESSealer::objectBytes(5, "null")}};
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "table");
        PAdESSealer::UpdateSource facts{1, 0, stream, {}, ""};
        // A repaired offset goes into the new section without the file having to reach that far,
        // which lets a small source test both limits: four bytes in a stream, ten decimal digits
        // in a table.
        facts.repairedOffsets = {{2, stream ? 0xFFFF'FFFFLL : 9'999'999'999LL}};
        const auto fits = PAdESSealer::assembleUpdate(source, objects, 5, facts);
        EXPECT_EQ(fits.offsets.at(2), facts.repairedOffsets.at(2));
        if (!stream) {
            // A table entry has a fixed width of 20 bytes: ten digits, a space, five digits, a
            // space, n, and a two-byte line end. An eleventh digit would shift the entries behind
            // it.
            EXPECT_NE(textOf(fits.file).find("9999999999 00000 n \n"), std::string::npos);
        }
        // One above the largest value of each form.
        facts.repairedOffsets = {{2, stream ? 0x1'0000'0000LL : 10'000'000'000LL}};
        EXPECT_EQ(failureOf([&] { (void)PAdESSealer::assembleUpdate(source, objects, 5, facts); }),
                  stream ? "offset 4294967296 does not fit a cross-reference stream entry"
                         : "offset 10000000000 does not fit a cross-reference table entry");
    }
}

TEST(PAdESSealerUpdate, RefusesObjectsOutsideItsNumbering)
{
    const auto source = std::make_shared<const Bytes>(document(withID).build().bytes);
    // The facts are made up, with a previous startxref of 0, because these calls are expected to
    // fail and no result is read back.
    const PAdESSealer::UpdateSource facts{1, 0, false, {}, ""};
    const auto object = PAdESSealer::objectBytes(5, "null");
    // Two bodies under one number would leave a single cross-reference entry to stand for both.
    EXPECT_EQ(failureOf([&] {
                  (void)PAdESSealer::assembleUpdate(source, {{5, object}, {5, object}}, 5, facts);
              }),
              "internal: object 5 written twice");
    EXPECT_EQ(failureOf([&] {
                  (void)PAdESSealer::assembleUpdate(source, {{6, object}}, 5, facts);
              }),
              "internal: object 6 lies outside 1 to 5");
    // Number 0 is reserved for the head of the free list in PDF, so the valid range starts at 1.
    EXPECT_EQ(failureOf([&] {
                  (void)PAdESSealer::assembleUpdate(source, {{0, object}}, 5, facts);
              }),
              "internal: object 0 lies outside 1 to 5");
    // Repaired offsets must obey the same range, even when no object is written at all.
    auto repaired = facts;
    repaired.repairedOffsets = {{6, 100}};
    EXPECT_EQ(failureOf([&] { (void)PAdESSealer::assembleUpdate(source, {}, 5, repaired); }),
              "internal: repaired object 6 lies outside 1 to 5");
}

// A revised catalog and a new object appended to sources of every form, checked by our reader
// and by qpdf.
TEST(PAdESSealerUpdate, AssemblyOverSourcesOfEveryForm)
{
    // qpdf makes the encrypted source and checks each result, so the test cannot do its work
    // without it.
    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    TestSupport::TemporaryDirectory directory;
    const auto plainPath = directory.path() / "plain.pdf";
    TestSupport::writeFile(plainPath, document(withID).build().bytes);
    const auto encryptedPath = directory.path() / "aes256.pdf";
    // The empty user password lets the file be opened and decrypted without being asked for one.
    const auto encryption =
        TestSupport::runCommand("qpdf --encrypt '' owner 256 -- " + TestSupport::quoted(plainPath) +
                                " " + TestSupport::quoted(encryptedPath) + " 2>&1");
    ASSERT_EQ(encryption.exitCode, 0) << encryption.output;

    struct Source {
        const char* name;
        Bytes bytes;
        // States whether parsing is expected to correct offsets; only the source with shifted
        // entries sets it.
        bool repaired = false;
    };
    const Source sources[] = {
        {"classic table", document(withID).build().bytes},
        {"cross-reference stream", document(withID).xref(TestPDF::XRefForm::stream).build().bytes},
        {"hybrid", document(withID).xref(TestPDF::XRefForm::hybrid).build().bytes},
        {"object streams", TestPDF()
                               .packedObject(1, "<< /Type /Catalog /Pages 2 0 R >>")
                               .packedObject(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                               .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
                               .packedObject(4, "<< /Title (Packed) >>")
                               .trailer(withID)
                               .xref(TestPDF::XRefForm::stream)
                               .compressSections()
                               .build()
                               .bytes},
        {"no final line feed", withoutFinalLineFeed(document(withID).build().bytes)},
        {"shifted offsets", document(withID).entryShift(7).startxref("99999999").build().bytes,
         true},
        {"AES-256 by qpdf", TestSupport::readFile(encryptedPath)},
        {"no /ID", document("/Root 1 0 R /Info 4 0 R").build().bytes},
    };
    for (const auto& entry : sources) {
        SCOPED_TRACE(entry.name);
        const auto source = std::make_shared<const Bytes>(entry.bytes);
        const auto structure = PDFStructure::parse(source, 0);
        // Fails in both directions: a missed repair in the shifted source, or an unexpected one in
        // the others.
        EXPECT_EQ(!structure.repairedOffsets.empty(), entry.repaired);
        const auto root = structure.rootObjectNumber;
        // The first number after the highest in use. It is also passed to assembleUpdate as the
        // upper end of the allowed range.
        const auto added = structure.maxObjectNumber + 1;
        // The catalog keeps its number and only gains a link to the new object, so the update
        // replaces an existing object and adds another in one go.
        const auto catalog = structure.reemitted(
            root, PDFByteUtilities::insertBeforeClosing(
                      structure.rootDictBody, " /Extra " + std::to_string(added) + " 0 R"));
        // The object number goes into pdfString because an encrypted source needs the string
        // encrypted for the object it sits in. The check further down decrypts with the same
        // number.
        const auto newBody =
            "<< /Note " + PAdESSealer::pdfString("Z\xC3\xBCrich", added, structure.crypt) + " >>";
        const Objects objects{{root, PAdESSealer::objectBytes(root, catalog)},
                              {added, PAdESSealer::objectBytes(added, newBody)}};
        const auto facts = factsOf(structure);
        const auto update = PAdESSealer::assembleUpdate(source, objects, added, facts);

        // The source is a byte-identical prefix, followed by one LF where it lacked one.
        ASSERT_GE(update.file.size(), source->size());
        EXPECT_TRUE(std::equal(source->begin(), source->end(), update.file.begin()));
        const bool endsWithLF = source->back() == '\n';
        // The catalog is the first object in the list, so it starts right where the source ends,
        // or one byte later when a line feed had to be inserted.
        EXPECT_EQ(update.offsets.at(root),
                  static_cast<std::int64_t>(source->size()) + (endsWithLF ? 0 : 1));

        // Our reader finds each written object at its offset, and the repaired ones stay placed.
        const auto reader = PDFReader::parse(update.file);
        verifySealedCrossReferenceChain(update.file);
        for (const auto& [number, bytes] : objects) {
            EXPECT_EQ(reader.locations.at(number),
                      PDFReader::Location::atOffset(update.offsets.at(number)));
        }
        EXPECT_EQ(reader.objectBody(root), catalog);
        EXPECT_EQ(reader.objectBody(added), newBody);
        for (const auto& [number, offset] : structure.repairedOffsets) {
            // The catalog was just rewritten, so its new offset takes the place of a repaired one.
            if (number == root) continue;
            EXPECT_EQ(update.offsets.at(number), offset);
            EXPECT_EQ(reader.locations.at(number), PDFReader::Location::atOffset(offset));
        }
        // The new section takes the form of the source, a stream after a stream and a table after
        // a table.
        EXPECT_EQ(reader.usesXRefStream, structure.usesXRefStream);
        // Holds for the shifted source too: the appended section must be readable without the
        // recovery that its source needed.
        EXPECT_FALSE(reader.recovered);

        // /Info, /Encrypt and /ID come over unchanged; no /ID is made.
        const auto after = PDFStructure::parse(std::make_shared<const Bytes>(update.file), 0);
        EXPECT_EQ(after.infoTrailerFragment, structure.infoTrailerFragment);
        EXPECT_EQ(after.idTrailerFragment, structure.idTrailerFragment);
        EXPECT_EQ(after.encryptTrailerFragment, structure.encryptTrailerFragment);
        if (structure.idTrailerFragment.empty()) {
            EXPECT_EQ(textOf(reader.trailerDictBytes).find("/ID"), std::string::npos);
        }
        if (structure.crypt) {
            // Takes the stored string from the body that was read back, so the text has to survive
            // writing, parsing and decryption.
            const auto note = PDFCrypt::stringValue(
                "/Note", PDFReader::bytesOfText(reader.objectBody(added)), false);
            ASSERT_TRUE(note);
            EXPECT_EQ(PDFStructure::decodeTextString(structure.crypt->decrypt(*note, added, 0)),
                      "Z\xC3\xBCrich");
        }

        // qpdf reads the update without reconstructing anything and lists the new offsets.
        const auto path = directory.path() / "update.pdf";
        TestSupport::writeFile(path, update.file);
        const auto check =
            TestSupport::runCommand("qpdf --check " + TestSupport::quoted(path) + " 2>&1");
        EXPECT_EQ(check.exitCode, 0) << check.output;
        // The exit code alone is not relied on; the output is also searched for any mention of a
        // reconstruction.
        EXPECT_EQ(check.output.find("reconstruct"), std::string::npos) << check.output;
        const auto listed = TestSupport::qpdfXref(path);
        // These offsets include the repaired objects, which the list of written objects leaves
        // out, so qpdf has to agree on both kinds.
        for (const auto& [number, offset] : update.offsets) {
            EXPECT_EQ(listed.at(number), PDFReader::Location::atOffset(offset)) << number;
        }
        if (entry.repaired) {
            const auto sourcePath = directory.path() / "source.pdf";
            TestSupport::writeFile(sourcePath, *source);
            // The counterpart to the check above: on the shifted source alone qpdf does have to
            // reconstruct, which shows that the appended section is what makes the difference. The
            // exit code is left unchecked here.
            const auto sourceCheck = TestSupport::runCommand(
                "qpdf --check " + TestSupport::quoted(sourcePath) + " 2>&1");
            EXPECT_NE(sourceCheck.output.find("Attempting to reconstruct cross-reference table"),
                      std::string::npos)
                << sourceCheck.output;
        }
    }
}
