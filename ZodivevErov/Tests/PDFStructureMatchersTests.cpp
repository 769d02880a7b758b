/*
 * Runs three text matchers over small tables of PDF and XMP fragments: one removes entries made of
 * a key and a reference, one replaces them, and one extracts the PDF/A part number from XMP. Each
 * test walks its table and puts the row's name in a scoped trace, so a failure names its row and
 * rows do not depend on each other. The matchers work on bare strings, so many rows fix byte-level
 * rules: which bytes separate tokens, where a match ends and where the search goes on.
 */
#include "ZodivevErov/PDFStructureMatchers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Matchers = ZodivevErov::PDFStructureMatchers;

namespace {

// Reserves the full length first, so the inputs with 100,000 and more markers are built without
// repeated reallocation.
std::string repeated(const std::string& part, std::size_t times)
{
    std::string text;
    text.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += part;
    return text;
}

TEST(PDFStructureMatchers, ReferenceEntriesAreRemovedLikeTheRegularExpression)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The match runs from the slash to the R and takes no space around it, which is why the plain
    // row is left with two spaces before /Pages. The NUL row passes its length, 9 + 1 + 5 = 15,
    // because a plain literal would end at the NUL. Literals are split after an escape so that the
    // digit behind it is not read as part of the escape.
    const Case cases[] = {
        {"plain", "<< /AcroForm 40 0 R /Pages 2 0 R >>", "<<  /Pages 2 0 R >>"},
        {"every occurrence", "/AcroForm 1 0 R/AcroForm\n2\r0\tR x", " x"},
        {"vertical tab, NEL and no-break space count",
         std::string("/AcroForm\x0b"
                     "1\x85"
                     "0\xa0R."),
         "."},
        {"NUL does not count",
         std::string("/AcroForm\0"
                     "1 0 R",
                     15),
         std::string("/AcroForm\0"
                     "1 0 R",
                     15)},
        {"white space is required", "/AcroForm 1 0R", "/AcroForm 1 0R"},
        {"name continuation", "/AcroFormX 1 0 R", "/AcroFormX 1 0 R"},
        {"inline value stays", "/AcroForm << /Fields [] >>", "/AcroForm << /Fields [] >>"},
        {"nothing required after R", "/AcroForm 1 0 RR", "R"},
        {"non-ASCII digits are no digits", "/AcroForm \xb9 0 R", "/AcroForm \xb9 0 R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Matchers::removingReferenceEntries(c.text, "/AcroForm"), c.expected);
    }
}

TEST(PDFStructureMatchers, ReferenceEntriesAreReplacedAtEveryMatch)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Scanning goes on behind the inserted text, so the second "0 R" in "1 0 R 0 R" stays. Nesting
    // is not tracked: a key in an inner dictionary is replaced like one at the top.
    const Case cases[] = {
        {"plain", "<< /PieceInfo 40 0 R /Pages 2 0 R >>", "<< /PieceInfo 9 0 R /Pages 2 0 R >>"},
        {"every occurrence, none overlapping", "/PieceInfo 1 0 R/PieceInfo\n2\r0\tR x",
         "/PieceInfo 9 0 R/PieceInfo 9 0 R x"},
        {"replacement is not rescanned", "/PieceInfo 1 0 R 0 R", "/PieceInfo 9 0 R 0 R"},
        {"no-break space counts",
         std::string("/PieceInfo\xa0"
                     "1 0 R"),
         "/PieceInfo 9 0 R"},
        {"inline value stays", "/PieceInfo << /A 1 0 R >>", "/PieceInfo << /A 1 0 R >>"},
        {"nested key matches too", "<< /X << /PieceInfo 3 0 R >> >>",
         "<< /X << /PieceInfo 9 0 R >> >>"},
        {"nothing required after R", "/PieceInfo 1 0 RR", "/PieceInfo 9 0 RR"},
        {"empty text", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Matchers::replacingReferenceEntries(c.text, "/PieceInfo", "/PieceInfo 9 0 R"),
                  c.expected);
    }
}

TEST(PDFStructureMatchers, PDFAPartInBothXMPForms)
{
    struct Case {
        const char* name;
        std::string xmp;
        std::optional<std::int64_t> expected;
    };
    // A marker without usable digits is passed over and the search moves on, but a number too
    // large for int64_t ends it, so the later "2" in that row is not returned. The 200,000 markers
    // make 2.2 MB of text; searching to the end from each would touch about 220 billion bytes.
    const Case cases[] = {
        {"attribute", R"(<rdf:Description pdfaid:part="3" pdfaid:conformance="B"/>)", 3},
        {"attribute with spaces and single quote", "pdfaid:part \t= ' 2'", 2},
        {"element", "<pdfaid:part>1</pdfaid:part>", 1},
        {"element with white space", "<pdfaid:part>\n  2\n</pdfaid:part>", 2},
        {"element with attributes", "<pdfaid:part rdf:parseType=\"x\">4</pdfaid:part>", 4},
        {"attribute falls back to the next >", "pdfaid:part=x>7", 7},
        {"first position wins", "pdfaid:part=\"1\" pdfaid:part=\"2\"", 1},
        {"unusable first position, later one counts", "pdfaid:part>x pdfaid:part>5", 5},
        {"overflowing digits end the search",
         "pdfaid:part=\"99999999999999999999\" pdfaid:part=\"2\"", std::nullopt},
        {"no digits", "<pdfaid:part>B</pdfaid:part>", std::nullopt},
        {"absent", "<pdfaid:conformance>B</pdfaid:conformance>", std::nullopt},
        {"leading zeros", "pdfaid:part='002'", 2},
        {"markers sharing one > try it once", "pdfaid:part pdfaid:part >x pdfaid:part>6", 6},
        {"a later > after a failed one", "pdfaid:part>x pdfaid:part pdfaid:part\n>\t7", 7},
        // Hostile XMP: each marker would otherwise search the rest of the text for ">", or
        // skip the same white space after it.
        {"many markers and no >", repeated("pdfaid:part", 200000), std::nullopt},
        {"many markers sharing one > before white space",
         repeated("pdfaid:part", 100000) + ">" + std::string(1 << 20, ' ') + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Matchers::pdfaidPart(c.xmp), c.expected);
    }
}

} // namespace
