/*
 * Builds small PDF files in memory, reads them with PDFReader and compares the outcome with what
 * the builder recorded or with texts written out in the test. Intact, damaged and hand-written
 * cross-reference sections are parsed, objects, streams and number arrays are read in varying
 * order, and the static helpers are called on short byte strings. Most tests loop over a table of
 * named cases, where a case expects either a result or the exact message of a SigningError. The
 * helpers at the top turn a reader, or a failed parse, into plain text that can be compared.
 */
#include "ZodivevErov/PDFReader.hpp"

#include "Support/TestPDF.hpp"
#include "Support/Zlib.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <variant>

using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::SigningError;
using Location = PDFReader::Location;

namespace {

// The common starting point: one revision with four objects. The builder is returned unbuilt, so
// callers can add objects, start an update or spoil a detail before calling build(). The offsets
// of a separately built basePDF() are also used by other cases, so a change here moves them
// together.
TestPDF basePDF()
{
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
        .stream(4, "/Kind /Test", TestPDF::bytesOf("0 0 m 10 10 l S"))
        .trailer("/Root 1 0 R");
}

// Objects 5 and 6 are stored inside an object stream, which a plain table has no way to point at.
// The form passed in is therefore the stream or the hybrid one.
TestPDF packedPDF(TestPDF::XRefForm form)
{
    return basePDF().packedObject(5, "<< /Packed (five) >>").packedObject(6, "[6 0 R]").xref(form);
}

// Every object's text, or the failure to read it. Cross-reference streams are left out: damage
// to the offsets they list changes their payload.
std::map<std::int64_t, std::string> bodies(const PDFReader& reader)
{
    std::map<std::int64_t, std::string> result;
    for (const auto& [number, location] : reader.locations) {
        try {
            auto body = reader.objectBody(number);
            if (body.find("/Type /XRef") == std::string::npos) result[number] = std::move(body);
        } catch (const SigningError& error) {
            // The failure is kept as the object's text, so one unreadable object does not hide the
            // others, and two readers agree only if they also fail in the same way. The
            // intact-file test searches for the word "failure".
            result[number] = "failure: " + error.message();
        }
    }
    return result;
}

// Gives the message of the failed parse, or "(parsed)" when there was no failure. A comparison
// with an expected message then fails with a readable text instead of needing a separate check.
std::string parseFailure(const Bytes& bytes)
{
    try {
        (void)PDFReader::parse(bytes);
    } catch (const SigningError& error) {
        return error.message();
    }
    return "(parsed)";
}

// Rebuilds until the /Prev of the first revision names the second revision's section, so the
// two sections point at each other.
Bytes prevCycle()
{
    // The offset of the second section depends on how many digits the first /Prev takes. Writing 0
    // uses one digit, the true offset needs more, and the section then moves by the difference.
    // The loop ends when a build puts the section exactly where its /Prev already said.
    std::int64_t guess = 0;
    for (;;) {
        const auto file = basePDF().prev(guess).update().object(7, "(seven)").build();
        if (file.sectionOffsets[1] == guess) return file.bytes;
        guess = file.sectionOffsets[1];
    }
}

Bytes sectionChain(int sections)
{
    // The base file is itself one section, so the loop starts at 1: sectionChain(1024) makes 1,023
    // updates. Each update replaces object 7, so the newest text is the one that counts.
    auto pdf = basePDF();
    for (int k = 1; k < sections; ++k)
        pdf.update().object(7, std::to_string(k));
    return pdf.build().bytes;
}

TEST(PDFReaderParse, IntactFilesListEveryObjectWhereTheBuilderPutIt)
{
    struct Case {
        const char* name;
        TestPDF pdf;
        bool usesXRefStream;
    };
    // The flag usesXRefStream describes the newest section only. A table update over a stream
    // section expects false, a stream update over a table expects true, and a hybrid section
    // counts as a table.
    const Case cases[] = {
        {"table", basePDF(), false},
        {"stream", packedPDF(TestPDF::XRefForm::stream), true},
        {"hybrid", packedPDF(TestPDF::XRefForm::hybrid), false},
        {"update over stream",
         packedPDF(TestPDF::XRefForm::stream).update().object(5, "(newer five)").object(8, "8"),
         false},
        {"update of objects 1 to 4, a subsection \"1 4\" of entries in use",
         basePDF()
             .update()
             .object(1, "<< /Type /Catalog /Pages 2 0 R /V 2 >>")
             .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /V 2 >>")
             .object(3, "<< /Type /Page /Parent 2 0 R /V 2 >>")
             .object(4, "<< /V 2 >>"),
         false},
        {"compressed sections",
         packedPDF(TestPDF::XRefForm::stream)
             .compressSections()
             .stream(8, "", TestPDF::bytesOf("q Q"), true),
         true},
        {"stream update over table",
         basePDF()
             .update()
             .packedObject(2, "<< /Type /Pages /Kids [] /Count 0 >>")
             .xref(TestPDF::XRefForm::stream),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.pdf.build();
        const auto reader = PDFReader::parse(file.bytes);
        EXPECT_EQ(reader.locations, file.locations());
        EXPECT_EQ(reader.usesXRefStream, c.usesXRefStream);
        // The newest section is the one startxref names, and the builder lists sections from
        // oldest to newest, hence back().
        EXPECT_EQ(reader.sectionOffset, file.sectionOffsets.back());
        EXPECT_FALSE(reader.recovered);
        EXPECT_TRUE(reader.repairedOffsets.empty());
        EXPECT_FALSE(reader.crypt);
        EXPECT_NE(reader.trailerDict.find("/Root 1 0 R"), std::string::npos);
        // The text and the byte form of the trailer agree here because these trailers are plain
        // ASCII. Bytes that are not valid UTF-8 make them differ, as
        // TrailerDictIsUTF8WithReplacements shows.
        EXPECT_EQ(reader.trailerDict,
                  std::string(reader.trailerDictBytes.begin(), reader.trailerDictBytes.end()));
        for (const auto& [number, text] : bodies(reader)) {
            SCOPED_TRACE(number);
            EXPECT_EQ(text.find("failure"), std::string::npos) << text;
        }
    }
}

TEST(PDFReaderParse, ObjectTextAndStreams)
{
    // Object 5 was packed in the first revision and now gets an offset of its own and generation
    // 3. The blanks around its text are there to be trimmed by the reader.
    const auto file = packedPDF(TestPDF::XRefForm::stream)
                          .update()
                          .object(5, "  << /Newer (five) >>  ", 3)
                          .build();
    const auto reader = PDFReader::parse(file.bytes);
    EXPECT_EQ(reader.objectBody(1), "<< /Type /Catalog /Pages 2 0 R >>");
    EXPECT_EQ(reader.objectBody(5), "<< /Newer (five) >>");
    EXPECT_EQ(reader.objectBody(6), "[6 0 R]");
    // The views show the same text without a copy of it: an object at an offset inside the file.
    for (const auto number : {1, 5, 6}) {
        EXPECT_EQ(reader.objectBodyView(number), reader.objectBody(number));
    }
    // The view has to point into the reader's own bytes. "1 0 obj" and its line end take 8 bytes,
    // so the text of object 1 begins 8 bytes after the offset of the object.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(reader.objectBodyView(1).data()),
              reader.bytes.data() + file.offsets.at(1) + 8);
    // The newest location decides: object 5 has left its object stream, object 6 is still in one,
    // and an unknown number gives false and not an error.
    EXPECT_TRUE(reader.isInObjectStream(6));
    EXPECT_FALSE(reader.isInObjectStream(5));
    EXPECT_FALSE(reader.isInObjectStream(99));
    // Generation 3 is the one passed to the builder above. Objects in an object stream have
    // generation 0, and an unknown number gives no value.
    EXPECT_EQ(reader.generation(5), 3);
    EXPECT_EQ(reader.generation(6), 0);
    EXPECT_EQ(reader.generation(99), std::nullopt);

    const auto [dict, data] = reader.rawStream(4);
    // The builder adds /Length, and the payload "0 0 m 10 10 l S" is 15 bytes long.
    EXPECT_EQ(dict, "<< /Kind /Test /Length 15 >>");
    EXPECT_EQ(data, TestPDF::bytesOf("0 0 m 10 10 l S"));

    struct Failure {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    // Reading a stream needs a byte offset, so an object that exists but is packed gives the same
    // kind of message as one that does not exist at all.
    const Failure failures[] = {
        {"unknown object", [&] { (void)reader.objectBody(99); }, "object 99 not in xref"},
        {"packed stream", [&] { (void)reader.rawStream(6); }, "stream 6 is not at a byte offset"},
        {"unknown stream", [&] { (void)reader.rawStream(99); },
         "stream 99 is not at a byte offset"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        try {
            f.call();
            ADD_FAILURE() << "no failure";
        } catch (const SigningError& error) {
            EXPECT_EQ(error.message(), f.message);
        }
    }
}

// Each damaged file either reads the objects of its intact original or fails as documented.
TEST(PDFReaderParse, DamagedFiles)
{
    // The expectation for a file that can still be read. The original is parsed too, and the texts
    // of both readers are compared, so the objects need not be written out again for each case.
    struct Reads {
        Bytes original;
        bool recovered = true;
        // Objects whose offset the repair changed, with their true offsets; absent: not checked.
        std::optional<std::map<std::int64_t, std::int64_t>> repaired;
    };
    struct Case {
        const char* name;
        std::function<Bytes()> damaged;
        // A Reads value means that the parse succeeds, a string is the exact message it fails
        // with.
        std::variant<Reads, std::string> expected;
    };
    const auto intact = basePDF().build();
    const auto packed = packedPDF(TestPDF::XRefForm::stream).build();
    // Junk of delta bytes in front moves each object by delta while the entries still hold the old
    // offsets. The repair must then report all the objects at an offset as changed, for example
    // object 1 from 9 to 109 with 100 bytes of junk.
    const auto shiftedBy = [](const TestPDF::File& file, std::int64_t delta) {
        std::map<std::int64_t, std::int64_t> moved;
        for (const auto& [number, offset] : file.offsets)
            moved[number] = offset + delta;
        return moved;
    };
    // The expected message writes the ten-digit offset as seven zeros and this number. It holds
    // only while the offset of object 4 has three digits.
    const auto malformedLine = std::to_string(intact.offsets.at(4));
    // The backward search cannot find this cross-reference stream: its dictionary names /XRef
    // more than 4096 bytes after the object's "obj".
    const auto unsearchable = TestPDF::replacingLast(
        packed.bytes, "<< /Type /XRef", "<< /Pad (" + std::string(5000, 'x') + ") /Type /XRef");
    // In these entries an empty map and {} mean different things: an empty map demands that the
    // repair changed no offset, while {} or std::nullopt leaves the optional empty, so
    // repairedOffsets is not compared.
    const Case cases[] = {
        {"junk before the header",
         [&] { return TestPDF::withPrefix(intact.bytes, std::string(100, 'J')); },
         Reads{intact.bytes, true, shiftedBy(intact, 100)}},
        {"junk before a stream-section file",
         [&] { return TestPDF::withPrefix(packed.bytes, "junk\n"); },
         Reads{packed.bytes, true, shiftedBy(packed, 5)}},
        {"junk before a compressed file",
         [] {
             return TestPDF::withPrefix(
                 packedPDF(TestPDF::XRefForm::stream).compressSections().build().bytes, "%junk\n");
         },
         Reads{packedPDF(TestPDF::XRefForm::stream).compressSections().build().bytes, true,
               std::nullopt}},
        {"startxref past the end", [] { return basePDF().startxref("99999999").build().bytes; },
         Reads{intact.bytes, true, std::map<std::int64_t, std::int64_t>{}}},
        {"startxref one past the section",
         [&] {
             // One byte further startxref points at the "ref" of "xref", which is no section. The
             // search finds the real one, so recovered is true, but the entries are right and no
             // offset is repaired.
             return basePDF().startxref(std::to_string(intact.sectionOffsets[0] + 1)).build().bytes;
         },
         Reads{intact.bytes, true, std::map<std::int64_t, std::int64_t>{}}},
        {"startxref on the white space before the section",
         [&] {
             // White space before the section is skipped as part of normal reading, so this is
             // expected to open without counting as recovered.
             return basePDF().startxref(std::to_string(intact.sectionOffsets[0] - 1)).build().bytes;
         },
         Reads{intact.bytes, false, std::map<std::int64_t, std::int64_t>{}}},
        {"stream section: startxref past the end",
         [] { return packedPDF(TestPDF::XRefForm::stream).startxref("123456789").build().bytes; },
         Reads{packed.bytes, true, std::map<std::int64_t, std::int64_t>{}}},
        {"newest startxref into an object: the search finds the newest section first",
         [&] {
             // Offset 3 inside "1 0 obj" lies behind both numbers, so no object can be read there.
             // The first revision is laid out as in the intact file, which is why its offsets can
             // be used here.
             return basePDF()
                 .update()
                 .object(2, "<< /Changed true >>")
                 .startxref(std::to_string(intact.offsets.at(1) + 3))
                 .build()
                 .bytes;
         },
         Reads{basePDF().update().object(2, "<< /Changed true >>").build().bytes, true,
               std::nullopt}},
        {"newest startxref into an object, the search finds nothing: the older one opens",
         [&] {
             // The padding was put in after the start of the section, so the older startxref at
             // the end of these bytes is still right. The tail appended below adds a newer one
             // that points into object 1.
             auto bytes = unsearchable;
             const auto tail = TestPDF::bytesOf(
                 "startxref\n" + std::to_string(packed.offsets.at(1) + 3) + "\n%%EOF\n");
             bytes.insert(bytes.end(), tail.begin(), tail.end());
             return bytes;
         },
         Reads{unsearchable, true, std::nullopt}},
        {"entries off by 7, startxref lost",
         [] { return basePDF().entryShift(7).startxref("99999999").build().bytes; },
         Reads{intact.bytes, true, intact.offsets}},
        {"stream entries off by 7, startxref lost",
         [] {
             return packedPDF(TestPDF::XRefForm::stream).entryShift(7).startxref("1").build().bytes;
         },
         Reads{packed.bytes, true, std::nullopt}},
        {"free-list head numbered 1", [] { return basePDF().freeHeadNumberedOne().build().bytes; },
         Reads{intact.bytes, false, {}}},
        {"entries ended by LF",
         [] { return basePDF().lineEnd(TestPDF::LineEnd::lf).build().bytes; },
         Reads{intact.bytes, false, {}}},
        {"entries ended by CR",
         [] { return basePDF().lineEnd(TestPDF::LineEnd::cr).build().bytes; },
         Reads{intact.bytes, false, {}}},
        {"entries ended by CR LF",
         [] { return basePDF().lineEnd(TestPDF::LineEnd::crLF).build().bytes; },
         Reads{intact.bytes, false, {}}},
        {"entries ended by blank CR",
         [] { return basePDF().lineEnd(TestPDF::LineEnd::spaceCR).build().bytes; },
         Reads{intact.bytes, false, {}}},
        {"sections whose /Prev point at each other", prevCycle,
         Reads{basePDF().update().object(7, "(seven)").build().bytes, false, {}}},
        {"entry with two pieces",
         [&] {
             // Removing the "n" leaves the last entry, that of object 4, with an offset and a
             // generation but no type. The reader must name the line and not guess whether the
             // object is in use.
             return TestPDF::replacingLast(intact.bytes, " 00000 n \ntrailer", " 00000\ntrailer");
         },
         "malformed xref entry: '0000000" + malformedLine + " 00000'"},
        {"1,024 sections", [] { return sectionChain(1024); }, Reads{sectionChain(1024), false, {}}},
        {"1,025 sections", [] { return sectionChain(1025); },
         std::string("xref chain too long / cyclic")},
        {"no startxref", [] { return basePDF().omitStartxref().build().bytes; },
         std::string("no startxref in source PDF")},
        {"garbage after startxref", [] { return basePDF().startxref("garbage").build().bytes; },
         std::string("no startxref in source PDF")},
        {"empty", [] { return Bytes{}; }, std::string("source is empty, 0 bytes")},
        {"not a PDF", [] { return TestPDF::bytesOf("hello"); },
         std::string("source is not a PDF, no %PDF- header in the first 1024 bytes")},
        {"startxref outside, nothing to find",
         [] { return TestPDF::bytesOf("%PDF-1.7\nstartxref\n999\n%%EOF\n"); },
         std::string("startxref offset 999 out of bounds, file is 29 bytes")},
        {"startxref inside, nothing to find",
         [] { return TestPDF::bytesOf("%PDF-1.7\nstartxref\n3\n%%EOF\n"); },
         std::string("xref-stream: no object number at offset 3")},
        {"/Prev past the end of the file", [] { return basePDF().prev(999'999).build().bytes; },
         std::string("xref section offset 999999 out of bounds")},
        {"startxref at an object that is no section",
         [] {
             // The header line is 9 bytes long, so startxref 9 names object 1 exactly. It is a
             // well-formed object but no cross-reference section.
             return TestPDF::bytesOf(
                 "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\nstartxref\n9\n%%EOF\n");
         },
         std::string("section at 9 is neither classic xref nor /Type /XRef")},
        {"/Index past the object number range",
         [] {
             // The first number is the largest 64-bit signed integer, and a count of 2 would need
             // the number after it. The two rows of three bytes match /Length 6, so only /Index is
             // at fault.
             return TestPDF::bytesOf("%PDF-1.7\n1 0 obj\n<< /Type /XRef /Size 1 /W [1 1 1] /Index "
                                     "[9223372036854775807 2] /Length 6 >>\nstream\n\x01\x09\x01"
                                     "\x01\x09\x01\nendstream\nendobj\nstartxref\n9\n%%EOF\n");
         },
         std::string("xref stream /Index runs past the object number range")},
        {"trailer missing",
         [&] { return TestPDF::replacingLast(intact.bytes, "trailer", "trailor"); },
         std::string("no trailer after classic xref")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto damaged = c.damaged();
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
            EXPECT_EQ(parseFailure(damaged), *message);
            continue;
        }
        // The original must be readable itself. It is parsed outside the try block, so an error
        // there is not taken for a failure of the damaged file.
        const auto& reads = std::get<Reads>(c.expected);
        const auto original = PDFReader::parse(reads.original);
        // Starting from a copy gives the try block something to assign to. If the parse fails, the
        // case is left by continue, so the original is never compared with its own copy.
        PDFReader reader = original;
        try {
            reader = PDFReader::parse(damaged);
        } catch (const SigningError& error) {
            ADD_FAILURE() << error.message();
            continue;
        }
        // Only the texts are compared, since the locations differ when junk has moved the objects.
        EXPECT_EQ(bodies(reader), bodies(original));
        EXPECT_EQ(reader.recovered, reads.recovered);
        if (reads.repaired) {
            EXPECT_EQ(reader.repairedOffsets, *reads.repaired);
        }
    }
}

// Sections whose /Prev fail send the repair searching backwards from each of them, past
// candidates whose unbalanced dictionaries are cut only at the end of the file. Without a bound
// on the scanning the parse would take minutes; with it, it ends at once.
TEST(PDFReaderParse, HostileRepairStaysWithinItsWorkBudget)
{
    // The run of percent signs reaches from offset 9 to 2008. The /Prev values below go from 10 to
    // 1009, so each of them is inside the file but points into this run and not at a section.
    std::string file = "%PDF-1.7\n" + std::string(2000, '%') + "\n";
    std::int64_t lastSection = 0;
    for (int k = 0; k < 1000; ++k) {
        for (int bad = 0; bad < 60; ++bad)
            file += "9 0 obj\n<< /XRef\n";
        // The offset is taken before "xref" is appended, so it names the start of the section.
        // After the loop it belongs to the last of the 1,000 sections.
        lastSection = static_cast<std::int64_t>(file.size());
        file += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Prev " +
                std::to_string(10 + k) + " >>\n";
    }
    file += "startxref\n" + std::to_string(lastSection) + "\n%%EOF\n";
    const auto message = parseFailure(TestPDF::bytesOf(file));
    // Only the beginning of the message is compared, so the test does not depend on the size of
    // the budget.
    EXPECT_TRUE(message.starts_with("xref reading exceeds its work budget of ")) << message;
}

TEST(PDFReaderParse, TrailerDictIsUTF8WithReplacements)
{
    // A truncated four-byte sequence, a valid "é", a stray 0xFF, a valid four-byte scalar.
    const auto file =
        basePDF().trailer("/Root 1 0 R /T (\xF0\x9F\x98\xC3\xA9\xFF\xF0\x9F\x98\x80)").build();
    const auto reader = PDFReader::parse(file.bytes);
    // EF BF BD is the replacement character U+FFFD. The three bytes of the cut-off sequence give
    // one replacement and not three, the stray 0xFF gives another, and the two valid characters
    // pass through unchanged.
    EXPECT_NE(reader.trailerDict.find("/T (\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80)"),
              std::string::npos)
        << reader.trailerDict;
}

TEST(PDFReaderParse, JunkBeforeTheHeaderMovesTheSectionToo)
{
    // Reported offsets count from the first byte of the file and not from the header. Code that
    // goes on to use them with the same bytes needs them that way.
    const auto intact = basePDF().build();
    const auto reader = PDFReader::parse(TestPDF::withPrefix(intact.bytes, std::string(100, ' ')));
    EXPECT_EQ(reader.sectionOffset, intact.sectionOffsets[0] + 100);
}

TEST(PDFReaderParse, NewerSectionsWin)
{
    // The hybrid revision's stream fills numbers its table lacks and beats the older table.
    const auto file = basePDF()
                          .object(5, "(old five)")
                          .update()
                          .packedObject(5, "(new five)")
                          .object(6, "(six)")
                          .xref(TestPDF::XRefForm::hybrid)
                          .build();
    const auto reader = PDFReader::parse(file.bytes);
    EXPECT_EQ(reader.objectBody(5), "(new five)");
    EXPECT_EQ(reader.objectBody(6), "(six)");
    // Object 1 is in neither part of the newer section, so it has to come from the older table
    // through /Prev.
    EXPECT_EQ(reader.objectBody(1), "<< /Type /Catalog /Pages 2 0 R >>");
}

// An object stream numbered 7 at offset 0, holding `dictEntries` and the payload.
Bytes objectStreamFile(const std::string& dictEntries, const std::string& payload)
{
    // There is no header and no section, because decodeObjStm is given the offset and the object
    // number directly. /Length is computed from the payload, so a case can only be wrong in the
    // entries it sets itself.
    return TestPDF::bytesOf("7 0 obj\n<< " + dictEntries + " /Length " +
                            std::to_string(payload.size()) + " >>\nstream\n" + payload +
                            "\nendstream\nendobj\n");
}

TEST(PDFReaderStatics, DecodeObjectStreams)
{
    struct Case {
        const char* name;
        std::string dictEntries;
        std::string payload;
        std::variant<std::vector<std::string>, std::string> expected;
    };
    using Members = std::vector<std::string>;
    // The payload begins with pairs of object number and start, and starts count from /First. In
    // the first case member 0 covers bytes 0 to 4 after byte 9, "(a)" with a blank and a line end,
    // and member 1 starts at 5 with "[1]"; both are then trimmed. With /First 6 the header "5 0 6
    // " has three integers where two members need four. A start of -9 with /First 6 would lie 3
    // bytes before the payload.
    const Case cases[] = {
        {"members trimmed", "/Type /ObjStm /N 2 /First 9", "5 0 6 5\n (a) \n[1]\n",
         Members{"(a)", "[1]"}},
        {"a piece that is not a number is dropped", "/Type /ObjStm /N 2 /First 14",
         "5 0 junk +6 4 true false", Members{"true", "false"}},
        {"no members", "/Type /ObjStm /N 0 /First 0", "", Members{}},
        {"not an object stream", "/Type /XObject /N 1 /First 4", "5 0 1",
         std::string("object 7 referenced as ObjStm but is not /Type /ObjStm")},
        {"/First missing", "/Type /ObjStm /N 1", "5 0 1",
         std::string("objstm 7 missing /N or /First")},
        {"/First past the payload", "/Type /ObjStm /N 1 /First 99", "5 0 1",
         std::string("objstm 7 /First 99 past payload")},
        {"too few integers", "/Type /ObjStm /N 2 /First 6", "5 0 6 1",
         std::string("objstm 7 header has 3 ints, need 4")},
        {"a member ending before it starts", "/Type /ObjStm /N 2 /First 8", "5 3 6 1 abcdef",
         std::string("objstm 7 member 0 range out of bounds")},
        {"a member starting before the payload", "/Type /ObjStm /N 1 /First 6", "5 -9 x",
         std::string("objstm 7 member 0 range out of bounds")},
        {"2 x /N past the integer range", "/Type /ObjStm /N 9223372036854775807 /First 0", "",
         std::string("objstm 7 /N 9223372036854775807 is out of range")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = objectStreamFile(c.dictEntries, c.payload);
        // The result has the same type as the expectation, so one comparison covers both outcomes:
        // an error where members were expected fails too, and the other way round.
        std::variant<Members, std::string> result;
        try {
            const auto stm = PDFReader::decodeObjStm(0, 7, file, std::nullopt);
            Members members;
            for (std::size_t k = 0; k < stm.members.size(); ++k)
                members.emplace_back(stm.text(k));
            result = members;
        } catch (const SigningError& error) {
            result = error.message();
        }
        EXPECT_EQ(result, c.expected);
    }
}

TEST(PDFReaderStatics, StartxrefValuesAndIntAfter)
{
    const auto bytes = TestPDF::bytesOf("startxref\r\n 12 x startxref\f5 startxref\t\t34startxref");
    // The values come newest first, so 34 is before 12. The second keyword is followed by a form
    // feed, which does not count as white space here, and the last has nothing after it, so
    // neither gives a value.
    EXPECT_EQ(PDFReader::startxrefValues(bytes), (std::vector<std::int64_t>{34, 12}));
    EXPECT_EQ(PDFReader::intAfter("startxref", 0, bytes), 12);
    // Position 17 is the start of the second "startxref". Its number does not count, and the call
    // has to fail there and not go on to the 34 after the next keyword.
    try {
        (void)PDFReader::intAfter("startxref", 17, bytes);
        ADD_FAILURE() << "form feed accepted";
    } catch (const SigningError& error) {
        EXPECT_EQ(error.message(), "no integer after 'startxref'");
    }
    EXPECT_TRUE(PDFReader::startxrefValues(TestPDF::bytesOf("startxre")).empty());

    // The backward search for the last value agrees with the whole-file list.
    for (const std::string text :
         {"startxref\r\n 12 x startxref\f5 startxref\t\t34startxref", "startxref 7",
          "xx startxref 8 startxref", "startxre", "startxref startxref", "", "sstartxref 9 s"}) {
        SCOPED_TRACE(text);
        const auto values = PDFReader::startxrefValues(TestPDF::bytesOf(text));
        const auto last = PDFReader::lastStartxrefValue(TestPDF::bytesOf(text));
        // The list is newest first, so front() is the last value in the file. In "xx startxref 8
        // startxref" the last keyword has no number, and both ways must go back to 8.
        EXPECT_EQ(last, values.empty() ? std::nullopt : std::optional(values.front()));
    }
}

// Objects are searched for their "endobj" only as far as each read needs; the text of an object
// must not depend on which objects were read before it, in which order.
TEST(PDFReaderAccess, ObjectTextDoesNotDependOnReadingOrder)
{
    auto pdf = basePDF();
    for (int number = 5; number < 40; ++number) {
        pdf.object(number, "(object " + std::to_string(number) + ")");
    }
    auto file = pdf.build().bytes;
    // Two objects lose their "endobj" (same length, so every offset holds): each then reads up
    // to the next object's.
    for (const auto* text : {"(object 9)", "(object 30)"}) {
        const std::string word = text;
        const std::string view(file.begin(), file.end());
        const auto at = view.find("endobj", view.find(word));
        // "endobj" becomes "endobx", so it is no longer found as the end of the object.
        file[at + 5] = 'x';
    }
    const auto ascending = bodies(PDFReader::parse(file));
    // Shows that the damage has an effect: object 9 now runs on into object 10. Without this the
    // comparisons below could pass on undamaged objects.
    EXPECT_NE(ascending.at(9).find("(object 10)"), std::string::npos);

    // Each order gets a reader of its own, because a reader that has already been read from would
    // carry over what it found.
    const auto descending = PDFReader::parse(file);
    std::map<std::int64_t, std::string> backwards;
    for (auto it = descending.locations.rbegin(); it != descending.locations.rend(); ++it) {
        backwards[it->first] = descending.objectBody(it->first);
    }
    EXPECT_EQ(backwards, ascending);

    const auto interleaved = PDFReader::parse(file);
    std::map<std::int64_t, std::string> scattered;
    // Damaged objects and their neighbours are mixed on purpose: 31 is read before 30, while 9 is
    // read before 10 and 8 comes last.
    for (const auto number : {31, 9, 30, 5, 39, 10, 1, 20, 29, 8}) {
        scattered[number] = interleaved.objectBody(number);
    }
    // The remaining objects are read from the same reader. try_emplace keeps the texts already
    // stored, so those read in the scattered order are the ones compared.
    for (const auto& [number, body] : bodies(interleaved))
        scattered.try_emplace(number, body);
    EXPECT_EQ(scattered, ascending);
}

// Small dictionaries are cut without the "endobj" search; every object must still give what
// cutting the first dictionary out of its whole text gives, or the same error.
TEST(PDFReaderAccess, ObjectDictionaryIsTheFirstDictionaryOfTheObjectText)
{
    // The position in the list gives the object number, 10 plus the index, and the order matters:
    // the unclosed dictionary needs an object after it to run into, and the one that loses its
    // "endobj" has to stay last.
    const std::vector<std::string> texts{
        "<< /T (a) >>",
        "  << /T (a >>) /K << /X 1 >> >>   ",
        "<< /T (endobj) >>", // the object ends inside the string
        "<< /T (a)",         // unclosed: runs into the next object
        "<< /Length 3 >>\nstream\nabc\nendstream",
        "<< /A 1 >> % a comment",
        "[ << /A 1 >> ]",
        "% << not this\n<< /A 1 >>",
        "<< /Big (" + std::string(5000, 'x') + ") >>",
        "(no dictionary)",
        "<< /Last 1 >>", // loses its "endobj" below: no object ends after it
    };
    auto pdf = basePDF();
    for (std::size_t i = 0; i < texts.size(); ++i)
        pdf.object(static_cast<std::int64_t>(10 + i), texts[i]);
    auto file = pdf.build().bytes;
    const std::string whole(file.begin(), file.end());
    // No object follows this one, so the search for "endobj" runs to the end without finding any.
    // Both ways of reading must then end alike.
    file[whole.find("endobj", whole.find("<< /Last 1 >>")) + 5] = 'x';

    using Result = std::variant<std::string, SigningError>;
    // Turns a read into a value that holds either the text or the error, so that the two ways can
    // be compared even when both are meant to fail.
    const auto result = [](const std::function<std::string()>& read) -> Result {
        try {
            return read();
        } catch (const SigningError& error) {
            return error;
        }
    };
    for (std::int64_t number = 10; number < static_cast<std::int64_t>(10 + texts.size());
         ++number) {
        SCOPED_TRACE(number);
        // Fresh readers, so that no earlier search for "endobj" helps either.
        const auto quick = result(
            [&] { return std::string(PDFReader::parse(file).objectDictionaryView(number)); });
        // The reference way: take the whole text of the object first and cut the first dictionary
        // out of that.
        const auto cut = result([&] {
            const auto reader = PDFReader::parse(file);
            return PDFReader::dictionaryBody(TestPDF::bytesOf(reader.objectBody(number)), 0);
        });
        // Both must succeed or both must fail. This has to be an ASSERT, since std::get on the
        // wrong alternative below would throw.
        ASSERT_EQ(quick.index(), cut.index());
        if (quick.index() == 0)
            EXPECT_EQ(std::get<0>(quick), std::get<0>(cut));
        else
            EXPECT_EQ(std::get<1>(quick).message(), std::get<1>(cut).message());
    }
    // The loop only shows that both ways agree, so one result is also written out: the ">>" inside
    // the string does not end the dictionary, and the inner dictionary stays whole.
    EXPECT_EQ(PDFReader::parse(file).objectDictionaryView(11), "<< /T (a >>) /K << /X 1 >> >>");
}

TEST(PDFReaderStatics, ScanObjectHeaders)
{
    const auto bytes = TestPDF::bytesOf(
        "1 0 obj\n<<>>\r\r\n2\t0 obj x\n 3 0 obj\n4 0 ob\n1 0obj %last wins\n12 0");
    // Object 1 has two headers, at 0 and 41, and the later wins, even with no blank before "obj".
    // The number 2 is at 15, after a line ended by CR. Object 3 is missing because a blank comes
    // before it on its line, 4 because "ob" is incomplete, and 12 because the text ends first.
    const std::map<std::int64_t, std::int64_t> expected{{1, 41}, {2, 15}};
    EXPECT_EQ(PDFReader::scanObjectHeaders(bytes), expected);
    // A line whose number runs on into the next line still leaves that line's header found.
    const std::map<std::int64_t, std::int64_t> runOn{{8, 2}, {9, 10}};
    // A line end may separate the two numbers of a header, so "9" and "0 obj" on the next line
    // make one header at 10. The 7 must not use up the 8 after it, whose header begins at 2.
    EXPECT_EQ(PDFReader::scanObjectHeaders(TestPDF::bytesOf("7\n8 0 obj\n9\n0 obj")), runOn);
}

TEST(PDFReaderStatics, LocateSectionSearchesBackwards)
{
    const auto file =
        basePDF().update().object(7, "(seven)").xref(TestPDF::XRefForm::stream).build();
    EXPECT_EQ(PDFReader::locateSection(file.bytes, std::nullopt), file.sectionOffsets[1]);
    // The second argument is a limit: only sections that start before it are found. Passing each
    // result back in walks from the newest section to the oldest and ends with no value, here over
    // a stream section and then a table.
    EXPECT_EQ(PDFReader::locateSection(file.bytes, file.sectionOffsets[1]), file.sectionOffsets[0]);
    EXPECT_EQ(PDFReader::locateSection(file.bytes, file.sectionOffsets[0]), std::nullopt);
}

TEST(PDFReaderAccess, NumberArrays)
{
    const auto file = basePDF().object(5, " [ 1 2.5 ] ").object(6, "<< /NotAnArray 1 >>").build();
    const auto reader = PDFReader::parse(file.bytes);
    struct Case {
        const char* name;
        std::string dict;
        std::optional<std::vector<double>> expected;
    };
    // Numbers may have a sign, no digit before the point, or C forms: 0x10 is 16, 1e2 is 100 and
    // 0x1p-1 is 0.5. One bad element makes the whole array fail, whereas a missing closing bracket
    // does not. Only a key at the top level of the dictionary counts, and a reference is followed
    // to object 5, 6 or the absent 60.
    const Case cases[] = {
        {"inline", "<< /Rect [0 -1.5 +2 .5] >>", std::vector<double>{0, -1.5, 2, 0.5}},
        {"C forms", "<< /Rect [0x10 1e2 0x1p-1]>>", std::vector<double>{16, 100, 0.5}},
        {"unterminated", "<< /Rect [1 2", std::vector<double>{1, 2}},
        {"empty", "<< /Rect [] >>", std::vector<double>{}},
        {"indirect", "<< /Rect 5 0 R >>", std::vector<double>{1, 2.5}},
        {"not a number", "<< /Rect [1 two] >>", std::nullopt},
        {"vertical tab is no white space", "<< /Rect [1 \v2] >>", std::nullopt},
        {"reference to a dictionary", "<< /Rect 6 0 R >>", std::nullopt},
        {"reference to nothing", "<< /Rect 60 0 R >>", std::nullopt},
        {"nested key only", "<< /A << /Rect [1] >> >>", std::nullopt},
        {"name value", "<< /Rect /R >>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.numberArray("/Rect", c.dict), c.expected);
    }
    // These values are checked apart from the table because NaN is not equal to itself, so a
    // comparison of whole vectors would fail on a right result.
    const auto special = reader.numberArray("/R", "<< /R [inf -Infinity nan] >>");
    ASSERT_TRUE(special);
    ASSERT_EQ(special->size(), 3U);
    EXPECT_TRUE(std::isinf((*special)[0]) && (*special)[0] > 0);
    EXPECT_TRUE(std::isinf((*special)[1]) && (*special)[1] < 0);
    EXPECT_TRUE(std::isnan((*special)[2]));
}

// Object streams that each decode to 60 MiB: the ninth pushes the reader family past its budget
// of decoded bytes, whichever copy of the reader asks.
TEST(PDFReaderAccess, DecodedStreamBudget)
{
    // 60 MiB is 62,914,560 bytes. Eight streams make 503,316,480, still below the limit of
    // 536,870,912, and the ninth would bring the sum to 566,231,040.
    constexpr std::size_t decodedSize = std::size_t{60} << 20;
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog >>").trailer("/Root 1 0 R");
    for (std::int64_t s = 2; s <= 10; ++s) {
        // Stream s holds object 98 + s.
        std::string payload = std::to_string(98 + s) + " 0 \n";
        // The number, the start 0, two blanks' worth of separators and the line end take 7 bytes
        // for the numbers 100 to 108, which is what /First 7 states. Padding with blanks up to the
        // last byte leaves the object's text as just "x" after trimming, while the whole stream
        // still has to be decoded.
        payload.resize(decodedSize - 1, ' ');
        payload += 'x';
        // Such long runs of blanks compress to very little, so the file stays small although its
        // streams decode to hundreds of megabytes.
        pdf.stream(s, "/Type /ObjStm /N 1 /First 7 /Filter /FlateDecode",
                   TestSupport::zlibCompress(TestPDF::bytesOf(payload)));
    }
    auto file = pdf.build();
    // An update whose cross-reference stream places objects 100 to 108 in streams 2 to 10.
    Bytes rows;
    // Each row has three one-byte fields: type 2, the number of the object stream and the index 0
    // in it. With /Index [100 9] the first row is object 100 in stream 2 and the last is object
    // 108 in stream 10.
    for (std::uint8_t s = 2; s <= 10; ++s)
        rows.insert(rows.end(), {2, s, 0});
    // The offset of the new section is the size of the file before anything is appended. It has to
    // be taken now, as startxref below names it.
    const auto at = file.bytes.size();
    // The update lists only the packed objects. The offsets of the object streams themselves come
    // from the first section, which /Prev points to.
    auto update = TestPDF::bytesOf("200 0 obj\n<< /Type /XRef /Size 201 /Index [100 9] /W [1 1 1] "
                                   "/Root 1 0 R /Prev " +
                                   std::to_string(file.sectionOffsets[0]) + " /Length " +
                                   std::to_string(rows.size()) + " >>\nstream\n");
    update.insert(update.end(), rows.begin(), rows.end());
    const auto tail =
        TestPDF::bytesOf("\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n");
    update.insert(update.end(), tail.begin(), tail.end());
    file.bytes.insert(file.bytes.end(), update.begin(), update.end());

    const auto reader = PDFReader::parse(file.bytes);
    const auto copy = reader;
    for (std::int64_t number = 100; number < 108; ++number) {
        // Even numbers go to the reader and odd ones to its copy, four streams each. If each kept
        // its own count, neither would come near the limit at the ninth stream.
        EXPECT_EQ((number % 2 == 0 ? reader : copy).objectBody(number), "x");
    }
    try {
        (void)copy.objectBody(108);
        ADD_FAILURE() << "no failure";
    } catch (const SigningError& error) {
        EXPECT_EQ(error.message(), "decoded stream data exceeds 536870912 bytes");
    }
    EXPECT_EQ(reader.objectBody(100), "x"); // decoded before, kept in the shared cache
}

TEST(PDFReaderAccess, ReaderOfAPrefixViewsTheSameFile)
{
    const auto file = basePDF().update().object(7, "(seven)").build();
    const auto shared = std::make_shared<const Bytes>(file.bytes);
    // The cut is right before the newest section. The bytes of object 7 are still in the prefix,
    // but the section that lists it is not, and the last startxref left is that of the first
    // revision.
    const auto older = PDFReader::parse(shared, static_cast<std::size_t>(file.sectionOffsets[1]));
    // The same address shows that the prefix is a view of the shared bytes and no copy, though its
    // size ends at the cut.
    EXPECT_EQ(older.bytes.data(), shared->data());
    EXPECT_EQ(older.bytes.size(), static_cast<std::size_t>(file.sectionOffsets[1]));
    EXPECT_EQ(older.locations.count(7), 0U);
    EXPECT_EQ(PDFReader::parse(shared).objectBody(7), "(seven)");
}

TEST(PDFReaderSealed, VerifySealedCrossReferenceChain)
{
    const auto intact = basePDF().build();
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> failure;
    };
    // The third file can be opened by parse, which finds the section by searching, yet it must be
    // refused here, since the check demands that startxref itself leads to the section. White
    // space in front of the section is still accepted.
    const Case cases[] = {
        {"intact", intact.bytes, std::nullopt},
        {"startxref on white space before xref",
         basePDF().startxref(std::to_string(intact.sectionOffsets[0] - 1)).build().bytes,
         std::nullopt},
        {"section found by a fall-back",
         basePDF().startxref(std::to_string(intact.sectionOffsets[0] + 1)).build().bytes,
         "sealed output does not read through its own startxref"},
        {"no startxref", basePDF().omitStartxref().build().bytes, "no startxref in source PDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ZodivevErov::verifySealedCrossReferenceChain(c.bytes);
            // Reached only when nothing was thrown, so the case must not expect a failure. In the
            // other direction, value_or puts in a text that makes an unexpected error fail with
            // its message shown.
            EXPECT_FALSE(c.failure);
        } catch (const SigningError& error) {
            EXPECT_EQ(error.message(), c.failure.value_or("(none)"));
        }
    }
}

// A file with object 1 at offset 9 and a cross-reference stream (object 2) of the given
// dictionary entries and rows, which startxref names.
Bytes xrefStreamFile(const std::string& entries, const Bytes& rows)
{
    // This text is 30 bytes long, 9 for the header line and 21 for object 1, so object 2 starts at
    // 30. The rows in the test below use 9 and 30 as literal offsets and have to change along with
    // it.
    const std::string head = "%PDF-1.7\n1 0 obj\n(one)\nendobj\n";
    auto file = TestPDF::bytesOf(head + "2 0 obj\n<< /Type /XRef " + entries + " /Length " +
                                 std::to_string(rows.size()) + " >>\nstream\n");
    file.insert(file.end(), rows.begin(), rows.end());
    const auto tail = TestPDF::bytesOf("\nendstream\nendobj\nstartxref\n" +
                                       std::to_string(head.size()) + "\n%%EOF\n");
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

TEST(PDFReaderParse, CrossReferenceStreamRows)
{
    // The value has to fit in one byte, because most cases store offsets in fields one byte wide.
    constexpr std::int64_t self = 30; // offset of object 2, the stream itself
    struct Case {
        const char* name;
        std::string entries;
        Bytes rows;
        std::variant<std::map<std::int64_t, Location>, std::string> expected;
    };
    using Map = std::map<std::int64_t, Location>;
    // /W gives the field widths of a row, so [1 2 1] makes rows of 4 bytes, and {1, 0, 9, 0} is
    // type 1 at offset 9. A width of 0 for the type means type 1. In the type 2 case the rows are
    // numbered 0 to 4: row 0 is ignored, row 2 has the unknown type 7, and row 4 puts object 4 at
    // index 1 of stream 5. In the last case three rows of 2 bytes need 6 bytes and only 3 are
    // there.
    const Case cases[] = {
        {"/W [1 2 1] without /Index numbers rows from 0",
         "/Size 3 /W [1 2 1]",
         {0, 0, 0, 0xFF, 1, 0, 9, 0, 1, 0, self, 0},
         Map{{1, Location::atOffset(9)}, {2, Location::atOffset(self)}}},
        {"/W [0 2 0] reads every row as type 1",
         "/Size 3 /Index [1 2] /W [0 2 0]",
         {0, 9, 0, self},
         Map{{1, Location::atOffset(9)}, {2, Location::atOffset(self)}}},
        {"type 2 rows; unknown types and object 0 give nothing",
         "/Size 5 /W [1 1 1]",
         {2, 5, 3, 1, 9, 0, 7, 1, 1, 1, self, 0, 2, 5, 1},
         Map{{1, Location::atOffset(9)},
             {3, Location::atOffset(self)},
             {4, Location::inObjectStream(5, 1)}}},
        {"the first row for a number wins",
         "/Size 3 /Index [1 1 1 1 2 1] /W [1 1 0]",
         {1, 9, 1, 50, 1, self},
         Map{{1, Location::atOffset(9)}, {2, Location::atOffset(self)}}},
        {"a field wider than eight bytes keeps its last eight",
         "/Size 2 /Index [1 1] /W [1 9 0]",
         {1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 9},
         Map{{1, Location::atOffset(9)}}},
        {"/Size missing", "/W [1 1 0]", {1, 9}, std::string("xref stream missing /Size")},
        {"/W of two entries",
         "/Size 2 /W [1 1]",
         {1, 9},
         std::string("xref stream missing/invalid /W")},
        {"/W past the integer range",
         "/Size 2 /W [1 9223372036854775807 1]",
         {1, 9},
         std::string("xref stream missing/invalid /W")},
        {"/Index of odd count",
         "/Size 2 /Index [1] /W [1 1 0]",
         {1, 9},
         std::string("xref stream /Index must have an even count")},
        {"/W all zero", "/Size 2 /W [0 0 0]", {1, 9}, std::string("xref stream /W all-zero")},
        {"rows missing",
         "/Size 3 /W [1 1 0]",
         {1, 9, 1},
         std::string("xref stream truncated reading row")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = xrefStreamFile(c.entries, c.rows);
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
            EXPECT_EQ(parseFailure(file), *message);
        } else {
            // The whole map is compared, so an extra entry for a row that should give nothing
            // fails as well. The locations are what the rows say: stream 5 is listed although the
            // file has no such object.
            EXPECT_EQ(PDFReader::parse(file).locations, std::get<Map>(c.expected));
        }
    }
}

TEST(PDFReaderStatics, RawArrayText)
{
    Bytes first(16);
    Bytes second(16);
    for (std::uint8_t k = 0; k < 16; ++k) {
        // The bytes F0 to FF in this order are not valid UTF-8, so a reader that went through text
        // would lose them. The second identifier runs 00, 11, 22 up to FF, which covers each
        // hexadecimal digit in both halves of a byte.
        first[k] = static_cast<std::uint8_t>(0xF0 + k);
        second[k] = static_cast<std::uint8_t>(k * 17);
    }
    const auto hex = [](const Bytes& bytes) {
        std::string text;
        for (const auto byte : bytes) {
            static constexpr char digits[] = "0123456789ABCDEF";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        return text;
    };
    // The first string literal with raw bytes, the second in hexadecimal.
    const auto literal = TestPDF::bytesOf("<< /ID [(");
    Bytes raw = literal;
    for (const auto byte : first) {
        // A bracket or backslash inside a literal string has to be escaped, or it would be read as
        // part of the string's syntax and change its bytes.
        if (byte == '(' || byte == ')' || byte == '\\') raw.push_back('\\');
        raw.push_back(byte);
    }
    const auto rest = TestPDF::bytesOf(") <" + hex(second) + ">] >>");
    raw.insert(raw.end(), rest.begin(), rest.end());
    // Whichever way a string was written, the result has it in uppercase hexadecimal with nothing
    // between the two elements.
    EXPECT_EQ(PDFReader::rawArrayText("/ID", raw), "[<" + hex(first) + "><" + hex(second) + ">]");
    // A single element is given twice, so the result has two strings, and the lowercase digits are
    // turned into capitals.
    EXPECT_EQ(PDFReader::rawArrayText("/ID", TestPDF::bytesOf("<< /ID [<0A0b>] >>")),
              "[<0A0B><0A0B>]");
    // An empty array gives no value, just like a missing key, so the caller has a single case to
    // handle.
    EXPECT_EQ(PDFReader::rawArrayText("/ID", TestPDF::bytesOf("<< /ID [] >>")), std::nullopt);
    EXPECT_EQ(PDFReader::rawArrayText("/ID", TestPDF::bytesOf("<< /Size 1 >>")), std::nullopt);
}

} // namespace
