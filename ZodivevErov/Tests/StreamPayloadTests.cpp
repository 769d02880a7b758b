/*
 * Feeds small hand-written objects and dictionaries to the PDF reader's stream functions and
 * compares the returned bytes or the exact error text. The tests follow a stream's way through the
 * reader: streamData cuts the raw payload out of the file, decodeParms reads the predictor
 * settings from the dictionary, and decodeStream undoes the filter and then the predictor. They
 * share no state and can run in any order.
 */
#include "ZodivevErov/PDFReader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Support/Thrown.hpp"
#include "Support/Zlib.hpp"

namespace {

using ZodivevErov::Bytes;
using ZodivevErov::ByteView;
using ZodivevErov::PDFReader;
using Parms = PDFReader::DecodeParms;

Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::string asText(ByteView data)
{
    return {data.begin(), data.end()};
}

// A direct /Length is used when that many bytes are left in the file, even if no endstream follows
// them. Otherwise the payload runs to endstream, less one line end. In the table, abc, a line feed
// and endstream make 13 bytes: /Length 13 takes them all, while 14 falls back to the search and
// gives abc.
TEST(StreamData, CutsThePayload)
{
    struct Case {
        std::string name;
        std::string object; // the object from its header on
        std::string dict;
        std::string payload; // or the message, when `fails`
        bool fails = false;
    };
    // No row's file has an object 9, so an indirect /Length cannot be resolved and the search for
    // endstream has to find the end.
    const Case cases[] = {
        {"direct /Length, LF", "5 0 obj <</Length 3>> stream\nabcdef\nendstream", "<</Length 3>>",
         "abc"},
        {"direct /Length, CR LF", "5 0 obj <</Length 4>> stream\r\nabcdef\nendstream",
         "<</Length 4>>", "abcd"},
        {"direct /Length, lone CR", "5 0 obj <</Length 2>> stream\rabcdef\nendstream",
         "<</Length 2>>", "ab"},
        {"/Length 0", "5 0 obj <</Length 0>> stream\nabc\nendstream", "<</Length 0>>", ""},
        {"indirect /Length, CR LF before endstream",
         "5 0 obj <</Length 9 0 R>> stream\r\nabc\r\nendstream", "<</Length 9 0 R>>", "abc"},
        {"indirect /Length, LF before endstream",
         "5 0 obj <</Length 9 0 R>> stream\nabc\nendstream", "<</Length 9 0 R>>", "abc"},
        {"indirect /Length, CR before endstream",
         "5 0 obj <</Length 9 0 R>> stream\nabc\rendstream", "<</Length 9 0 R>>", "abc"},
        {"only one line end removed", "5 0 obj <</Length 9 0 R>> stream\nabc\n\nendstream",
         "<</Length 9 0 R>>", "abc\n"},
        {"no /Length", "5 0 obj <<>> stream\nabc endstream", "<<>>", "abc "},
        {"/Length past the end of the file", "5 0 obj <</Length 99>> stream\nabc\nendstream",
         "<</Length 99>>", "abc"},
        {"/Length to the very end", "5 0 obj <</Length 13>> stream\nabc\nendstream",
         "<</Length 13>>", "abc\nendstream"},
        {"/Length one past the end", "5 0 obj <</Length 14>> stream\nabc\nendstream",
         "<</Length 14>>", "abc"},
        {"/Length beyond 64 bits", "5 0 obj stream\nabc\nendstream",
         "<</Length 99999999999999999999>>", "abc"},
        {"empty payload before endstream", "5 0 obj <<>> stream\nendstream", "<<>>", ""},
        {"blank after the keyword is passed over", "5 0 obj <</Length 1>> stream \nab endstream",
         "<</Length 1>>", "object 5: no stream keyword", true},
        {"keyword at the end", "5 0 obj <</Length 1>> stream", "<</Length 1>>",
         "object 5: no stream keyword", true},
        {"a later keyword with its line end", "5 0 obj <</S (stream )>> stream\nab endstream",
         "<<>>", "ab "},
        {"no endstream", "5 0 obj <</Length 9 0 R>> stream\nabc", "<</Length 9 0 R>>",
         "object 5: no endstream", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Something before the object shows that the search starts at its offset.
        const Bytes file = bytes("stream\nXX " + c.object);
        if (c.fails) {
            // Offset 10 is where the object begins: the prefix has 7 bytes up to its line feed and
            // 3 more for XX and the blank. A search from the start of the file would take the
            // prefix's own stream keyword. The 5 is the object number that the messages quote.
            EXPECT_EQ(TestSupport::thrownMessage(
                          [&] { (void)PDFReader::streamData(5, 10, c.dict, file); }),
                      c.payload);
        } else {
            EXPECT_EQ(asText(PDFReader::streamData(5, 10, c.dict, file)), c.payload);
        }
    }
}

TEST(DecodeParms, ReadsTheFirstUsableEntry)
{
    struct Case {
        std::string name;
        std::string dict;
        // The field order is predictor, colours, bits per component, columns, whatever the order
        // in the dictionary: the row with all four gives 15, 3, 16, 5. The last three default to
        // 1, 8 and 1. A missing predictor or predictor 1 gives no parameters at all.
        std::optional<Parms> parms;
    };
    const Case cases[] = {
        {"none", "<</Filter /FlateDecode>>", std::nullopt},
        {"dictionary with defaults", "<</DecodeParms <</Predictor 12>>>>", Parms{12, 1, 8, 1}},
        {"all four",
         "<</DecodeParms << /Columns 5 /Colors 3 /BitsPerComponent 16 /Predictor 15 >>>>",
         Parms{15, 3, 16, 5}},
        {"predictor 1", "<</DecodeParms <</Predictor 1 /Columns 5>>>>", std::nullopt},
        {"no predictor", "<</DecodeParms <</Columns 5>>>>", std::nullopt},
        {"null", "<</DecodeParms null>>", std::nullopt},
        {"abbreviated key", "<</DP <</Predictor 2 /Colors 3>>>>", Parms{2, 3, 8, 1}},
        {"array: null then dictionary",
         "<</Filter [/A85 /Fl] /DecodeParms [null <</Predictor 12 /Columns 5>>]>>",
         Parms{12, 1, 8, 5}},
        {"array of nulls", "<</DecodeParms [ null\nnull ]>>", std::nullopt},
        {"empty array", "<</DecodeParms []>>", std::nullopt},
        {"longer key is not the key", "<</DecodeParmsX 5 0 R>>", std::nullopt},
        {"negative value reads as missing", "<</DecodeParms <</Predictor 12 /Columns -4>>>>",
         Parms{12, 1, 8, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFReader::decodeParms(c.dict), c.parms);
    }
}

TEST(DecodeParms, RefusesOtherForms)
{
    // These throw instead of counting as no parameters, because a predictor that went unnoticed
    // would leave the data undecoded without a sign of it.
    for (const std::string dict :
         {"<</DecodeParms 7 0 R>>", "<</DecodeParms [7 0 R]>>", "<</DecodeParms /Name>>",
          "<</DecodeParms\f<</Predictor 12>>>>", "<</DecodeParms"}) {
        SCOPED_TRACE(dict);
        EXPECT_EQ(TestSupport::thrownMessage([&] { (void)PDFReader::decodeParms(dict); }),
                  "unsupported /DecodeParms form (expected a dictionary)");
    }
    // A dictionary that opens but does not close gets its own message, unlike a key with nothing
    // after it.
    EXPECT_EQ(TestSupport::thrownMessage(
                  [] { (void)PDFReader::decodeParms("<</DecodeParms <</Predictor 12"); }),
              "unbalanced dictionary brackets");
}

TEST(DecodeStream, FiltersAndPredictors)
{
    const Bytes plain = bytes("hello, stream");
    const Bytes flate = TestSupport::zlibCompress(plain);
    // Two rows of four bytes under PNG Up: the second row adds to the first.
    const Bytes predicted = TestSupport::zlibCompress(Bytes{2, 1, 2, 3, 4, 2, 1, 1, 1, 1});
    // Each stored row starts with its filter type, 2. The second row holds four ones, so 1 2 3 4
    // above it becomes 2 3 4 5; the type bytes are gone from the output.
    const Bytes restored = {1, 2, 3, 4, 2, 3, 4, 5};

    // Without a filter the parameters are ignored. Had the predictor run, the default of one
    // column would make rows of 2 bytes, and 13 bytes would have been refused.
    EXPECT_EQ(PDFReader::decodeStream(plain, "<</Length 13 /DecodeParms <</Predictor 12>>>>"),
              plain);
    EXPECT_EQ(PDFReader::decodeStream(flate, "<</Filter /FlateDecode>>"), plain);
    EXPECT_EQ(PDFReader::decodeStream(flate, "<</Filter [/FlateDecode /ASCIIHexDecode]>>"), plain);
    EXPECT_EQ(PDFReader::decodeStream(
                  predicted, "<</Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 4>>>>"),
              restored);

    const std::string longDict = "<</Filter /LZWDecode /Length 12\r\n" + std::string(200, 'x');
    // 120 characters, where the CR LF pair counts as one: 121 bytes.
    EXPECT_EQ(TestSupport::thrownMessage([&] { (void)PDFReader::decodeStream(plain, longDict); }),
              "unsupported stream /Filter (only /FlateDecode handled): " + longDict.substr(0, 121));
    // The filter's name decides, not the data: these bytes would inflate, yet the short name is
    // refused.
    EXPECT_EQ(TestSupport::thrownMessage(
                  [&] { (void)PDFReader::decodeStream(flate, "<</Filter /Fl>>"); }),
              "unsupported stream /Filter (only /FlateDecode handled): <</Filter /Fl>>");
    // Messages are UTF-8: the byte E9 of the dictionary is quoted as the letter it stands for.
    EXPECT_EQ(TestSupport::thrownMessage([&] {
                  (void)PDFReader::decodeStream(plain, "<</Filter /DCTDecode /N /Caf\xE9>>");
              }),
              "unsupported stream /Filter (only /FlateDecode handled): <</Filter /DCTDecode /N "
              "/Caf\xC3\xA9>>");
}

} // namespace
