#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ZodivevErov/SwiyuIdentityClient.hpp"

// The identity client's wire rules. Internal.
namespace ZodivevErov {

struct SwiyuIdentityClientDetail {
    // One path segment: every UTF-8 byte outside A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , = : @
    // as %XX (upper-case hex), so "/" and ";" are always encoded. Absent for text that is not
    // valid UTF-8.
    [[nodiscard]] static std::optional<std::string> encodedPathSegment(std::string_view text);

    // Whether `link` is a URL whose scheme, lower-cased, is "swiyu-verify": an RFC 3986 scheme,
    // ":", and no space, control or non-ASCII byte, with "%" only before two hex digits.
    [[nodiscard]] static bool isSwiyuDeepLink(std::string_view link);
};

} // namespace ZodivevErov
