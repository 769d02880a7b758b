/*
 * Pins down the ink colour's three faces: its raw text, its colour values and its JSON form. The
 * first test walks the cases through text, bytes and fractions and checks that they agree with one
 * another. The second sends values through nlohmann::json in both directions and checks that
 * unknown names and other JSON types throw.
 */
#include "ZodivevErov/SignatureInkColor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

using ZodivevErov::SignatureInkColor;

TEST(SignatureInkColor, RawValuesAndColours)
{
    EXPECT_EQ(SignatureInkColor(), SignatureInkColor::black);
    EXPECT_EQ(SignatureInkColor::allCases,
              (std::array{SignatureInkColor::black, SignatureInkColor::blue}));
    struct Case {
        const char* text;
        std::optional<SignatureInkColor> ink;
    };
    // Matching is exact, so a capital letter or an empty text gives no ink.
    const Case cases[] = {{"black", SignatureInkColor::black},
                          {"blue", SignatureInkColor::blue},
                          {"red", std::nullopt},
                          {"Blue", std::nullopt},
                          {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SignatureInkColor::fromRawValue(c.text), c.ink);
        if (c.ink) {
            EXPECT_EQ(c.ink->rawValue(), c.text);
        }
    }

    EXPECT_EQ(SignatureInkColor(SignatureInkColor::blue).rgbBytes(),
              (std::array<std::uint8_t, 3>{15, 61, 143}));
    EXPECT_EQ(SignatureInkColor().rgbBytes(), (std::array<std::uint8_t, 3>{18, 20, 26}));
    for (const auto value : SignatureInkColor::allCases) {
        const SignatureInkColor ink(value);
        const auto color = ink.cgColor();
        EXPECT_EQ(color.alpha, 1);
        const std::array fractions{color.red, color.green, color.blue};
        EXPECT_EQ(fractions, ink.rgb());
        // The fractions are bytes divided by 255 and need not multiply back exactly, so the
        // product is rounded before it is compared.
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(std::lround(fractions[k] * 255), ink.rgbBytes()[k]) << ink.rawValue();
    }
}

TEST(SignatureInkColor, JSONIsTheRawValueAndAnythingElseFails)
{
    const nlohmann::json blue = SignatureInkColor(SignatureInkColor::blue);
    EXPECT_EQ(blue.dump(), "\"blue\"");
    EXPECT_EQ(nlohmann::json::parse("\"black\"").get<SignatureInkColor>(),
              SignatureInkColor::black);
    EXPECT_EQ(blue.get<SignatureInkColor>(), SignatureInkColor::blue);
    // Each text is valid JSON, so parsing succeeds and the exception comes from the conversion.
    for (const char* text : {"\"green\"", "\"BLACK\"", "1", "null", "[\"blue\"]"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)nlohmann::json::parse(text).get<SignatureInkColor>(),
                     nlohmann::json::exception);
    }
    try {
        (void)nlohmann::json::parse("\"green\"").get<SignatureInkColor>();
    } catch (const nlohmann::json::exception& error) {
        // The message must quote the rejected value, so that a reader of the error can find it.
        EXPECT_NE(std::string(error.what()).find("\"green\" is not an ink colour"),
                  std::string::npos)
            << error.what();
    }
}
