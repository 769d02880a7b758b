#pragma once

#include <cstddef>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov {

// The first `count` characters of PDF text as a reader of user-perceived characters counts
// them: a CR LF pair is one character, every other byte one. Used where a message quotes, or a
// look-up windows, a fixed number of characters.
[[nodiscard]] inline PDFTextView characterPrefix(PDFTextView text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t counted = 0; counted < count && end < text.size(); ++counted) {
        end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    }
    return text.substr(0, end);
}

} // namespace ZodivevErov
