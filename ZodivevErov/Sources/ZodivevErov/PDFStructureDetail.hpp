#pragma once

// Internal to the PDF structure readers: string rules that the form code and the envelope reader
// share. Tests use them; callers of the library must not.

#include <cstdint>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/PDFReader.hpp"

namespace ZodivevErov::detail {

// Whether a string held by the object is stored encrypted: the file is encrypted, its strings
// are not in the clear, and the object is not an object-stream member (whose strings came out
// with the stream). An object the reader does not know counts as not being such a member.
[[nodiscard]] bool stringsNeedDecryption(const PDFReader& reader, std::int64_t objectNumber);

// String bytes as stored, decrypted for (objectNumber, 0) where the file encrypts them; a
// string that does not decrypt stays as it was read.
[[nodiscard]] Bytes plainString(Bytes stored, std::int64_t objectNumber, const PDFReader& reader);

} // namespace ZodivevErov::detail
