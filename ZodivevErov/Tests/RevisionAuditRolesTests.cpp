// The revision audit's parts: the roles read from a signed revision, the page-tree walk and its
// bound, the comparison of dictionaries outside a key set and the field flag word.
#include "RevisionAuditTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZodivevErov/RevisionAuditDetail.hpp"

using namespace RevisionAuditTest;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFValue;
using ZodivevErov::PDFValueParser;
using ZodivevErov::RevisionAudit::Roles;
namespace detail = ZodivevErov::RevisionAudit::detail;

namespace {

PDFValue parsed(const std::string& text)
{
    PDFValueParser parser(TestPDF::bytesOf(text));
    return parser.parseValue(0).value();
}

// Dereferences dictValue() unchecked, so value must hold a dictionary. Calls that pass parsed(...)
// straight in rely on the temporary living to the end of the whole expression, which covers the
// comparison.
const PDFValue::Dict& dictOf(const PDFValue& value)
{
    return *value.dictValue();
}

} // namespace

// With the three shape flags set, /Annots, /Fields and /AcroForm are objects 20, 21 and 5 instead
// of text inside the page and the catalog, which gives each role a number to find.
TEST(RevisionAuditRoles, ReadFromTheSignedRevision)
{
    const Document document({true, true, true});
    auto pdf = document.base();
    // The signing goes into a second revision and the reader parses both, so the store 13, which
    // only sign() writes, is among the roles. The catalog keeps number 1 because sign() rewrites
    // it in place unless told otherwise.
    document.sign(pdf.update());
    const auto reader = PDFReader::parse(pdf.build().bytes);
    auto budget = detail::Budget::forFile(reader.bytes.size());
    detail::ObjectValues values(reader, budget);
    const Roles roles(values, 1);

    EXPECT_EQ(roles.catalog, 1);
    EXPECT_EQ(roles.acroForm, 5);
    EXPECT_EQ(roles.dss, 13);
    // The store, its certificate array and its VRI dictionary; /Cert arrays are not followed.
    EXPECT_EQ(roles.dssObjects, (std::set<std::int64_t>{13, 14, 15}));
    EXPECT_EQ(roles.metadata, 8);
    EXPECT_EQ(roles.info, 7);
    EXPECT_EQ(roles.pages.inOrder(), std::vector<std::int64_t>{3});
    EXPECT_EQ(roles.pagesNodes, std::set<std::int64_t>{2});
    EXPECT_EQ(roles.arrays, (std::set<std::int64_t>{20, 21}));
}

TEST(RevisionAuditRoles, PageTreeWalkAndBound)
{
    // Leaves come out in reverse document order; a /Kids reference is followed.
    auto small = TestPDF()
                     .object(1, "<< /Type /Pages /Kids [2 0 R 3 0 R] >>")
                     .object(2, "<< /Type /Pages /Kids 6 0 R >>")
                     .object(3, "<< /Type /Page >>")
                     .object(4, "<< /Type /Page >>")
                     .object(5, "<< /Type /Page /Kids [] >>")
                     .object(6, "[4 0 R 5 0 R 7]")
                     .trailer("/Root 1 0 R")
                     .build();
    const auto reader = PDFReader::parse(small.bytes);
    auto budget = detail::Budget::forFile(reader.bytes.size());
    detail::ObjectValues values(reader, budget);
    const auto tree = detail::pageTree(1, values);
    // From root 1 the last kid comes first: 3, then node 2, whose kids array 6 gives 5 before 4.
    // The bare 7 in that array is no reference and adds no leaf, and 5, typed /Page, stays a leaf
    // in spite of its empty /Kids.
    EXPECT_EQ(tree.leaves.inOrder(), (std::vector<std::int64_t>{3, 5, 4}));
    EXPECT_EQ(tree.pagesNodes, (std::set<std::int64_t>{1, 2}));

    // A root and 249,998 leaves are 249,999 nodes; one leaf more is refused.
    for (const std::int64_t leaves : {249'998, 249'999}) {
        SCOPED_TRACE(leaves);
        TestPDF wide;
        std::string kids = "<< /Type /Pages /Kids [";
        // The leaves are numbered from 2 because 1 is the root, so 249,998 leaves take 2 to
        // 249,999.
        for (std::int64_t n = 2; n < leaves + 2; ++n) {
            kids += std::to_string(n) + " 0 R ";
            // An empty dictionary, with neither /Type nor /Kids, is enough to count as a leaf.
            wide.object(n, "<<>>");
        }
        wide.object(1, kids + "] >>").trailer("/Root 1 0 R");
        const auto wideReader = PDFReader::parse(wide.build().bytes);
        auto wideBudget = detail::Budget::forFile(wideReader.bytes.size());
        detail::ObjectValues wideValues(wideReader, wideBudget);
        if (leaves == 249'998) {
            EXPECT_EQ(detail::pageTree(1, wideValues).leaves.inOrder().size(), 249'998U);
        } else {
            EXPECT_THROW((void)detail::pageTree(1, wideValues), detail::AuditError);
        }
    }
}

TEST(RevisionAuditRoles, DifferOnly)
{
    const auto keys = ZodivevErov::RevisionAudit::catalogKeys;
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool expected;
    };
    // In the first row /DSS changes, /Version goes and /Metadata comes, and each is in the key
    // set. In the second 1 and 1.005 are 0.005 apart, and 4 0 R and 4 1 R differ only in
    // generation.
    const Case cases[] = {
        {"listed key changed, added and removed", "<< /Type /Catalog /DSS 1 0 R /Version /1.4 >>",
         "<< /Type /Catalog /DSS 2 0 R /Metadata 3 0 R >>", true},
        {"numbers within 0.01, references by number", "<< /A 1 /R 4 0 R >>",
         "<< /A 1.005 /R 4 1 R >>", true},
        {"other key changed", "<< /Type /Catalog >>", "<< /Type /Pages >>", false},
        // Unlike PDFValue::same, an entry one side lacks is a difference, even a null one.
        {"other key added", "<< /Type /Catalog >>", "<< /Type /Catalog /OpenAction [] >>", false},
        {"other key removed", "<< /Type /Catalog /Lang (de) >>", "<< /Type /Catalog >>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both orders are tried because a key added one way is a key removed the other way, and
        // the answer must not depend on which side is the older.
        EXPECT_EQ(Roles::differOnly(dictOf(parsed(c.a)), dictOf(parsed(c.b)), keys, false),
                  c.expected);
        EXPECT_EQ(Roles::differOnly(dictOf(parsed(c.b)), dictOf(parsed(c.a)), keys, false),
                  c.expected);
    }
}

TEST(RevisionAuditRoles, FieldFlagWords)
{
    struct Case {
        std::string flags;
        std::optional<std::int64_t> expected;
    };
    // An absent /Ff or one that is no number counts as 0. Fractions round to the nearest integer,
    // halves away from zero: 4.5 gives 5, -4.5 gives -5. The upper limit has no value because 2^63
    // - 1 has no exact double, while -2^63 has one and is kept.
    const Case cases[] = {
        {"", 0},
        {"/Ff (4)", 0},
        {"/Ff 4.5", 5},
        {"/Ff -4.5", -5},
        {"/Ff 4.49", 4},
        {"/Ff 9223372036854775807", std::nullopt}, // rounds to 2^63 as a double
        {"/Ff -9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"/Ff 1" + std::string(400, '0'), std::nullopt}, // an infinity
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(detail::flagWord(dictOf(parsed("<< " + c.flags + " >>"))), c.expected);
    }

    // Only the read-only bit may change; a flag word out of range changes nothing into allowed.
    Roles roles;
    const auto widget = [](const std::string& flags) {
        return parsed("<< /Subtype /Widget /FT /Tx " + flags + " >>");
    };
    EXPECT_TRUE(roles.allowsChange(50, widget("/Ff 4"), widget("/Ff 5"), false));
    // An absent word is 0 and 1.2 rounds to 1, so this too only sets the read-only bit.
    EXPECT_TRUE(roles.allowsChange(50, widget(""), widget("/Ff 1.2"), false));
    EXPECT_FALSE(roles.allowsChange(50, widget("/Ff 4"), widget("/Ff 6"), false));
    EXPECT_FALSE(
        roles.allowsChange(50, widget("/Ff 4"), widget("/Ff 1" + std::string(400, '0')), false));
    // Two identical words are refused as well: neither has a value in range, so there is nothing
    // to compare.
    EXPECT_FALSE(roles.allowsChange(50, widget("/Ff 1" + std::string(400, '0')),
                                    widget("/Ff 1" + std::string(400, '0')), false));
    // The flag change passes by itself above; the /T added beside it is what fails.
    EXPECT_FALSE(roles.allowsChange(50, widget("/Ff 4"), widget("/Ff 5 /T (x)"), false));
}

// The widgets that show a signature field without /V, whose signing may give them a new
// appearance: plain widget kids on a page that the field lists, and nothing else.
TEST(RevisionAuditRoles, WidgetKidsOfUnsignedSignatureFields)
{
    struct Case {
        const char* name;
        std::int64_t number;
        std::string entries; // besides /Type /Annot /Subtype /Widget
        bool onPage;
        bool kid;
    };
    // Each row after the first breaks one condition. A /T, /FT or /V of its own rules out 12, 13
    // and 14; 15 names field 10 as /Parent but is not in its /Kids, 16 is in /Kids but in no
    // /Annots, 21 has a parent with /V and 23 a parent of type /Tx.
    const Case cases[] = {
        {"widget kid", 11, "/Parent 10 0 R", true, true},
        {"kid with a name of its own", 12, "/Parent 10 0 R /T (x)", true, false},
        {"kid of a type of its own", 13, "/Parent 10 0 R /FT /Tx", true, false},
        {"kid with a value of its own", 14, "/Parent 10 0 R /V (x)", true, false},
        {"widget its parent does not list", 15, "/Parent 10 0 R", true, false},
        {"kid on no page", 16, "/Parent 10 0 R", false, false},
        {"kid of a signed field", 21, "/Parent 20 0 R", true, false},
        {"kid of a text field", 23, "/Parent 22 0 R", true, false},
    };
    TestPDF pdf;
    std::string annots;
    for (const auto& c : cases) {
        pdf.object(c.number, "<< /Type /Annot /Subtype /Widget " + c.entries + " >>");
        if (c.onPage) annots += std::to_string(c.number) + " 0 R ";
    }
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>")
        .object(10, "<< /FT /Sig /T (Open) /Kids [11 0 R 12 0 R 13 0 R 14 0 R 16 0 R] >>")
        .object(20, "<< /FT /Sig /T (Signed) /V 30 0 R /Kids [21 0 R] >>")
        .object(22, "<< /FT /Tx /T (Text) /Kids [23 0 R] >>")
        .object(30, "<< /Type /Sig >>")
        .trailer("/Root 1 0 R");
    const auto reader = PDFReader::parse(pdf.build().bytes);
    auto budget = detail::Budget::forFile(reader.bytes.size());
    detail::ObjectValues values(reader, budget);
    const Roles roles(values, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The set gathered while the roles are built and the question asked of one widget's
        // dictionary must give the same answer for each row.
        EXPECT_EQ(roles.unsignedSignatureKids.contains(c.number), c.kid);
        const auto widget = values.value(c.number);
        EXPECT_EQ(roles.unsignedSignatureField(c.number, dictOf(widget)), c.kid);
    }
}
