/*
 * Maps the two inks to text, JSON and colour values. Parsing compares against rawValue, so reading
 * and writing share one spelling.
 */
#include "ZodivevErov/SignatureInkColor.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace ZodivevErov {

std::string_view SignatureInkColor::rawValue() const noexcept
{
    return value_ == black ? "black" : "blue";
}

std::optional<SignatureInkColor> SignatureInkColor::fromRawValue(std::string_view text)
{
    for (const auto value : allCases) {
        if (SignatureInkColor(value).rawValue() == text) return SignatureInkColor(value);
    }
    return std::nullopt;
}

std::array<double, 3> SignatureInkColor::rgb() const noexcept
{
    if (value_ == black) return {0.07, 0.08, 0.10};
    return {0.06, 0.24, 0.56};
}

std::array<std::uint8_t, 3> SignatureInkColor::rgbBytes() const noexcept
{
    // Kept in step with rgb() by hand: 0.07, 0.08 and 0.10 times 255 are 17.85, 20.4 and 25.5,
    // rounded to 18, 20 and 26.
    if (value_ == black) return {18, 20, 26};
    return {15, 61, 143};
}

Color SignatureInkColor::cgColor() const noexcept
{
    const auto components = rgb();
    return {components[0], components[1], components[2], 1};
}

void to_json(nlohmann::json& json, const SignatureInkColor& ink)
{
    json = std::string(ink.rawValue());
}

void from_json(const nlohmann::json& json, SignatureInkColor& ink)
{
    const auto text = json.get<std::string>();
    const auto parsed = SignatureInkColor::fromRawValue(text);
    // The check comes before the assignment, so ink keeps its old value when the text is rejected.
    if (!parsed) {
        throw nlohmann::json::other_error::create(
            501, "\"" + text + "\" is not an ink colour (black or blue)", &json);
    }
    ink = *parsed;
}

} // namespace ZodivevErov
