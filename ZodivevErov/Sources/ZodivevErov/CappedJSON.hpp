#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// The library's one entry to JSON read from outside: bounded in size and nesting, silent on
// failure. Internal; not part of the library's interface.
namespace ZodivevErov {

// Containers (arrays and objects) nested deeper than this are refused.
inline constexpr std::size_t maxJSONNestingDepth = 32;

// Parses one JSON text (RFC 8259; white space around the value allowed, nothing else after it).
// Absent when the text is longer than `maxBytes`, is not valid JSON (invalid UTF-8 included) or
// nests containers more than maxJSONNestingDepth deep; parsing stops at the first container
// past that depth. Never throws except std::bad_alloc.
[[nodiscard]] std::optional<nlohmann::json> parseCappedJSON(std::string_view text,
                                                            std::size_t maxBytes);

// The longest reply body the remote layer accepts.
inline constexpr std::size_t maxRemoteReplyBytes = 32u << 20;

// A remote reply's body as a JSON object; an empty object when it is longer than
// maxRemoteReplyBytes, is not JSON, or is JSON but not an object at the top level.
[[nodiscard]] nlohmann::json parseJSONObject(std::string_view bytes);

} // namespace ZodivevErov
