#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

// A parsed PDF file, and the static byte- and text-level readers that every PDF component uses.
// Its declarations are grouped by concern; each group's definitions live in their own .cpp file.
class PDFReader {
public:
    // ---- Text model and dictionary scanning (PDFReaderText.cpp) ----

    // ---- end of text model and dictionary scanning ----

    // ---- Stream decoding (PDFReaderStreams.cpp) ----

    // ---- end of stream decoding ----

    // ---- The parsed file: cross-reference chain, repair, object streams (PDFReader.cpp) ----

    // ---- end of the parsed file ----
};

} // namespace ZodivevErov
