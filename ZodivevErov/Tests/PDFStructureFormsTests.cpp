/*
 * Checks how form, certification and lock data are read from PDF object text, from small scanners
 * up to whole documents. The first tests feed raw bytes or text to the string, reference and
 * dictionary scanners. Most later ones build a document with formDocument, turn it into a reader,
 * and resolve the form from the catalog text; that form is then the input for the lock, field walk
 * and inventory queries. The last two put files rewritten by qpdf through the same calls, to show
 * that encryption and object streams do not change the answers.
 */
#include "PDFStructureTestSupport.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

using StructureTest::catalogOf;
using StructureTest::readerOf;
using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;
using namespace std::string_literals;

namespace {

// The two bytes FE FF at the start select big-endian UTF-16; other input is taken as one character
// per byte. The result is UTF-8 in both cases.
TEST(PDFStructureForms, DecodeTextString)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected; // UTF-8
    };
    // In the pair D83D DE00 the high half gives 0x3D * 0x400 = 0xF400 and the low half 0x200; with
    // 0x10000 added that is U+1F600, or F0 9F 98 80. A lone half becomes U+FFFD, and the unit
    // after it is kept. The literal before "A" is split because A would otherwise be read as part
    // of the hex escape. The reversed marker case states its length of 6, since its text ends in a
    // NUL that a plain literal would lose.
    const Case cases[] = {
        {"UTF-16", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}, "AB"},
        {"odd byte dropped", {0xFE, 0xFF, 0x00, 0x41, 0x00}, "A"},
        {"marker alone", {0xFE, 0xFF}, ""},
        {"marker and one byte", {0xFE, 0xFF, 0x41}, ""},
        {"Latin-1", {0x41, 0xE9}, "A\xC3\xA9"},
        {"no PDFDocEncoding table", {0x80, 0x9F}, "\xC2\x80\xC2\x9F"},
        {"UTF-8 marker is not special", {0xEF, 0xBB, 0xBF}, "\xC3\xAF\xC2\xBB\xC2\xBF"},
        {"surrogate pair", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate",
         {0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41},
         "\xEF\xBF\xBD"
         "A"},
        {"lone low surrogate", {0xFE, 0xFF, 0xDE, 0x00}, "\xEF\xBF\xBD"},
        {"BMP character", {0xFE, 0xFF, 0x20, 0xAC}, "\xE2\x82\xAC"},
        {"reversed marker is Latin-1",
         {0xFF, 0xFE, 0x41, 0x00},
         std::string("\xC3\xBF\xC3\xBE"
                     "A\0",
                     6)},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFStructure::decodeTextString(c.bytes), c.expected);
    }
}

// refs collects object numbers from the array that directly follows the key and stops quietly at
// the first item that is not a whole reference. Bad input therefore gives a shorter or empty list,
// not an error.
TEST(PDFStructureForms, RefsInArrayAndLeadingRef)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::int64_t> expected;
    };
    // The white space case needs the s suffix: its text has a NUL after /Kids, and a plain literal
    // would end there. In the overflow case 99999999999999999999 is beyond the 64-bit maximum of
    // about 9.2e18, so the list ends after 1.
    const Case cases[] = {
        {"no space before the bracket", "<< /Kids[3 0 R 4 0 R] >>", {3, 4}},
        {"stops at the first other item", "/Kids [1 0 R /X 2 0 R]", {1}},
        {"reference instead of an array", "/Kids 5 0 R", {}},
        {"missing key", "/Parent 5 0 R", {}},
        {"longer name is not the key", "/KidsX [1 0 R] /Kids [2 0 R]", {2}},
        {"white space of every kind", "/Kids\0[\t7\n0\fR\r8 0R]"s, {7, 8}},
        {"unterminated array", "/Kids [9 0 R 10 0 R", {9, 10}},
        {"incomplete last reference", "/Kids [9 0 R 10 0]", {9}},
        {"signs are not digits", "/Kids [-1 0 R]", {}},
        {"overflowing number", "/Kids [1 0 R 99999999999999999999 0 R]", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFStructure::refs("/Kids", c.text), c.expected);
    }

    // A reference needs two separate numbers, but no space before the R: "12 0R" is accepted,
    // while "120 R" has no generation number and is not. Text that starts with something else
    // gives no value.
    EXPECT_EQ(PDFStructure::leadingRef(" \n12 0 R >>"), 12);
    EXPECT_EQ(PDFStructure::leadingRef("12 0R"), 12);
    EXPECT_EQ(PDFStructure::leadingRef("120 R"), std::nullopt);
    EXPECT_EQ(PDFStructure::leadingRef("<< /P 1 >>"), std::nullopt);
    EXPECT_EQ(PDFStructure::leadingRef(""), std::nullopt);
}

// The value runs from the first "<<" after the key to the ">>" that balances it. In the first text
// /DR opens a second level, so the first ">>" closes only /DR and the next one ends the value; /X
// 1 stays outside.
TEST(PDFStructureForms, InlineDictValue)
{
    EXPECT_EQ(PDFStructure::inlineDictValue("/AcroForm",
                                            "<< /AcroForm << /Fields [] /DR << /F 1 >> >> /X 1 >>"),
              "<< /Fields [] /DR << /F 1 >> >>");
    // A reference value is not looked at: the next dictionary further on counts.
    EXPECT_EQ(PDFStructure::inlineDictValue("/AcroForm", "<< /AcroForm 7 0 R /Perms << /A 1 >> >>"),
              "<< /A 1 >>");
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The messages are compared in full, so a change of wording in the parser must be made here
    // too. /AcroFormX shows that a longer name starting with the key does not count as the key.
    const Case failures[] = {
        {"missing key", "<< /AcroFormX << >> >>", "inline value for /AcroForm not found"},
        {"no dictionary after it", "<< /AcroForm 7 0 R >", "no dictionary '<<' found"},
        {"unbalanced", "<< /AcroForm << /Fields [] >", "unbalanced dictionary brackets"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        try {
            (void)PDFStructure::inlineDictValue("/AcroForm", c.text);
            // Reached only when the call returns normally. Without this line a missing exception
            // would let the case pass.
            ADD_FAILURE() << "no error";
        } catch (const ZodivevErov::SigningError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// A one-page document with a form of a signature field (5) and a text field "Name" (6). The
// signature field is signed by the signature dictionary 10 unless `signatureField` says
// otherwise; the extras go into the catalog, the signature field and the signature dictionary.
TestPDF formDocument(const std::string& catalogExtra, const std::string& fieldExtra,
                     const std::string& signatureExtra, bool signedField = true)
{
    // Object 10 is always written; signedField only decides whether field 5 points to it through
    // /V. The tests put their own objects at other numbers, mostly from 20 up, so that these stay
    // intact.
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R " + catalogExtra + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>")
        .object(4, "<< /Fields [5 0 R 6 0 R] /SigFlags 3 >>")
        .object(5, "<< /FT /Sig /T (Signer) " + std::string(signedField ? "/V 10 0 R " : "") +
                       "/Subtype /Widget /Rect [0 0 0 0] /P 3 0 R " + fieldExtra + " >>")
        .object(6, "<< /FT /Tx /T (Name) /V (value) >>")
        .object(10, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> " +
                        signatureExtra + " >>")
        .trailer("/Root 1 0 R");
    // Handed back before it is built, so that a test can still add objects that its extras refer
    // to.
    return pdf;
}

// The usual layout, with the entry and its parameters written inline. /P 1 differs from the
// fallback of 2, so a test can tell a value that was read from one that was assumed.
const std::string docMDP1 =
    "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
    "/TransformParams /P 1 /V /1.2 >> >>]";

// The transform written into the signature dictionary itself, without /Reference.
const std::string ownDocMDP1 = "/TransformMethod /DocMDP /TransformParams << /P 1 >>";

// Certification is found from the catalog: /Perms names the signature under /DocMDP, and its
// transform holds /P. No value means that no such signature was reached, while 2 means that it was
// found but gave no readable /P.
TEST(PDFStructureForms, CertificationPermission)
{
    struct Case {
        const char* name;
        std::string catalogExtra;
        std::string signatureExtra;
        std::optional<std::int64_t> expected;
        // The default lets most cases leave this out; only those with indirect parts need more
        // objects.
        std::vector<std::pair<std::int64_t, std::string>> extraObjects = {};
    };
    // The first entry has parameters without /P. Taking them would give the fallback 2, so the
    // expected 1 proves that the reader went on to the DocMDP entry.
    const std::string fieldMDPFirst =
        "/Reference [<< /TransformMethod /FieldMDP /TransformParams << /Type /TransformParams "
        "/Action /All /V /1.2 >> >> << /TransformMethod /DocMDP /TransformParams << /P 1 >> >>]";
    // Entries of /Reference come before the signature's own transform: with /P 3 in a matching
    // entry and /P 1 in the signature, 3 is expected. If the entry is for another method, the
    // signature's own 1 counts. When parameters point to the absent object 30, a later dictionary
    // such as /Data << /P 1 >> must not stand in for them, but a following DocMDP entry may.
    // Objects 11, 21 and 30 are left undefined where a case needs a broken reference.
    const Case cases[] = {
        {"not certified", "", docMDP1, std::nullopt},
        {"permission 1", "/Perms << /DocMDP 10 0 R >>", docMDP1, 1},
        {"no /P gives 2", "/Perms << /DocMDP 10 0 R >>",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams << /V /1.2 >> >>]", 2},
        {"signature missing", "/Perms << /DocMDP 11 0 R >>", docMDP1, std::nullopt},
        {"FieldMDP entry listed first", "/Perms << /DocMDP 10 0 R >>", fieldMDPFirst, 1},
        {"/Perms as object", "/Perms 20 0 R", docMDP1, 1, {{20, "<< /DocMDP 10 0 R >>"}}},
        {"/Perms object missing", "/Perms 21 0 R", docMDP1, std::nullopt},
        {"reference entry and parameters as objects",
         "/Perms << /DocMDP 10 0 R >>",
         "/Reference [20 0 R]",
         3,
         {{20, "<< /TransformMethod /DocMDP /TransformParams 21 0 R >>"},
          {21, "<< /Type /TransformParams /P 3 >>"}}},
        {"parameters unreadable", "/Perms << /DocMDP 10 0 R >>",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams 30 0 R >>]", 2},
        {"unreadable parameters object, later dictionary in the entry",
         "/Perms << /DocMDP 10 0 R >>",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams 30 0 R /Data << /P 1 >> >>]", 2},
        {"unreadable parameters object, next DocMDP entry", "/Perms << /DocMDP 10 0 R >>",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams 30 0 R >> << /TransformMethod "
         "/DocMDP /TransformParams << /P 3 >> >>]",
         3},
        {"no reference array", "/Perms << /DocMDP 10 0 R >>", "", 2},
        {"negative /P is returned as found", "/Perms << /DocMDP 10 0 R >>",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams << /P -4 >> >>]", -4},
        {"the signature's own transform", "/Perms << /DocMDP 10 0 R >>", ownDocMDP1, 1},
        {"the signature's own parameters as object",
         "/Perms << /DocMDP 10 0 R >>",
         "/TransformMethod /DocMDP /TransformParams 20 0 R",
         3,
         {{20, "<< /P 3 >>"}}},
        {"the signature's own transform after an entry of another method",
         "/Perms << /DocMDP 10 0 R >>",
         "/Reference [<< /TransformMethod /FieldMDP /TransformParams << /P 3 >> >>] " + ownDocMDP1,
         1},
        {"a matching entry before the signature's own transform", "/Perms << /DocMDP 10 0 R >>",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams << /P 3 >> >>] " + ownDocMDP1,
         3},
        {"the signature's own transform of another method", "/Perms << /DocMDP 10 0 R >>",
         "/TransformMethod /FieldMDP /TransformParams << /P 1 >>", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pdf = formDocument(c.catalogExtra, "", c.signatureExtra);
        for (const auto& [number, body] : c.extraObjects)
            pdf.object(number, body);
        const auto reader = readerOf(pdf);
        EXPECT_EQ(PDFStructure::readDocMDPPermission(catalogOf(reader), reader), c.expected);
    }
    // Certified "no changes" by the signature's own transform: a writer must not sign.
    EXPECT_TRUE(
        PDFStructure::parse(
            StructureTest::fileOf(formDocument("/Perms << /DocMDP 10 0 R >>", "", ownDocMDP1)), 0)
            .isLocked);
}

// A lock can come from /Lock of a signed field or from a FieldMDP transform of its signature. Each
// case asks about a listed name, an unlisted one and the document as a whole.
TEST(PDFStructureForms, FieldLocks)
{
    struct Case {
        const char* name;
        std::string fieldExtra;
        std::string signatureExtra;
        bool signedField;
        // The answers for "Name", for "Other" and for no name at all. "Other" is not a field of
        // the form, so its answer rests on the lock alone. The query without a name is expected to
        // be true just for /All.
        bool locksName;
        bool locksOther;
        bool locksDocument;
        std::vector<std::pair<std::int64_t, std::string>> extraObjects = {};
    };
    // /Exclude turns the list round: "Name" stays free and "Other" is locked. A /Lock on a field
    // without /V has no effect, nor has an action other than the three known ones. Where an entry
    // excludes "Name" and the signature's own transform says /All, the entry decides; if both were
    // applied, all three answers would be true.
    const Case cases[] = {
        {"no lock", "", docMDP1, true, false, false, false},
        {"/All", "/Lock << /Action /All >>", "", true, true, true, true},
        {"/Include", "/Lock << /Action /Include /Fields [(Name)] >>", "", true, true, false, false},
        {"/Exclude", "/Lock << /Action /Exclude /Fields [(Name)] >>", "", true, false, true, false},
        {"unsigned field locks nothing", "/Lock << /Action /All >>", "", false, false, false,
         false},
        {"lock as object",
         "/Lock 20 0 R",
         "",
         true,
         true,
         false,
         false,
         {{20, "<< /Type /SigFieldLock /Action /Include /Fields [(Name)] >>"}}},
        {"names as array object",
         "/Lock << /Action /Include /Fields 20 0 R >>",
         "",
         true,
         true,
         false,
         false,
         {{20, "[(Third) (Name)]"}}},
        {"FieldMDP after DocMDP reads its own parameters", "",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams << /P 2 >> >> << "
         "/TransformMethod /FieldMDP /TransformParams << /Action /Include /Fields [(Name)] >> >>]",
         true, true, false, false},
        {"FieldMDP /All",
         "",
         "/Reference [<< /TransformMethod /FieldMDP /TransformParams 20 0 R >>]",
         true,
         true,
         true,
         true,
         {{20, "<< /Action /All >>"}}},
        {"DocMDP parameters are no field lock", "", docMDP1, true, false, false, false},
        {"the signature's own FieldMDP transform", "",
         "/TransformMethod /FieldMDP /TransformParams << /Action /Include /Fields [(Name)] >>",
         true, true, false, false},
        {"a FieldMDP entry before the signature's own transform", "",
         "/Reference [<< /TransformMethod /FieldMDP /TransformParams << /Action /Exclude /Fields "
         "[(Name)] >> >>] /TransformMethod /FieldMDP /TransformParams << /Action /All >>",
         true, false, true, false},
        {"the signature's own DocMDP transform is no field lock", "", ownDocMDP1, true, false,
         false, false},
        {"unknown action", "/Lock << /Action /Some /Fields [(Name)] >>", "", true, false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pdf = formDocument("", c.fieldExtra, c.signatureExtra, c.signedField);
        for (const auto& [number, body] : c.extraObjects)
            pdf.object(number, body);
        const auto reader = readerOf(pdf);
        const auto form = PDFStructure::resolveAcroForm(catalogOf(reader), reader);
        // A missing form also answers false to lock queries, so without this check the cases that
        // expect false could pass for the wrong reason.
        ASSERT_TRUE(form);
        EXPECT_EQ(PDFStructure::fieldLockMatches(form, "Name", reader), c.locksName);
        EXPECT_EQ(PDFStructure::fieldLockMatches(form, "Other", reader), c.locksOther);
        EXPECT_EQ(PDFStructure::fieldLockMatches(form, std::nullopt, reader), c.locksDocument);
    }
    EXPECT_FALSE(PDFStructure::fieldLockMatches(std::nullopt, std::nullopt,
                                                readerOf(formDocument("", "", ""))));
}

// Strings in a lock list are cut out by tracking parentheses and backslashes, then decoded as
// text. A backslash is dropped and the character after it kept as it is, so \n gives the letter n
// and not a line break.
TEST(PDFStructureForms, LockNamesAreReadAsStored)
{
    struct Case {
        const char* name;
        std::string array;
        std::set<std::string> expected;
    };
    // The UTF-16 literal is split before "a" because a is a hex digit and would join the escape
    // \x00; the s suffix keeps its NUL bytes. A "]" inside parentheses belongs to the name, so
    // "Sig[0]" does not end the array. In the last case the open string takes in the bracket as
    // well, and nothing is returned.
    const Case cases[] = {
        {"escaped parenthesis", "[(A\\)B)]", {"A)B"}},
        {"no escape translation", "[(a\\nb)]", {"anb"}},
        {"nested parentheses", "[(a(b)c) (d)]", {"a(b)c", "d"}},
        {"hexadecimal strings are not read", "[<4E616D65> (X)]", {"X"}},
        {"UTF-16",
         "[(\xFE\xFF\x00N\x00"
         "a)]"s,
         {"Na"}},
        {"brackets inside strings stay in the name",
         "[(form1[0].Sig[0]) <5D> (c)]",
         {"form1[0].Sig[0]", "c"}},
        {"open string leaves the array open", "[(abc]", {}},
    };
    const auto reader = readerOf(formDocument("", "", ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            PDFStructure::stringNamesInArray("/Fields", "<< /Fields " + c.array + " >>", 5, reader),
            c.expected);
    }
    // A missing key gives an empty set here, whereas inlineDictValue throws for one.
    EXPECT_EQ(PDFStructure::stringNamesInArray("/Fields", "<< /Action /All >>", 5, reader),
              std::set<std::string>{});
}

// The result holds the form's object number, its text, and the /Fields array if that is an object
// of its own. The number is empty for an inline form, which tells a caller that the form is part
// of the catalog.
TEST(PDFStructureForms, ResolveAcroForm)
{
    struct Case {
        const char* name;
        std::string catalog;
        std::optional<PDFStructure::ExistingAcroForm> expected;
    };
    // A reference that leads nowhere falls back to the next dictionary in the catalog, here the
    // one under /Perms, and gives no form if there is none. A missing /Fields object does not
    // discard the form; only the array part stays empty.
    const Case cases[] = {
        {"inline", "<< /AcroForm << /Fields [3 0 R] >> >>",
         PDFStructure::ExistingAcroForm{std::nullopt, "<< /Fields [3 0 R] >>", std::nullopt}},
        {"indirect with indirect /Fields", "<< /AcroForm 8 0 R >>",
         PDFStructure::ExistingAcroForm{8, "<< /Fields 9 0 R >>",
                                        PDFStructure::NumberedText{9, "[5 0 R 6 0 R]"}}},
        {"dangling reference takes the next dictionary", "<< /AcroForm 40 0 R /Perms << /X 1 >> >>",
         PDFStructure::ExistingAcroForm{std::nullopt, "<< /X 1 >>", std::nullopt}},
        {"dangling reference and nothing after it", "<< /AcroForm 40 0 R >>", std::nullopt},
        {"no form", "<< /Type /Catalog >>", std::nullopt},
        {"/Fields array missing", "<< /AcroForm << /Fields 41 0 R >> >>",
         PDFStructure::ExistingAcroForm{std::nullopt, "<< /Fields 41 0 R >>", std::nullopt}},
    };
    // The catalogs above are passed as text, so the document only has to supply the objects they
    // point to. 8 and 9 are added for that, while 40 and 41 stay undefined.
    auto pdf = formDocument("", "", "");
    pdf.object(8, "<< /Fields 9 0 R >>").object(9, "[5 0 R 6 0 R]");
    const auto reader = readerOf(pdf);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFStructure::resolveAcroForm(c.catalog, reader), c.expected);
    }
}

// The walk must end on trees that loop back, list each object once, and keep a fixed order, since
// the results are compared as sequences.
TEST(PDFStructureForms, FieldTreeWalk)
{
    // The form is made by hand, so each case can choose its own top-level fields without touching
    // the document's catalog.
    const auto walk = [](const std::string& fields, const TestPDF& pdf) {
        const auto reader = readerOf(pdf);
        return PDFStructure::allFieldRefs(
            PDFStructure::ExistingAcroForm{std::nullopt, "<< /Fields " + fields + " >>", {}},
            reader);
    };
    // Field 21 reaches its kids through the array object 24, and 25 is never defined. Field 22
    // lists its own parent 20 as a kid, which would run forever if visited objects were not
    // remembered.
    auto tree = formDocument("", "", "");
    tree.object(20, "<< /T (parent) /Kids [21 0 R 22 0 R] >>")
        .object(21, "<< /T (a) /Kids 24 0 R >>")
        .object(22, "<< /T (b) /Parent 20 0 R /Kids [6 0 R 20 0 R] >>")
        .object(24, "[23 0 R 25 0 R]")
        .object(23, "<< /T (c) >>");
    struct Case {
        const char* name;
        std::string fields;
        std::vector<std::int64_t> expected;
    };
    // From [20, 6] the walk takes both top-level entries, then 21 and 22 as kids of 20, then 23
    // and 25 as kids of 21. The kids of 22 are 6 and 20, both already seen, so they add nothing.
    const Case cases[] = {
        {"repeated entry", "[5 0 R 5 0 R]", {5}},
        {"breadth first, parents first, kid also top-level once",
         "[20 0 R 6 0 R]",
         {20, 6, 21, 22, 23, 25}},
        {"unreadable entries are listed", "[30 0 R 5 0 R]", {30, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.fields, tree), c.expected);
    }

    // 2 + 3 * 2000 field objects: the walk stops at the limit.
    TestPDF wide = formDocument("", "", "");
    // Both top-level fields list the same kids, 100 to 2099, and these lead to 3000 to 6999. The
    // ranges do not overlap, which leaves 6002 distinct numbers.
    std::string kids;
    for (int i = 0; i < 2000; ++i)
        kids += std::to_string(100 + i) + " 0 R ";
    wide.object(20, "<< /Kids [" + kids + "] >>").object(21, "<< /Kids [" + kids + "] >>");
    for (int i = 0; i < 2000; ++i)
        wide.object(100 + i, "<< /Kids [" + std::to_string(3000 + 2 * i) + " 0 R " +
                                 std::to_string(3001 + 2 * i) + " 0 R] >>");
    const auto visited = walk("[20 0 R 21 0 R]", wide);
    // The size check comes first because the indexes below rely on it. Index 0 and 1 are the
    // top-level fields, 2 to 2001 their kids, so 2002 is the first of the third level. A limit of
    // 2002 or less, or one above 6002, would need another document.
    ASSERT_EQ(visited.size(), PDFStructure::fieldObjectLimit);
    EXPECT_EQ(visited[0], 20);
    EXPECT_EQ(visited[2], 100);
    EXPECT_EQ(visited[2002], 3000);
    EXPECT_EQ(PDFStructure::allFieldRefs(std::nullopt, readerOf(tree)),
              std::vector<std::int64_t>{});
}

// The inventory gathers all field names and, by name, the signature fields still open for signing.
// The fields here differ in one respect each: kind, /V, name, or place in the list.
TEST(PDFStructureForms, FieldInventory)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 7 0 R >> >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .object(7, "[5 0 R 6 0 R 8 0 R 9 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 14 0 R]")
        .object(5, "<< /FT /Sig /T (Empty) /Kids [] >>")
        .object(6, "<< /FT /Sig /T <FEFF00C4006E> /V 10 0 R >>")
        .object(8, "<< /FT /Sig /T (Nulled) /V null >>")
        .object(9, "<< /FT /Tx /T (Text) >>")
        .object(11, "<< /FT /Sig >>")
        .object(12, "<< /FT /Sig /T (Twice) /Ff 1 >>")
        .object(13, "<< /FT /Sig /T (Twice) /Ff 2 >>")
        .object(14, "<< /FT /Sig /T (Again) /Ff 1 >>")
        .object(15, "<< /FT /Sig /T (Again) /Ff 2 >>")
        .trailer("/Root 1 0 R");
    const auto reader = readerOf(pdf);
    const auto form = PDFStructure::resolveAcroForm(catalogOf(reader), reader);
    const auto inventory = PDFStructure::fieldInventory(form, reader);
    // FEFF00C4006E is the UTF-16 form of two characters, U+00C4 and n. Field 11 has no /T and adds
    // no name.
    EXPECT_EQ(inventory.names,
              (std::set<std::string>{"Again", "Empty", "\xC3\x84n", "Nulled", "Text", "Twice"}));
    // "Nulled" is not among the three: a /V key keeps a field out even when its value is null.
    // "Text" is no signature field, and the field without a name has no key to be stored under.
    ASSERT_EQ(inventory.unsignedWidgets.size(), 3U);
    EXPECT_EQ(inventory.unsignedWidgets.at("Empty"),
              (PDFStructure::NumberedText{5, "<< /FT /Sig /T (Empty) /Kids [] >>"}));
    // Fields 12 and 13 share a name, and the one listed later is kept.
    EXPECT_EQ(inventory.unsignedWidgets.at("Twice").objectNumber, 13);
    // Listed again after the other field of its name, so it is the later one.
    EXPECT_EQ(inventory.unsignedWidgets.at("Again").objectNumber, 14);
    EXPECT_TRUE(PDFStructure::fieldInventory(std::nullopt, reader).names.empty());
}

// The same questions on the file as qpdf rewrites it: encrypted with each cipher, and with its
// objects moved into object streams (whose strings are stored in clear inside the encrypted
// stream).
TEST(PDFStructureForms, EncryptedSourcesGiveTheSameAnswers)
{
    struct Variant {
        const char* name;
        std::string arguments;
    };
    // At 128 bits --use-aes chooses between AES and RC4, and qpdf refuses to write RC4 unless weak
    // ciphers are allowed.
    const Variant variants[] = {
        {"AES-256", StructureTest::encryptAES256},
        {"AES-256, object streams",
         std::string("--object-streams=generate ") + StructureTest::encryptAES256},
        {"AES-128", "--encrypt '' owner 128 --use-aes=y --"},
        {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"},
        {"RC4-40", "--allow-weak-crypto --encrypt '' owner 40 --"},
    };
    struct Source {
        const char* name;
        std::string catalogExtra;
        std::string fieldExtra;
        std::string signatureExtra;
    };
    // Each source depends on strings inside a lock list, which are encrypted one by one. Two of
    // them hold a second name beside "Name", so a reader that decrypts just the first string of an
    // array fails.
    const Source sources[] = {
        {"lock /Include", "", "/Lock << /Action /Include /Fields [(Name) (N)] >>", ""},
        {"lock /Exclude", "", "/Lock << /Action /Exclude /Fields [(Name)] >>", ""},
        {"FieldMDP /Include and certification", "/Perms << /DocMDP 10 0 R >>", "",
         "/Reference [<< /TransformMethod /DocMDP /TransformParams << /P 1 >> >> << "
         "/TransformMethod /FieldMDP /TransformParams << /Action /Include /Fields [(x) (Name)] "
         ">> >>]"},
    };
    for (const auto& source : sources) {
        const auto plain =
            formDocument(source.catalogExtra, source.fieldExtra, source.signatureExtra)
                .build()
                .bytes;
        // The tuple holds no object numbers, because qpdf numbers objects anew when it writes a
        // file and equal documents would then compare as different.
        const auto answers = [](const Bytes& file) {
            const auto reader = PDFReader::parse(std::make_shared<const Bytes>(file));
            const auto catalog = catalogOf(reader);
            const auto form = PDFStructure::resolveAcroForm(catalog, reader);
            return std::make_tuple(PDFStructure::readDocMDPPermission(catalog, reader),
                                   PDFStructure::fieldLockMatches(form, "Name", reader),
                                   PDFStructure::fieldLockMatches(form, "Other", reader),
                                   PDFStructure::fieldInventory(form, reader).names);
        };
        // The unencrypted file sets the expectation. This test shows only that the answers stay
        // the same; whether they are right is settled by the tests above.
        const auto expected = answers(plain);
        for (const auto& variant : variants) {
            SCOPED_TRACE(std::string(source.name) + ", " + variant.name);
            const auto encrypted = StructureTest::qpdfRewrite(plain, variant.arguments);
            if (!encrypted) ZE_REFERENCE_MISSING("qpdf not installed");
            // If a rewrite came out unencrypted, the answers would match without a single string
            // having been decrypted.
            ASSERT_TRUE(PDFReader::parse(std::make_shared<const Bytes>(*encrypted)).crypt);
            EXPECT_EQ(answers(*encrypted), expected);
        }
    }
}

// qpdf decodes field names from UTF-16 or PDFDocEncoding; for ASCII and UTF-16 names of
// top-level terminal fields both must agree.
TEST(PDFStructureForms, FieldNamesAgreeWithQpdf)
{
    TestPDF pdf;
    // The fields have no kids and stand directly in /Fields, so qpdf's list of top-level names can
    // be compared with the inventory as a whole set.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R] >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(
            3,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R 5 0 R 6 0 R] >>")
        .object(4, "<< /FT /Sig /T (Signature1) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>")
        .object(5,
                "<< /FT /Tx /T <FEFF00C40070D83DDE00> /Subtype /Widget /Rect [0 0 9 9] /P 3 0 R >>")
        .object(6, "<< /FT /Tx /T (with \\(parens\\)) /Subtype /Widget /Rect [0 0 9 9] /P 3 0 R >>")
        .trailer("/Root 1 0 R");
    const auto plain = pdf.build().bytes;
    for (const std::string arguments : {"", StructureTest::encryptAES256}) {
        SCOPED_TRACE(arguments);
        const auto file = StructureTest::qpdfRewrite(plain, arguments);
        if (!file) ZE_REFERENCE_MISSING("qpdf not installed");
        // qpdf reads from disk, so the directory has to outlive the command. Being local to the
        // loop, it is new for each pass.
        TestSupport::TemporaryDirectory directory;
        TestSupport::writeFile(directory.path() / "f.pdf", *file);
        const auto json = TestSupport::runCommand("qpdf --json --json-key=acroform '" +
                                                  (directory.path() / "f.pdf").string() + "'");
        // Unlike the corpus helper, this accepts no warnings: the file was just written by qpdf
        // and should be sound.
        ASSERT_EQ(json.exitCode, 0);
        const auto parsed = nlohmann::json::parse(json.output);
        std::set<std::string> qpdfNames;
        for (const auto& field : parsed["acroform"]["fields"])
            if (field["parent"].is_null())
                qpdfNames.insert(field["partialname"].get<std::string>());

        const auto reader = PDFReader::parse(std::make_shared<const Bytes>(*file));
        const auto catalog = catalogOf(reader);
        const auto names =
            PDFStructure::fieldInventory(PDFStructure::resolveAcroForm(catalog, reader), reader)
                .names;
        EXPECT_EQ(names, qpdfNames);
        // Comparing with fixed names as well catches a misreading that both sides share, or two
        // empty sets. In the second name D83D DE00 is a surrogate pair and becomes the four bytes
        // F0 9F 98 80.
        EXPECT_EQ(names, (std::set<std::string>{"Signature1", "\xC3\x84p\xF0\x9F\x98\x80",
                                                "with (parens)"}));
    }
}

} // namespace
