/*
 * Tests the walk over a PDF form's field tree that judges signature fields as signed, unsigned or
 * forged. Most tests write a small form as raw object text, turn it into bytes with formWith and
 * pass those to statesOf, which opens the document and asks the walk for a list of full names.
 * They then compare the states by name, the names met at more than one node, the bare last parts
 * and whether the walk stopped early. Later tests drive the tree up to the visit limit and the
 * push budget, and one goes through BatonEnvelope::inspect and prepare instead.
 */
#include "BatonEnvelopeReaderTestSupport.hpp"
#include "PDFStructureTestSupport.hpp"
#include "Support/References.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using namespace BatonReaderTest;
using detail::SlotFieldState;
using TestSupport::TestPDF;

namespace {

using States = std::unordered_map<std::string, SlotFieldState>;
constexpr auto signedField = SlotFieldState::signedField;
constexpr auto unsignedField = SlotFieldState::unsignedField;
constexpr auto forgedValue = SlotFieldState::forgedValue;

// The walk asked for the names given.
detail::FieldStates statesOf(const Bytes& file, const std::vector<std::string>& names)
{
    const auto document = detail::openDocument(shared(file), std::nullopt);
    // The views borrow the characters of names, so names has to outlive the walk.
    const std::vector<std::string_view> views(names.begin(), names.end());
    return detail::readSignatureFieldStates(document.rootDict, document.reader, views);
}

// The walk asked for the names of the states expected, and for a name no field has.
detail::FieldStates statesAskingFor(const Bytes& file, const States& expected)
{
    // A name that is asked for but not found must be left out of byName; an entry for Z would
    // break the exact comparison with expected. No expected map may therefore use Z itself.
    std::vector<std::string> names{"Z"};
    for (const auto& [name, state] : expected)
        names.push_back(name);
    return statesOf(file, names);
}

// A document whose form lists the fields given, beside further objects.
Bytes formWith(Objects fields, Objects objects = {})
{
    Layout layout;
    layout.fields = std::move(fields);
    layout.objects = std::move(objects);
    return documentOf(layout).build().bytes;
}

// A chain of nested fields, each the only kid of the one before, with names of 100 bytes: the
// nodes are objects 1000, 1001, ...; the deepest holds the entries given.
struct Chain {
    // Only the front node belongs in the form's field list. The others are plain objects, reached
    // through /Kids.
    Objects nodes;
    std::vector<std::string> ownNames;

    // The depth must be at least 1, since fullName and the tests read the front node. Chain(2, "/V
    // 20 0 R") gives object 1000 with /Kids [1001 0 R] and object 1001 with /V 20 0 R; numbers
    // from 1000 up keep clear of the value in object 20.
    Chain(std::size_t depth, const std::string& deepestEntries)
    {
        for (std::size_t i = 0; i < depth; ++i) {
            auto name = "N" + std::to_string(i);
            // Node 7 is called N7 followed by 98 times x. The digits before the padding keep the
            // names distinct, and a prefix of a few characters keeps the subtraction from
            // wrapping.
            ownNames.push_back(name + std::string(100 - name.size(), 'x'));
            const auto number = static_cast<std::int64_t>(1000 + i);
            const auto more =
                i + 1 < depth ? "/Kids [" + std::to_string(number + 1) + " 0 R]" : deepestEntries;
            nodes.emplace_back(number, "<< /T (" + ownNames.back() + ") " + more + " >>");
        }
    }

    // The full name of the node at the depth (0 for the top).
    [[nodiscard]] std::string fullName(std::size_t depth) const
    {
        // Joins depth + 1 names with periods, which makes 101 * depth + 100 bytes: 504,999 for
        // depth 4999. The depth must be below the number of nodes.
        std::string name = ownNames.front();
        for (std::size_t i = 1; i <= depth; ++i)
            name.append(".").append(ownNames[i]);
        return name;
    }
};

} // namespace

// A field without /V is unsigned. It is signed when /V leads to a dictionary whose /ByteRange has
// four elements and whose /Contents is a string with some byte that is not zero. Whatever else
// stands in /V makes it forged, also a reference to nothing or a value that does not parse.
TEST(BatonFieldStates, JudgesEachNodeShape)
{
    struct Case {
        const char* name;
        Objects fields;
        Objects objects;
        States expected;
    };
    // Only the count of /ByteRange elements matters, so [(a) /b [1] 2] passes and [0 10 20] does
    // not. In the case with /MK the real dictionary belongs to another key, and /V has to be
    // judged by its own text (x). A node without /T adds no part to the name, so its kid is plain
    // A. Object 11 holding no dictionary is passed over without losing A or ending the walk.
    const Case cases[] = {
        {"no /V", {{10, field("A")}}, {}, {{"A", unsignedField}}},
        {"a real value by reference",
         {{10, field("A", "/V 20 0 R")}},
         {{20, signatureValue()}},
         {{"A", signedField}}},
        {"a real value inline",
         {{10, field("A", "/V " + signatureValue())}},
         {},
         {{"A", signedField}}},
        {"ByteRange elements of any kind",
         {{10, field("A", "/V 20 0 R")}},
         {{20, signatureValue("<01>", "[(a) /b [1] 2]")}},
         {{"A", signedField}}},
        {"a text value", {{10, field("A", "/V (signed)")}}, {}, {{"A", forgedValue}}},
        {"a name value", {{10, field("A", "/V /Off")}}, {}, {{"A", forgedValue}}},
        {"a text value with a real dictionary later in the node",
         {{10, field("A", "/V (x) /MK " + signatureValue())}},
         {},
         {{"A", forgedValue}}},
        {"a ByteRange of 3 elements",
         {{10, field("A", "/V 20 0 R")}},
         {{20, signatureValue("<01>", "[0 10 20]")}},
         {{"A", forgedValue}}},
        {"Contents all zero",
         {{10, field("A", "/V 20 0 R")}},
         {{20, signatureValue("<0000>")}},
         {{"A", forgedValue}}},
        {"Contents empty",
         {{10, field("A", "/V 20 0 R")}},
         {{20, signatureValue("()")}},
         {{"A", forgedValue}}},
        {"Contents not a string",
         {{10, field("A", "/V 20 0 R")}},
         {{20, signatureValue("[<01>]")}},
         {{"A", forgedValue}}},
        {"the value does not parse",
         {{10, field("A", "/V 20 0 R")}},
         {{20, "<< /ByteRange [0 1 2 3] /Contents <01> /X [ >>"}},
         {{"A", forgedValue}}},
        {"/V naming a missing object", {{10, field("A", "/V 99 0 R")}}, {}, {{"A", forgedValue}}},
        {"a container without /T under /Kids",
         {{10, "<< /Kids [11 0 R 12 0 R] >>"}},
         {{11, field("A", "/Parent 10 0 R")}, {12, "<< /Parent 10 0 R >>"}},
         {{"A", unsignedField}}},
        {"/Kids as an array object",
         {{10, "<< /T (P) /Kids 30 0 R >>"}},
         {{30, "[11 0 R]"}, {11, field("A", "/V 20 0 R")}, {20, signatureValue()}},
         {{"P", unsignedField}, {"P.A", signedField}}},
        {"a UTF-16 name",
         {{10, "<< /FT /Sig /T <FEFF00C40042> >>"}},
         {},
         {{"\xC3\x84"
           "B",
           unsignedField}}},
        {"a node that does not read",
         {{10, field("A")}, {11, "no dictionary"}},
         {},
         {{"A", unsignedField}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto states = statesAskingFor(formWith(c.fields, c.objects), c.expected);
        // Compares the whole map, so a missing state, a wrong one and an extra Z all fail.
        EXPECT_EQ(states.byName, c.expected);
        EXPECT_TRUE(states.repeated.empty());
        EXPECT_FALSE(states.stoppedEarly);
    }
}

// Covers nested and escaped parentheses, both text encodings, and names with two blanks or none
// before them.
TEST(BatonFieldStates, ReadsLiteralNamesByTheirEscapes)
{
    // Most names are read in place; these shapes must read as the string reader decodes them.
    const States expected{{"A(B)", unsignedField},     {"C)\n", unsignedField},
                          {"\xC3\x84", unsignedField}, {"\xE4\xB8\xAD", unsignedField},
                          {"D", unsignedField},        {"D.E", unsignedField}};
    // In object 11 the octal escape 051 is a closing parenthesis and \n a line feed, giving "C)"
    // and a line break. The single byte C4 in object 12 is Ä in PDFDocEncoding, so it comes out as
    // the UTF-8 bytes C3 84. The bytes FE FF in object 13 announce UTF-16, and 4E 2D becomes E4 B8
    // AD. In object 14 /Kids follows the parenthesis directly, and it must still be found for D.E
    // to appear.
    const auto states = statesAskingFor(formWith({{10, "<< /T (A(B)) >>"},
                                                  {11, "<< /T (C\\051\\n) >>"},
                                                  {12, "<< /T (\xC4) >>"},
                                                  {13, "<< /T (\xFE\xFF\x4E\x2D) >>"},
                                                  {14, "<< /T  (D)/Kids [15 0 R] >>"}},
                                                 {{15, "<< /T(E) >>"}}),
                                        expected);
    EXPECT_EQ(states.byName, expected);
}

// A name counts as repeated when two different objects yield the same decoded full name, not when
// one object is reached by two references.
TEST(BatonFieldStates, KeysFieldsByFullNameAndNotesNamesMetTwice)
{
    using Names = std::unordered_set<std::string>;
    struct Case {
        const char* name;
        Objects fields;
        Objects objects;
        States expected;
        Names repeated;
    };
    // In the first case object 11 alone would be forged, but object 10 is read after it and
    // overwrites the state, so A ends as signed and is noted as repeated. <FEFF0041> decodes to A,
    // which makes the second case a repeat as well. X.A and Y.A share only their last part and
    // stay apart.
    const Case cases[] = {
        {"the node read last wins (the first listed is read last)",
         {{10, field("A", "/V 20 0 R")}, {11, field("A", "/V (x)")}},
         {{20, signatureValue()}},
         {{"A", signedField}},
         {"A"}},
        {"one name in two spellings",
         {{10, field("A")}, {11, "<< /FT /Sig /T <FEFF0041> >>"}},
         {},
         {{"A", unsignedField}},
         {"A"}},
        {"kids of one name under two parents",
         {{10, "<< /T (X) /Kids [12 0 R] >>"}, {11, "<< /T (Y) /Kids [13 0 R] >>"}},
         {{12, field("A")}, {13, field("A")}},
         {{"X", unsignedField},
          {"X.A", unsignedField},
          {"Y", unsignedField},
          {"Y.A", unsignedField}},
         {}},
        {"a nameless node between keeps the name above it",
         {{10, "<< /T (X) /Kids [11 0 R] >>"}},
         {{11, "<< /Kids [12 0 R] >>"}, {12, field("A")}},
         {{"X", unsignedField}, {"X.A", unsignedField}},
         {}},
        {"one node reached twice is one field",
         {{10, "<< /T (X) /Kids [12 0 R 12 0 R] >>"}},
         {{12, field("A")}},
         {{"X", unsignedField}, {"X.A", unsignedField}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto states = statesAskingFor(formWith(c.fields, c.objects), c.expected);
        EXPECT_EQ(states.byName, c.expected);
        EXPECT_EQ(states.repeated, c.repeated);
    }
}

// Several of the names asked for are near misses: X.A.B, X., XA and X.ABC share a beginning with
// real fields, while A, C, D and B.C are endings of full names. None of these may get a state.
TEST(BatonFieldStates, MatchesOnlyTheNamesAskedForPartByPart)
{
    // X with kids A, AB and "B.C" (a name holding a period), and a top-level node with an empty
    // name over D: its full name is ".D".
    const auto states = statesOf(formWith({{10, "<< /T (X) /Kids [11 0 R 12 0 R 13 0 R] >>"},
                                           {14, "<< /T () /Kids [15 0 R] >>"}},
                                          {{11, field("A", "/V 20 0 R")},
                                           {12, field("AB")},
                                           {13, field("B.C")},
                                           {15, field("D")},
                                           {20, signatureValue()}}),
                                 {"X", "X.A", "X.AB", "X.B.C", ".D", "X.A.B", "X.", "XA", "X.ABC",
                                  "A", "C", "D", "B.C", "Y"});
    // X.B.C matches although B.C is a single node's name, so a period in an asked name need not
    // mark a new level. XA lacks the period and does not match X.A.
    EXPECT_EQ(states.byName, (States{{"X", unsignedField},
                                     {"X.A", signedField},
                                     {"X.AB", unsignedField},
                                     {"X.B.C", unsignedField},
                                     {".D", unsignedField}}));
    EXPECT_TRUE(states.repeated.empty());
    // The last part of a full name follows its last period, wherever that stands.
    EXPECT_EQ(states.lastParts, (std::unordered_set<std::string>{"X", "A", "C", "D"}));
}

TEST(BatonFieldStates, ADeepChainOfLongNamesIsMatchedWithoutBuildingItsNames)
{
    // 5,000 nested fields: their full names together would fill more than a gigabyte.
    const Chain chain(detail::fieldVisitLimit, "/V 20 0 R");
    // Differs from the deepest field's name in its last byte alone, so a match by length or by a
    // long common beginning would wrongly accept it.
    auto nearMiss = chain.fullName(detail::fieldVisitLimit - 1);
    nearMiss.back() = 'y';
    const auto states =
        statesOf(formWith({chain.nodes.front()},
                          [&] {
                              // The first node is left out because it already stands in the form's
                              // field list.
                              Objects objects(chain.nodes.begin() + 1, chain.nodes.end());
                              objects.emplace_back(20, signatureValue());
                              return objects;
                          }()),
                 {chain.fullName(detail::fieldVisitLimit - 1), chain.fullName(2500), nearMiss,
                  chain.fullName(detail::fieldVisitLimit - 1) + ".Z", chain.ownNames[4000]});
    // Only the deepest node carries /V, so the node at depth 2500 is unsigned. The near miss and
    // the name one level below the deepest field get no entry.
    EXPECT_EQ(states.byName, (States{{chain.fullName(detail::fieldVisitLimit - 1), signedField},
                                     {chain.fullName(2500), unsignedField}}));
    // The name of node 4000 was asked for without its parents, so it is no full name but does
    // count as a last part.
    EXPECT_EQ(states.lastParts, (std::unordered_set<std::string>{chain.ownNames[4000]}));
    // Reaching exactly fieldVisitLimit nodes is still a complete walk.
    EXPECT_FALSE(states.stoppedEarly);
}

TEST(BatonFieldStates, AnEnvelopeBesideADeepChainReadsAndPreparesAsBesideAnyForm)
{
    // A, signed, and a chain of 4,999 nested fields: 5,000 objects for the walk, none left over.
    Layout layout;
    layout.baton = batonOf(abc());
    layout.fields = {{10, field("A", "/V 20 0 R")}};
    // One node fewer than the limit, as field A takes the remaining visit. The deepest node gets
    // no further entries and is unsigned.
    const Chain chain(detail::fieldVisitLimit - 1, "");
    layout.fields.push_back(chain.nodes.front());
    layout.objects.assign(chain.nodes.begin() + 1, chain.nodes.end());
    layout.objects.emplace_back(20, signatureValue());
    const auto file = fileOf(layout);

    const auto status = BatonEnvelope::inspect(
        file, std::vector{signature(Integrity::valid, static_cast<std::int64_t>(file->size()))});
    ASSERT_TRUE(status);
    // The chain's nodes have no /V, so they must not show up among the signed names.
    EXPECT_EQ(status->signedFieldNames, (std::set<std::string>{"A"}));
    EXPECT_FALSE(status->isTampered);

    // A new envelope goes in; a slot named like a node deep in the chain does not.
    const auto fresh = BatonTest::envelope({BatonTest::slot(0, "D")});
    const auto output = BatonEnvelope::prepare(file, fresh);
    const auto reread = BatonEnvelope::inspect(shared(output), std::vector<SignatureInfo>{});
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->envelope, fresh);
    // This is the node's own name without its 3,000 parents. It is refused all the same, because a
    // slot name may not equal the last part of a field's full name either.
    const auto taken = chain.ownNames[3000];
    try {
        (void)BatonEnvelope::prepare(file, BatonTest::envelope({BatonTest::slot(0, taken)}));
        // Reached only if prepare did not throw; without it the test would pass when the name is
        // accepted.
        ADD_FAILURE() << "a name the chain holds was accepted";
    } catch (const SigningError& error) {
        EXPECT_EQ(error.message(), "baton field name " + taken + " already exists in PDF");
    }
}

TEST(BatonFieldStates, NamesReadTheSameThroughEncryption)
{
    // Field names are decrypted with the key of their own node.
    const auto plain = formWith({{10, field("A", "/V 20 0 R")},
                                 {11, "<< /FT /Sig /T <FEFF00C40042> >>"},
                                 {12, "<< /T (P) /Kids [13 0 R] >>"}},
                                {{13, field("C", "/Parent 12 0 R")}, {20, signatureValue()}});
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // escape \x84.
    const States expected{{"A", signedField},
                          {"\xC3\x84"
                           "B",
                           unsignedField},
                          {"P", unsignedField},
                          {"P.C", unsignedField}};
    // The plain file comes first, so that a failure further down can be put down to the
    // encryption.
    EXPECT_EQ(statesAskingFor(plain, expected).byName, expected);
    // The first run uses RC4, which qpdf writes only with weak crypto allowed. In the last one,
    // strings inside object streams are not encrypted one by one, only the stream is, so names
    // from there must not be decrypted again.
    for (const char* arguments :
         {"--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --", StructureTest::encryptAES256,
          "--object-streams=generate --encrypt '' owner 256 --"}) {
        SCOPED_TRACE(arguments);
        const auto encrypted = StructureTest::qpdfRewrite(plain, arguments);
        if (!encrypted) ZE_REFERENCE_MISSING("qpdf is not installed");
        EXPECT_EQ(statesAskingFor(*encrypted, expected).byName, expected);
    }
}

TEST(BatonFieldStates, EndsOnHostileTrees)
{
    // Kids that name each other.
    const States pair{{"A", unsignedField}, {"A.B", unsignedField}};
    // Object 11 names its parent and itself as kids. Each object is read once, so A.B.A and A.B.B
    // never come up and the walk ends by itself, not by a limit.
    const auto cyclic = statesOf(formWith({{10, "<< /T (A) /Kids [11 0 R] >>"}},
                                          {{11, "<< /T (B) /Kids [10 0 R 11 0 R] >>"}}),
                                 {"A", "A.B", "A.B.A", "A.B.B"});
    EXPECT_EQ(cyclic.byName, pair);
    EXPECT_FALSE(cyclic.stoppedEarly);

    // 5,000 fields name one large value: it is judged once, and each reads as signed.
    Objects shared;
    std::vector<std::string> names;
    // Takes objects 100 to 5099, clear of the value in object 20.
    for (std::int64_t i = 0; i < 5000; ++i) {
        names.push_back("F" + std::to_string(i));
        shared.emplace_back(100 + i, field(names.back(), "/V 20 0 R"));
    }
    // Two million hex digits make a million bytes that are not zero, so the value counts as real.
    // Parsing it anew for each field would mean reading ten billion digits.
    const auto large = statesOf(
        formWith(shared, {{20, signatureValue("<" + std::string(2'000'000, 'A') + ">")}}), names);
    // The size is checked first because all_of is also true for an empty map.
    EXPECT_EQ(large.byName.size(), 5000u);
    EXPECT_TRUE(std::all_of(large.byName.begin(), large.byName.end(),
                            [](const auto& entry) { return entry.second == signedField; }));
    EXPECT_FALSE(large.stoppedEarly);
}

TEST(BatonFieldStates, ASharedMillionReferenceArrayUsesUpThePushBudget)
{
    // /Fields and the /Kids of 5,000 nodes are one array object of a million references to those
    // nodes: without a budget every node would push the million again.
    std::string array = "[";
    // Each entry, such as "1000 0 R ", takes 9 bytes, so the array needs 9,000,002 with its
    // brackets and is never reallocated.
    array.reserve(10'000'000);
    // The remainder runs through objects 1000 to 5999, naming each of them 200 times.
    for (std::int64_t i = 0; i < 1'000'000; ++i)
        array += std::to_string(1000 + i % 5000) + " 0 R ";
    array += "]";
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 50 0 R >> >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .object(50, array);
    // Every node has the whole array as its kids, itself included, so 5,000 nodes could ask for
    // five billion pushes.
    for (std::int64_t i = 0; i < 5000; ++i)
        pdf.object(1000 + i, "<< /T (F" + std::to_string(i) + ") /Kids 50 0 R >>");
    const auto states = statesOf(pdf.trailer("/Root 1 0 R").build().bytes, {"F0", "F0.F1"});
    // The cut has to be reported, since fields may have been left unread.
    EXPECT_TRUE(states.stoppedEarly);
    // Checks the walk's own count of pushes, which does not depend on how fast the machine is.
    EXPECT_LE(states.pushes, detail::fieldPushBudget);
}
