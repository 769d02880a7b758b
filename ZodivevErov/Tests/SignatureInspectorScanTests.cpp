/*
 * Checks the search for signature dictionaries in the raw bytes of a PDF, and the helpers that
 * find the limits of dictionaries and strings, read object headers and collect usage-rights
 * objects. locateSignatureDicts goes from one /Contents key to the next, looks for the dictionary
 * around it and reports offsets into the file. Because it works on bytes and not on the object
 * table, it also sees earlier revisions and text inside streams, and many tests can use fragments
 * that are no PDF. A scan that reaches its entry cap or work budget keeps what it found, clears
 * complete and sets stoppedAt. The last tests cover LatestRevision and SignedContent, which share
 * the file's bytes instead of copying them.
 */
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include "Support/Hex.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;
using TestSupport::TestPDF;

namespace {

// A NUL survives only when the caller passes a std::string that already holds it; a plain literal
// ends at its first NUL during the conversion.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The range is half open, [from, to), like the offsets the scan reports, and must lie inside the
// file.
std::string textAt(const Bytes& file, std::int64_t from, std::int64_t to)
{
    return std::string(file.begin() + from, file.begin() + to);
}

// A one-revision file whose object 3 has this body.
Bytes fileWith(const std::string& body)
{
    // Nothing in the catalog or the page tree refers to object 3, so a scan that finds a signature
    // there did so by reading bytes and not by following references.
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .object(3, body)
        .trailer("/Root 1 0 R")
        .build()
        .bytes;
}

} // namespace

// Each row gives a small file and the values that must be found in it, in file order; an empty
// list means that no key in it leads to a signature.
TEST(LocateSignatureDicts, CasesInSmallFiles)
{
    // The prefix "<< /Type /Sig /F (" takes 18 bytes and ") " takes 2, so with 131052 fill bytes
    // the /Contents key starts exactly 131072 bytes after the "<<". One more 'x' puts the
    // dictionary's start outside the window searched back from the key, and the entry is lost.
    const std::string pad(131072 - std::string("<< /Type /Sig /F (").size() - 2, 'x');
    // Payloads decide how many entries are expected. The dicts list may be shorter or absent, and
    // dictionary text is then not compared for the remaining entries.
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> payloads; // each entry's payload, in order
        std::vector<std::string> dicts;    // each entry's dictionary text, when checked
    };
    // The type marker passes as "/Type /Sig" or "/Type/Sig" but not with two spaces, and a known
    // sub-filter is enough without it. Usage-rights dictionaries are dropped, yet the same words
    // inside a string do not count. Two /Contents keys in one dictionary give two entries with the
    // same dictionary range. The search goes on after a value it has read, so a key written inside
    // that value gives no second entry.
    const Case cases[] = {
        {"hex contents",
         fileWith("<< /Type /Sig /SubFilter /adbe.pkcs7.detached /Contents <3003020101000000> >>"),
         {"3003020101000000"},
         {"<< /Type /Sig /SubFilter /adbe.pkcs7.detached /Contents <3003020101000000> >>"}},
        {"text annotation", fileWith("<< /Type /Annot /Subtype /Text /Contents (Hello) >>"), {}},
        {"indirect contents", fileWith("<< /Type /Sig /Contents 5 0 R >>"), {}},
        {"time stamp by sub-filter alone",
         fileWith("<< /SubFilter /ETSI.RFC3161 /Contents <00> >>"),
         {"00"}},
        {"unknown sub-filter", fileWith("<< /SubFilter /adbe.pkcs7.sha1x /Contents <00> >>"), {}},
        {"type marker with two spaces",
         fileWith("<< /Type  /Sig /SubFilter /x /Contents <00> >>"),
         {}},
        {"usage rights",
         fileWith("<< /Type /Sig /Reference [<< /Type /SigRef /TransformMethod /UR3 >>] "
                  "/Contents <00> >>"),
         {}},
        {"usage rights UR",
         fileWith("<< /Type /Sig /Reference [<< /TransformMethod/UR >>] /Contents <00> >>"),
         {}},
        {"DocMDP reference",
         fileWith("<< /Type /Sig /Reference [<< /Type /SigRef /TransformMethod /DocMDP >>] "
                  "/Contents <00> >>"),
         {"00"}},
        {"usage-rights words inside a string",
         fileWith("<< /Type /Sig /Reason (/TransformMethod /UR3) /Contents <00> >>"),
         {"00"}},
        {"dictionary 131072 bytes before the key",
         fileWith("<< /Type /Sig /F (" + pad + ") /Contents <00> >>"),
         {"00"}},
        {"dictionary 131073 bytes before the key",
         fileWith("<< /Type /Sig /F (" + pad + "x) /Contents <00> >>"),
         {}},
        {"escaped parenthesis", fileWith("<< /Type /Sig /Contents (0\\)1) >>"), {"0\\)1"}},
        {"nested parentheses", fileWith("<< /Type /Sig /Contents (a(b)c) >>"), {"a(b)c"}},
        {"unterminated literal", bytesOf("<< /Type /Sig /Contents (a(b) >>"), {}},
        {"unterminated hex", bytesOf("<< /Type /Sig /Contents <00"), {}},
        {"empty hex string right after the key", bytesOf("<</Type/Sig/Contents<>>>"), {""}},
        {"build properties before contents",
         fileWith("<< /Type /Sig /Prop_Build << /App << /Name /X >> >> /Contents <AB> >>"),
         {"AB"},
         {"<< /Type /Sig /Prop_Build << /App << /Name /X >> >> /Contents <AB> >>"}},
        {"two contents in one dictionary",
         fileWith("<< /Type /Sig /Contents <01> /Contents (2) >>"),
         {"01", "2"},
         {"<< /Type /Sig /Contents <01> /Contents (2) >>",
          "<< /Type /Sig /Contents <01> /Contents (2) >>"}},
        {"longer key", fileWith("<< /Type /Sig /ContentsX <01> /Contents <02> >>"), {"02"}},
        {"a key inside the value is not read",
         fileWith("<< /Type /Sig /Contents (a /Contents (b) c) >>"),
         {"a /Contents (b) c"}},
        {"inside a stream",
         TestPDF()
             .object(1, "<< /Type /Catalog >>")
             .stream(2, "", bytesOf("BT << /Type /Sig /Contents <30> >> ET"))
             .trailer("/Root 1 0 R")
             .build()
             .bytes,
         {"30"}},
        {"comment hides the closing brackets", bytesOf("<< /Type /Sig /Contents <00> % >>"), {}},
        {"dictionary value", fileWith("<< /Type /Sig /Contents << /A 1 >> >>"), {}},
        {"too short", bytesOf("/Content"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scan = locateSignatureDicts(c.file);
        // Holds for rows that find nothing too: refusing a candidate, even an unterminated one, is
        // a normal result and not an early stop.
        EXPECT_TRUE(scan.complete);
        EXPECT_EQ(scan.stoppedAt, std::nullopt);
        // Must be fatal, because the loop below uses the expected count to index the found
        // entries.
        ASSERT_EQ(scan.signatures.size(), c.payloads.size());
        for (std::size_t k = 0; k < c.payloads.size(); ++k) {
            const auto& sig = scan.signatures[k];
            EXPECT_EQ(textAt(c.file, sig.payloadStart, sig.payloadEnd), c.payloads[k]);
            // The outer range includes the delimiters and the payload leaves them out: for <00>
            // the outer range is four bytes long and the payload two.
            EXPECT_EQ(sig.payloadStart, sig.outerStart + 1);
            EXPECT_EQ(sig.payloadEnd, sig.outerEnd - 1);
            // The flag has to agree with the byte that opens the value, and the closing byte has
            // to be its partner.
            EXPECT_EQ(sig.isHex, c.file[static_cast<std::size_t>(sig.outerStart)] == '<');
            EXPECT_EQ(c.file[static_cast<std::size_t>(sig.outerEnd - 1)], sig.isHex ? '>' : ')');
            if (k < c.dicts.size()) {
                EXPECT_EQ(textAt(c.file, sig.dictStart, sig.dictEnd), c.dicts[k]);
            }
        }
    }
}

// An update appends to the file and leaves the old bytes in place, so object 4 exists twice. A
// reader that follows the newest table would see just one of them.
TEST(LocateSignatureDicts, EveryRevisionIsSeen)
{
    const std::string signature = "<< /Type /Sig /Contents <3000> >>";
    const auto file = TestPDF()
                          .object(1, "<< /Type /Catalog >>")
                          .object(4, signature)
                          .trailer("/Root 1 0 R")
                          .update()
                          .object(4, signature)
                          .build();
    const auto scan = locateSignatureDicts(file.bytes);
    ASSERT_EQ(scan.signatures.size(), 2u);
    // Entries come in file order, so the older revision is first.
    EXPECT_LT(scan.signatures[0].dictStart, scan.signatures[1].dictStart);
    for (const auto& sig : scan.signatures) {
        EXPECT_EQ(textAt(file.bytes, sig.dictStart, sig.dictEnd), signature);
        EXPECT_EQ(precedingObjectHeader(sig.dictStart, file.bytes), (ObjectHeader{4, 0}));
    }
}

// An indefinite-length encoding ends in zero bytes, and so does the padding after it. Where the
// signature stops can therefore be learned only by walking its elements, not by stripping zeros
// from the end.
TEST(LocateSignatureDicts, IndefiniteLengthSignatureIsCutToItsEncoding)
{
    auto spec = TestSupport::detachedSignature(bytesOf("signed bytes"));
    spec.indefiniteLengths = true;
    const auto cms = TestSupport::makeSignedData(spec);
    // 4000 zero digits stand for 2000 bytes of padding behind the encoding.
    const auto file = fileWith("<< /Type /Sig /SubFilter /adbe.pkcs7.detached /Contents <" +
                               TestSupport::toHex(cms) + std::string(4000, '0') + "> >>");
    const auto scan = locateSignatureDicts(file);
    ASSERT_EQ(scan.signatures.size(), 1u);
    const auto& sig = scan.signatures[0];
    // A view into the file, so file must stay alive while the payload is decoded.
    const auto payload =
        ByteView(file).subspan(static_cast<std::size_t>(sig.payloadStart),
                               static_cast<std::size_t>(sig.payloadEnd - sig.payloadStart));
    const auto decoded = hexDecodeTrimmed(payload);
    ASSERT_TRUE(decoded);
    // Full equality catches a cut in either direction: one zero byte too many or too few would
    // differ from the encoded signature.
    EXPECT_EQ(*decoded, cms);
    EXPECT_TRUE(CMS::parse(*decoded));
}

// Runs the scan with exactly as many entries as the cap allows, and then with one more.
TEST(LocateSignatureDicts, StopsAtTheEntryCap)
{
    // The line is 27 bytes long and its /Contents key starts at offset 11, from which the expected
    // stopping position is computed.
    const std::string dictionary = "<</Type/Sig/Contents<00>>>\n";
    for (const std::size_t count : {maximumScanEntries, maximumScanEntries + 1}) {
        SCOPED_TRACE(count);
        std::string text;
        for (std::size_t k = 0; k < count; ++k)
            text += dictionary;
        const auto scan = locateSignatureDicts(bytesOf(text));
        EXPECT_EQ(scan.signatures.size(), maximumScanEntries);
        // Reaching the cap is not yet a stop; the scan is incomplete only when a further entry is
        // there.
        if (count == maximumScanEntries) {
            EXPECT_TRUE(scan.complete);
            EXPECT_EQ(scan.stoppedAt, std::nullopt);
        } else {
            EXPECT_FALSE(scan.complete);
            // The stop is at the key of the first entry left out: the cap times 27 bytes, plus the
            // 11 bytes of "<</Type/Sig".
            const auto last = static_cast<std::int64_t>(maximumScanEntries * dictionary.size());
            EXPECT_EQ(scan.stoppedAt, last + std::string("<</Type/Sig").size());
        }
    }
}

// The work budget must end the scan without losing what was found before the costly part.
TEST(LocateSignatureDicts, HostileFileSpendsTheBudgetAndSaysSo)
{
    // Every "<<" of the window before each key opens a dictionary that never closes, so each
    // would be matched to the end of the file for every key.
    std::string text = "<< /Type /Sig /Contents <3000> >>\n";
    // The start of the costly part, right behind one good signature.
    const auto hostileStart = static_cast<std::int64_t>(text.size());
    // Two million opening brackets, followed by 100,000 keys that would each have to try the
    // brackets in their window.
    text += std::string(2'000'000, '<');
    for (int k = 0; k < 100'000; ++k)
        text += "/Contents()";
    const auto scan = locateSignatureDicts(bytesOf(text));
    EXPECT_FALSE(scan.complete);
    ASSERT_EQ(scan.signatures.size(), 1u);
    EXPECT_EQ(scan.signatures[0].dictStart, 0);
    ASSERT_TRUE(scan.stoppedAt);
    // Where exactly the budget runs out is left open; the test asks just that the stop is not
    // placed before the costly part, which would cast doubt on the good entry.
    EXPECT_GE(*scan.stoppedAt, hostileStart);
}

// Each row took minutes when every "(" of a run, or every /Contents key of one dictionary, had
// the rest of the dictionary read again.
TEST(LocateSignatureDicts, LargeDictionariesAreReadAPassAtATime)
{
    // 1,048,576 parentheses. They stand in a comment, so none of them opens a string, and the
    // dictionary is still closed by the ">>" after the line feed.
    const std::string parentheses(1 << 20, '(');
    std::string manyKeys = "<< /Type /Annot ";
    for (int k = 0; k < 1000; ++k)
        manyKeys += "/Contents() ";
    // Reading these two megabytes once for each of the thousand keys would mean about two billion
    // bytes.
    manyKeys += std::string(2'000'000, 'x') + " >>";
    struct Case {
        const char* name;
        Bytes file;
        std::size_t found;
        bool complete;
    };
    // The first row must finish. The second is an annotation, so nothing is found in it, and it is
    // expected to use up the budget and be reported as incomplete.
    const Case cases[] = {
        {"a run of '(' in a comment of a signature dictionary",
         fileWith("<< /Type /Sig /Contents <3000> % " + parentheses + "\n>>"), 1, true},
        {"a thousand /Contents keys before two megabytes", fileWith(manyKeys), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scan = locateSignatureDicts(c.file);
        EXPECT_EQ(scan.signatures.size(), c.found);
        EXPECT_EQ(scan.complete, c.complete);
        // A pass at a time: a walk that went back over what it read would count far more.
        if (c.complete) {
            // The factor 4 leaves room for several passes over the same bytes but grows with the
            // file's length and not with its square.
            EXPECT_LE(scan.work, 4 * static_cast<std::int64_t>(c.file.size()));
        }
        // An incomplete report ends with its stand-in entry.
        const auto report = SignatureInspector::inspectReport(ByteView(c.file));
        EXPECT_EQ(report.complete, c.complete);
        // In the second row no signature is found, so the report holds exactly one entry, the one
        // that stands for the unfinished scan.
        EXPECT_EQ(report.signatures.size(), c.found + (c.complete ? 0 : 1));
    }
}

// The inner dictionary opens closer to the key but closes before it, so the search has to go on to
// the outer one.
TEST(EnclosingDict, NearestDictionaryReachingPastTheValue)
{
    const auto file = bytesOf("<< /A << /B 1 >> /Contents <00> >>");
    // The key starts at offset 17, and "/Contents <00>" is 14 bytes long, so the value ends at 31
    // in a file of 34 bytes.
    const auto key = static_cast<std::int64_t>(std::string("<< /A << /B 1 >> ").size());
    EXPECT_EQ(enclosingDict(key, key + 14, file),
              (std::pair<std::int64_t, std::int64_t>{0, static_cast<std::int64_t>(file.size())}));
    // Offset 5 lies before the inner "<<" at offset 6, so just the outer dictionary is open there.
    EXPECT_EQ(enclosingDict(5, 6, file),
              (std::pair<std::int64_t, std::int64_t>{0, static_cast<std::int64_t>(file.size())}));
    // No dictionary can reach an end beyond the file, so there is no answer.
    EXPECT_EQ(enclosingDict(key, static_cast<std::int64_t>(file.size()) + 1, file), std::nullopt);
    EXPECT_EQ(enclosingDict(0, 1, bytesOf("<")), std::nullopt);
}

// The end is the offset just past the closing ">>", or nothing when the dictionary does not close.
TEST(MatchDictEnd, StringsAndCommentsAreSkipped)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> end;
    };
    // In "<</V <AB>>>" the first '>' closes the hex string and the other two close the dictionary,
    // which gives 11. A single '>' between tokens is passed over. An opened string or a comment
    // that runs to the end of the data hides everything behind it, so no end is found.
    const Case cases[] = {
        {"<<>>", 4},
        {"<</V <AB>>>", 11},
        {"<</V (>>)>>", 11},
        {"<</V (\\)>>)>>", 13},
        {"<< % >>\n>>", 10},
        {"<< % >>", std::nullopt},
        {"<< > >>", 7},
        {"<< <", std::nullopt},
        {" <<>>", std::nullopt}, // must start at "<<"
        {"<<(", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(matchDictEnd(0, bytesOf(c.text)), c.end);
    }
    // This function returns the offset of the closing parenthesis itself, 8 in a text of 9 bytes,
    // whereas matchDictEnd returns the offset after its closing brackets.
    EXPECT_EQ(findMatchingLiteralStringEnd(0, bytesOf("(a(b)\\)c)")), 8);
    EXPECT_EQ(findMatchingLiteralStringEnd(0, bytesOf("(a(b)")), std::nullopt);
}

// The header is read backwards from the dictionary, so anything but white space in between, such
// as a comment, means that there is none.
TEST(PrecedingObjectHeader, WhiteSpaceOnlyBetweenHeaderAndDictionary)
{
    struct Case {
        const char* name;
        std::string before; // the bytes in front of the dictionary
        std::optional<ObjectHeader> header;
    };
    // Vertical tab and the UTF-8 forms of next line, no-break space and line separator divide the
    // numbers; NUL and a lone 0x85 byte do not. The literals are split because a hex escape would
    // swallow the following 0. In the last row 11 header bytes and 55 spaces make 66, and 64 are
    // read back, so the number loses its first two digits and becomes 765.
    const Case cases[] = {
        {"line feed", "12 0 obj\n", ObjectHeader{12, 0}},
        {"no separator", "12 0 obj", ObjectHeader{12, 0}},
        {"CR LF", "1 0 obj\r\n", ObjectHeader{1, 0}},
        {"comment", "12 0 obj % c\n", std::nullopt},
        {"after endobj", "endobj 7 0 obj", ObjectHeader{7, 0}},
        {"vertical tab",
         "12\x0B"
         "0 obj",
         ObjectHeader{12, 0}},
        {"next line",
         "12\xC2\x85"
         "0 obj",
         ObjectHeader{12, 0}},
        {"no-break space",
         "12\xC2\xA0"
         "0 obj",
         ObjectHeader{12, 0}},
        {"line separator",
         "12\xE2\x80\xA8"
         "0 obj",
         ObjectHeader{12, 0}},
        {"lone 0x85 byte",
         "12\x85"
         "0 obj",
         std::nullopt},
        {"NUL", std::string("12") + '\0' + "0 obj", std::nullopt},
        {"signs", "+12 -1 obj", ObjectHeader{12, -1}},
        {"overflow", "99999999999999999999 0 obj", std::nullopt},
        {"not obj", "12 0 objx", std::nullopt},
        {"two pieces", "0 obj", std::nullopt},
        {"window starts inside the number", "98765 0 obj" + std::string(55, ' '),
         ObjectHeader{765, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dictionary directly follows the given bytes, so their length is its offset.
        const auto file = bytesOf(c.before + "<< >>");
        EXPECT_EQ(precedingObjectHeader(static_cast<std::int64_t>(c.before.size()), file),
                  c.header);
    }
}

// Collects the object numbers that /UR and /UR3 refer to in the catalog's /Perms, whether that is
// a dictionary in place or a reference to one.
TEST(UsageRightsObjectNumbers, ReferencedOrInlinePermissions)
{
    struct Case {
        const char* name;
        std::string catalog;
        std::vector<std::pair<std::int64_t, std::string>> objects;
        std::set<std::int64_t> numbers;
    };
    // Just the number is kept, so "7 1 R" gives 7 without its generation. /DocMDP is passed over,
    // and the keys must stand directly in the permissions dictionary, not one level further down.
    const Case cases[] = {
        {"referenced",
         "<< /Type /Catalog /Perms 5 0 R >>",
         {{5, "<< /UR3 6 0 R /DocMDP 8 0 R >>"}},
         {6}},
        {"inline", "<< /Type /Catalog /Perms << /UR3 6 0 R /UR 7 1 R >> >>", {}, {6, 7}},
        {"unreadable object falls back to inline text",
         "<< /Type /Catalog /Perms 9 0 R >>",
         {},
         {}},
        {"not a dictionary", "<< /Type /Catalog /Perms 5 0 R >>", {{5, "[1 2]"}}, {}},
        {"no permissions", "<< /Type /Catalog >>", {}, {}},
        {"nested key is not at depth 1", "<< /Perms << /X << /UR3 6 0 R >> >> >>", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPDF pdf;
        // The catalog is both written as object 1 and passed as text below; the reader is needed
        // to fetch a referenced permissions object.
        pdf.object(1, c.catalog);
        for (const auto& [number, body] : c.objects)
            pdf.object(number, body);
        const auto reader = PDFReader::parse(pdf.trailer("/Root 1 0 R").build().bytes);
        EXPECT_EQ(usageRightsObjectNumbers(c.catalog, reader), c.numbers);
    }
}

// A failed parse must give a null reader on the second call as well as on the first.
TEST(LatestRevision, ParsesOnceAndRemembersAFailure)
{
    LatestRevision broken(std::make_shared<const Bytes>(bytesOf("not a PDF at all")));
    EXPECT_EQ(broken.reader(), nullptr);
    EXPECT_EQ(broken.reader(), nullptr);

    LatestRevision sound(std::make_shared<const Bytes>(fileWith("<< /A 1 >>")));
    const auto* reader = sound.reader();
    ASSERT_NE(reader, nullptr);
    // The same pointer on a second call shows that the reader was kept and not built again, so a
    // pointer taken earlier stays usable while the LatestRevision lives.
    EXPECT_EQ(sound.reader(), reader);
    EXPECT_EQ(reader->bytes.data(), sound.bytes()->data()); // the shared file, not a copy
}

// The ranges are offset and length, not start and end: {7, 3} covers "789". The four bytes between
// the two ranges are left out, as a signature's own value is.
TEST(SignedContent, ViewsIntoTheSharedFile)
{
    const auto file = std::make_shared<const Bytes>(bytesOf("0123456789"));
    const SignedContent content{file, {{0, 3}, {7, 3}}};
    const auto views = content.views();
    ASSERT_EQ(views.size(), 2u);
    // Compares addresses and not contents, so a view onto a copy would fail.
    EXPECT_EQ(views[1].data(), file->data() + 7);
    EXPECT_EQ(content.joined(), bytesOf("012789"));
}
