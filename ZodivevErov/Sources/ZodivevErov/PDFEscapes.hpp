#pragma once

// Internal to the PDF layer: the one decoder of literal-string escapes. Not part of the
// library's interface.

#include <cstdint>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov::PDFEscapes {

// What decoding a literal string's body gave. Readers differ only in what a body that the data
// ends inside means, so each applies its own rule to `closed` and `trailingBackslash`.
struct LiteralBody {
    Bytes bytes;                    // the decoded bytes gathered, the closing ")" excluded
    std::int64_t end = 0;           // index just after the last byte read (the ")" when closed)
    bool closed = false;            // the ")" that balances the opening one was reached
    bool trailingBackslash = false; // the data ended right after a "\"
};

// Decodes the body of a literal string from `from` (the byte after its "(") by the escapes of
// ISO 32000-1, 7.3.4.2: \n \r \t \b \f, up to three octal digits (low 8 bits kept), a line end
// after "\" (CR, LF or CR LF) continued, any other escaped byte taken as itself. With
// `untilClosingParenthesis`, unescaped parentheses nest and the balancing ")" ends the body;
// without, every byte up to the end of the data is body. A trailing "\" adds nothing.
[[nodiscard]] LiteralBody decodeLiteralBody(ByteView data, std::int64_t from,
                                            bool untilClosingParenthesis);

} // namespace ZodivevErov::PDFEscapes
