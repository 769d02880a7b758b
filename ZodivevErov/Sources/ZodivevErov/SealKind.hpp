/*
 * Names the two seal kinds and converts them to and from text; both functions must keep the same
 * spellings, or a written kind would not read back.
 */
#pragma once

#include <optional>
#include <string_view>

namespace ZodivevErov {

// The kind of seal the signature-creation side is making.
enum class SealKind { signature, documentTimestamp };

[[nodiscard]] constexpr std::string_view rawValue(SealKind kind) noexcept
{
    // A further enumerator would come out as "documentTimestamp" until it gets its own case.
    return kind == SealKind::signature ? "signature" : "documentTimestamp";
}

[[nodiscard]] constexpr std::optional<SealKind> sealKindFromRawValue(std::string_view text) noexcept
{
    // The match is exact: "Signature" gives no kind.
    if (text == "signature") return SealKind::signature;
    if (text == "documentTimestamp") return SealKind::documentTimestamp;
    return std::nullopt;
}

} // namespace ZodivevErov
