#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>

using ZodivevErov::Bytes;
using ZodivevErov::PDFStructure;
using namespace std::string_literals;

namespace {

TEST(PDFStructureForms, DecodeTextString)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected; // UTF-8
    };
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

TEST(PDFStructureForms, RefsInArrayAndLeadingRef)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::int64_t> expected;
    };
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

    EXPECT_EQ(PDFStructure::leadingRef(" \n12 0 R >>"), 12);
    EXPECT_EQ(PDFStructure::leadingRef("12 0R"), 12);
    EXPECT_EQ(PDFStructure::leadingRef("120 R"), std::nullopt);
    EXPECT_EQ(PDFStructure::leadingRef("<< /P 1 >>"), std::nullopt);
    EXPECT_EQ(PDFStructure::leadingRef(""), std::nullopt);
}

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
    const Case failures[] = {
        {"missing key", "<< /AcroFormX << >> >>", "inline value for /AcroForm not found"},
        {"no dictionary after it", "<< /AcroForm 7 0 R >", "no dictionary '<<' found"},
        {"unbalanced", "<< /AcroForm << /Fields [] >", "unbalanced dictionary brackets"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        try {
            (void)PDFStructure::inlineDictValue("/AcroForm", c.text);
            ADD_FAILURE() << "no error";
        } catch (const ZodivevErov::SigningError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

} // namespace
