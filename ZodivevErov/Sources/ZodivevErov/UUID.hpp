#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ZodivevErov {

// A 128-bit universally unique identifier (RFC 4122).
class UUID {
public:
    // A version 4 (random) identifier from the system's secure generator. Throws
    // std::runtime_error("random source failed") when the generator fails: a fixed or zero
    // identifier would not be unique.
    [[nodiscard]] static UUID random();

    // Exactly 36 characters: hex digits (either case) grouped 8-4-4-4-12 by hyphens; absent for
    // anything else.
    [[nodiscard]] static std::optional<UUID> parse(std::string_view text);

    // Lower-case 8-4-4-4-12.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

    friend bool operator==(const UUID&, const UUID&) = default;

private:
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 16> bytes_;
};

} // namespace ZodivevErov

template <> struct std::hash<ZodivevErov::UUID> {
    std::size_t operator()(const ZodivevErov::UUID& uuid) const noexcept;
};
