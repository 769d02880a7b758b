#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ZodivevErov/Color.hpp"

namespace ZodivevErov {

// The two ink colours a signature is drawn in. Its JSON form is the raw value as one string.
class SignatureInkColor {
public:
    enum Case { black, blue };
    static constexpr std::array<Case, 2> allCases = {black, blue};

    constexpr SignatureInkColor(Case value = black) noexcept : value_(value) {}

    [[nodiscard]] constexpr Case value() const noexcept { return value_; }
    // "black" or "blue".
    [[nodiscard]] std::string_view rawValue() const noexcept;
    // Absent for any text but the two raw values.
    [[nodiscard]] static std::optional<SignatureInkColor> fromRawValue(std::string_view text);

    // Red, green and blue as fractions.
    [[nodiscard]] std::array<double, 3> rgb() const noexcept;
    // Red, green and blue as the bytes the fractions round to.
    [[nodiscard]] std::array<std::uint8_t, 3> rgbBytes() const noexcept;
    // The colour, opaque.
    [[nodiscard]] Color cgColor() const noexcept;

    friend constexpr bool operator==(SignatureInkColor, SignatureInkColor) = default;

private:
    Case value_;
};

void to_json(nlohmann::json& json, const SignatureInkColor& ink);
// Throws nlohmann::json::type_error for a value that is not a string and
// nlohmann::json::other_error for a string that names no ink colour.
void from_json(const nlohmann::json& json, SignatureInkColor& ink);

} // namespace ZodivevErov
