/*
 * Checks that BatonEnvelope::fromJSON accepts JSON of the right shape and types and nothing else,
 * and that toJSON writes text which reads back as an equal envelope. The helpers splice raw JSON
 * text, so a test can put in values that the classes themselves could not hold. Further tests fix
 * the exact size cap, the messages for values that cannot be encoded, and agreement with Python's
 * json module in both directions.
 */
#include "BatonEnvelopeTestSupport.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace ZodivevErov;
using BatonTest::Contacts;

namespace {

// A complete envelope with every optional key; `slots` and `extra` splice in.
std::string envelopeJSON(const std::string& slots, const std::string& extra = "")
{
    // The text in extra must begin with a comma. It comes after the regular keys, so a key
    // repeated there replaces the earlier value: with ,"version":2 the object holds version 1 and
    // then 2, and decodes as 2.
    return R"({"version":1,"chainId":"c-9","originatorName":" Olga ","originatorContact":"olga",)"
           R"("originatorEmail":"o@x.ch","originatorPhone":"+41 79","lockOnFinal":true,"slots":[)" +
           slots + "]" + extra + "}";
}

std::string slotJSON(const std::string& index, const std::string& extra = "")
{
    // The index is raw text, which allows 1e2 or true. signerContact and signerPhone are not
    // written, so they decode as absent.
    return R"({"index":)" + index +
           R"(,"fieldName":"Sig 1","signerName":" Anna ","signerEmail":"a@x.ch","pageIndex":2,)"
           R"("rect":{"x":1.5,"y":-2,"width":100,"height":40.25},"preferredLevel":"QES")" +
           extra + "}";
}

std::string nested(std::size_t depth)
{
    // nested(2) gives [[]].
    return std::string(depth, '[') + std::string(depth, ']');
}

BatonEnvelope fullEnvelope(std::string originatorName, std::string signerName)
{
    // The values are hard ones for a round trip: 0.1 and 0.2 have no exact binary form, 1e-300
    // needs an exponent, and the texts go beyond ASCII. The second slot leaves its optional values
    // out.
    std::vector<BatonSlot> slots = {BatonSlot(0, "Unterschrift " + signerName, signerName,
                                              std::nullopt, "züri@example.ch", "044 123 45 67", 1,
                                              BatonRect(0.1, 0.2, 1e-300, 12345.678), "AES"),
                                    BatonTest::slot(1, "plain", "Bob", {})};
    return BatonEnvelope("chain-\u00E9", originatorName, "contact", std::nullopt, std::nullopt,
                         true, std::move(slots));
}

// Runs a Python snippet that reads `input` on standard input; its output, or absent when Python
// is missing (recorded as a failure where references are required).
std::optional<TestSupport::CommandResult> python(const std::string& code, const std::string& input)
{
    if (!TestSupport::referencePresent(TestSupport::haveProgram("python3"), "python3")) {
        return std::nullopt;
    }
    const TestSupport::TemporaryDirectory directory;
    // The input reaches Python through a file, so only the code and the path need shell quoting.
    const auto file = directory.path() / "in.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the command reads it.
    std::ofstream(file, std::ios::binary) << input;
    return TestSupport::runCommand("python3 -c " + TestSupport::quoted(code) + " < " +
                                   TestSupport::quoted(file));
}

} // namespace

TEST(BatonEnvelopeJSON, DecodesWhatTheJSONHoldsOrNothing)
{
    // The slots are written with index 1 before index 0, to show that decoding keeps their order.
    const auto full = BatonEnvelope::fromJSON(envelopeJSON(slotJSON("1") + "," + slotJSON("0")));
    ASSERT_TRUE(full);
    // Read as written: no trimming, no sorting, no filling.
    EXPECT_EQ(full->originatorName(), " Olga ");
    EXPECT_EQ(full->slots()[0].index(), 1);
    EXPECT_EQ(full->slots()[1].index(), 0);
    EXPECT_EQ(full->slots()[0].signerName(), " Anna ");
    EXPECT_EQ(full->slots()[0].signerContact(), std::nullopt);
    EXPECT_EQ(full->slots()[0].rect(), BatonRect(1.5, -2, 100, 40.25));
    EXPECT_EQ(full->slots()[0].preferredLevel(), "QES");
    EXPECT_EQ(full->originatorPhone(), "+41 79");

    struct Case {
        const char* name;
        std::string json;
        bool decodes;
    };
    // Integers are judged by value, not spelling: 1.0 and 1e2 pass, 1.5 fails.
    // 9.223372036854775808e18 is exactly 2^63, one more than a 64-bit integer holds, while -2^63
    // just fits. Null stands for absence, so it is fine for signerEmail but not for chainId. The
    // outer object is level 1, so nested(31) reaches level 32 and nested(32) goes one too deep.
    const Case cases[] = {
        {"version 2 decodes as 2", envelopeJSON("", R"(,"version":2)"), true},
        {"optional key null is absent", envelopeJSON(slotJSON("0", R"(,"signerEmail":null)")),
         true},
        {"no lockOnFinal", R"({"version":1,"chainId":"c","originatorName":"o","slots":[]})", false},
        {"required key null", envelopeJSON("", R"(,"chainId":null)"), false},
        {"version as a string", envelopeJSON("", R"(,"version":"1")"), false},
        {"index 1.0 is an integer", envelopeJSON(slotJSON("1.0")), true},
        {"index 1e2 is an integer", envelopeJSON(slotJSON("1e2")), true},
        {"index 1.5", envelopeJSON(slotJSON("1.5")), false},
        {"index 2^63 - 1", envelopeJSON(slotJSON("9223372036854775807")), true},
        {"index 2^63", envelopeJSON(slotJSON("9223372036854775808")), false},
        {"index 2^63 as a float", envelopeJSON(slotJSON("9.223372036854775808e18")), false},
        {"index -2^63 as a float", envelopeJSON(slotJSON("-9.223372036854775808e18")), true},
        {"index a bool", envelopeJSON(slotJSON("true")), false},
        {"lockOnFinal a number", envelopeJSON("", R"(,"lockOnFinal":1)"), false},
        {"optional key a number", envelopeJSON("", R"(,"originatorEmail":5)"), false},
        {"slots an object", envelopeJSON("", R"(,"slots":{})"), false},
        {"a slot not an object", envelopeJSON("1"), false},
        {"a rectangle value missing",
         envelopeJSON(slotJSON("0", R"(,"rect":{"x":0,"y":0,"width":1})")), false},
        {"a rectangle value a string",
         envelopeJSON(slotJSON("0", R"(,"rect":{"x":0,"y":0,"width":1,"height":"1"})")), false},
        {"unknown key holding an object", envelopeJSON("", R"(,"extra":{"a":[{"b":{}}]})"), true},
        // The envelope itself nests 4 deep; an unknown key may reach the parser's cap, not pass it.
        {"depth 32 under an unknown key", envelopeJSON("", R"(,"extra":)" + nested(31)), true},
        {"depth 33 under an unknown key", envelopeJSON("", R"(,"extra":)" + nested(32)), false},
        {"100,000 nested arrays", nested(100'000), false},
        {"an array at the top", "[" + envelopeJSON("") + "]", false},
        {"leading JSON white space", " \n\t" + envelopeJSON(""), true},
        {"trailing garbage", envelopeJSON("") + "x", false},
        {"invalid UTF-8 in a string", envelopeJSON("", ",\"chainId\":\"\xC3\x28\""), false},
    };
    // The 100,000 nested arrays must end at the depth cap; a parser that recursed through them all
    // could exhaust the stack and take the whole test program down.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BatonEnvelope::fromJSON(c.json).has_value(), c.decodes);
    }
    // Confirms that the later of two equal keys wins, since envelopeJSON has already written
    // version 1.
    EXPECT_EQ(BatonEnvelope::fromJSON(envelopeJSON("", R"(,"version":2)"))->version(), 2);
    EXPECT_EQ(BatonEnvelope::fromJSON(envelopeJSON(slotJSON("1e2")))->slots()[0].index(), 100);
    EXPECT_EQ(BatonEnvelope::fromJSON(envelopeJSON(slotJSON("-9.223372036854775808e18")))
                  ->slots()[0]
                  .index(),
              std::numeric_limits<std::int64_t>::min());
}

TEST(BatonEnvelopeJSON, SizeCapIsExact)
{
    // The padding sits under an unknown key and x needs no escape, so each x adds exactly one byte
    // and size is the only thing that can cause a refusal.
    const auto padded = [](std::size_t bytes) {
        return envelopeJSON("", R"(,"pad":")" + std::string(bytes, 'x') + "\"");
    };
    // padded(0) already counts the pad key and its quotes, so fill is just what is left up to the
    // cap.
    const std::size_t fill = BatonEnvelope::maxManifestBytes - padded(0).size();
    ASSERT_EQ(padded(fill).size(), BatonEnvelope::maxManifestBytes);
    // The cap is inclusive: a manifest of maxManifestBytes decodes, one byte more does not.
    EXPECT_TRUE(BatonEnvelope::fromJSON(padded(fill)));
    EXPECT_FALSE(BatonEnvelope::fromJSON(padded(fill + 1)));
}

TEST(BatonEnvelopeJSON, RoundTripsAndLeavesAbsentValuesOut)
{
    // The names cover accents, Greek, Devanagari, and an emoji that takes four bytes in UTF-8.
    for (const auto& [originator, signer] : std::vector<std::pair<std::string, std::string>>{
             {"Olga", "Anna"}, {"Zoë Ünal", "Οδυσσεύς 🖋"}, {"सीता शर्मा", "İstanbul"}}) {
        SCOPED_TRACE(signer);
        const auto envelope = fullEnvelope(originator, signer);
        const std::string json = envelope.toJSON();
        // fullEnvelope sets no phone for the originator, so the key itself must be missing, not
        // merely hold null.
        EXPECT_EQ(json.find("originatorPhone"), std::string::npos);
        EXPECT_EQ(json.find("null"), std::string::npos);
        EXPECT_EQ(BatonEnvelope::fromJSON(json), envelope);
        // Slots and rectangles also have JSON forms of their own, which must round-trip without
        // the envelope.
        for (const auto& slot : envelope.slots()) {
            EXPECT_EQ(BatonSlot::fromJSON(slot.toJSON()), slot);
            EXPECT_EQ(BatonRect::fromJSON(slot.rect().toJSON()), slot.rect());
        }
    }
    // Integers stay integers; absent values are no keys at all.
    const auto slot = BatonTest::slot(3, "f", "n", {});
    // Compares the exact text, which fixes the key order as well: 3 is written without a decimal
    // point, while rectangle values keep one even when whole, as in 10.0.
    EXPECT_EQ(slot.toJSON(), R"({"index":3,"fieldName":"f","signerName":"n","pageIndex":0,)"
                             R"("rect":{"x":10.0,"y":20.0,"width":200.0,"height":50.0}})");
}

TEST(BatonEnvelopeJSON, EncodingErrorNamesTheValue)
{
    // JSON has no spelling for these three, so encoding has to fail rather than write something
    // unreadable.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    const char* fields[] = {"x", "y", "width", "height"};
    for (const double value : bad) {
        // Spoils one rectangle value at a time, so the message must name that very one.
        for (int field = 0; field < 4; ++field) {
            SCOPED_TRACE(fields[field]);
            double numbers[4] = {1, 2, 3, 4};
            numbers[field] = value;
            const BatonRect rect(numbers[0], numbers[1], numbers[2], numbers[3]);
            // The sound slot comes first, so the path in the message has to count up to slots[1].
            std::vector<BatonSlot> slots = {BatonTest::slot(0, "a"),
                                            BatonSlot(1, "b", "n", {}, {}, {}, 0, rect, {})};
            const auto envelope = BatonTest::envelope(std::move(slots));
            try {
                (void)envelope.toJSON();
                ADD_FAILURE() << "no error";
            } catch (const BatonEnvelope::EncodingError& error) {
                // For field 0 this is "slots[1].rect.x is not a finite number".
                EXPECT_EQ(std::string(error.what()), std::string("slots[1].rect.") + fields[field] +
                                                         " is not a finite number");
            }
            EXPECT_THROW((void)rect.toJSON(), BatonEnvelope::EncodingError);
        }
    }
    // FC is ü in Latin-1, but no valid byte in UTF-8.
    const auto notUTF8 = BatonTest::envelope({BatonTest::slot(0, "a", "Z\xFCrich")});
    try {
        (void)notUTF8.toJSON();
        ADD_FAILURE() << "no error";
    } catch (const BatonEnvelope::EncodingError& error) {
        EXPECT_STREQ(error.what(), "slots[0].signerName is not valid UTF-8");
    }
    // C0 80 is an overlong form of U+0000, which UTF-8 forbids, so a check of the bit patterns
    // alone would let it through.
    const BatonEnvelope badChain("\xC0\x80", "o", {}, {}, {}, false, {});
    EXPECT_THROW((void)badChain.toJSON(), BatonEnvelope::EncodingError);
}

TEST(BatonEnvelopeJSON, AgreesWithPython)
{
    const auto envelope = fullEnvelope("Zoë Ünal", "Οδυσσεύς 🖋");
    // Python serves as an independent reader: json.load raises an error on invalid JSON, which
    // gives a nonzero exit code.
    const auto parsed = python("import json,sys; json.load(sys.stdin)", envelope.toJSON());
    if (!parsed) return;
    EXPECT_EQ(parsed->exitCode, 0);

    // Python's own writer: blanks after separators, \u escapes, a surrogate pair for the emoji.
    const auto written =
        python("import json,sys; print(json.dumps({\"version\": 1, \"chainId\": \"c\", "
               "\"originatorName\": \"Z\\u00fcri \\U0001F58B\", \"lockOnFinal\": False, "
               "\"slots\": [{\"index\": 0, \"fieldName\": \"f\", \"signerName\": "
               "\"Ren\\u00e9e\", \"pageIndex\": 1, \"rect\": {\"x\": 0.5, \"y\": 2, "
               "\"width\": 1e3, \"height\": 4}}]}))",
               "");
    ASSERT_TRUE(written);
    ASSERT_EQ(written->exitCode, 0);
    // Makes sure that Python really wrote U+1F58B as the escaped pair D83D DD8B; otherwise the
    // decoding below would not exercise surrogate pairs.
    ASSERT_NE(written->output.find("\\ud83d\\udd8b"), std::string::npos);
    // print ends the output with a line feed, so white space after the object has to be accepted.
    const auto decoded = BatonEnvelope::fromJSON(written->output);
    ASSERT_TRUE(decoded);
    // Python writes the width 1e3 as 1000.0, and it must equal the 1000 written here.
    const BatonEnvelope expected =
        *BatonEnvelope::fromJSON(R"({"version":1,"chainId":"c","originatorName":"Züri 🖋",)"
                                 R"("lockOnFinal":false,"slots":[{"index":0,"fieldName":"f",)"
                                 R"("signerName":"Renée","pageIndex":1,)"
                                 R"("rect":{"x":0.5,"y":2,"width":1000,"height":4}}]})");
    EXPECT_EQ(*decoded, expected);
    EXPECT_EQ(decoded->originatorName(), "Züri 🖋");
}
