#pragma once

#include <cstddef>
#include <string>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov {

// The first `count` characters of PDF text as a reader of user-perceived characters counts
// them: a CR LF pair is one character, every other byte one. Used where a message quotes a
// fixed number of characters.
[[nodiscard]] inline PDFTextView characterPrefix(PDFTextView text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t counted = 0; counted < count && end < text.size(); ++counted) {
        end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    }
    return text.substr(0, end);
}

// PDF text quoted in a message, which is human (UTF-8) text: each byte stands for the code
// point of its value, so bytes from 0x80 on become two UTF-8 bytes.
[[nodiscard]] inline std::string quotedInMessage(PDFTextView text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

} // namespace ZodivevErov
