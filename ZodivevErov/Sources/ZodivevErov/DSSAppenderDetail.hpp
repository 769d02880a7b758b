#pragma once

// Internal to the document-security-store appender: the steps its tests check one by one, and
// the in-place form the signing service uses. Callers of the library must not use them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

namespace ZodivevErov::DSSAppender::detail {

// The CMS of the last signature in the file: the backward scan's first /Contents hex string
// that decodes to a DER element, cut to that element. Values that decode to none (an
// annotation's text string, a placeholder without ">") are passed over. All values decoded
// together may not exceed twice the file size plus 1 MiB; past that, and without a hit, absent.
[[nodiscard]] std::optional<Bytes> signatureContentsCMS(ByteView file);

// The first element of the bytes, without the zero padding that follows it in a placeholder;
// absent when no element of at least one byte fits in them.
[[nodiscard]] std::optional<Bytes> derTrimmed(ByteView bytes);

// "N 0 R" items joined with single spaces.
[[nodiscard]] std::string refs(const std::vector<std::int64_t>& numbers);

// The references of the inline array after the key in the dictionary text, or, when there are
// none and the key's depth-1 value is a reference, of the array object it names; empty when
// that object cannot be read.
[[nodiscard]] std::vector<std::int64_t>
resolveRefArray(std::string_view key, PDFTextView dictionary, const PDFReader& reader);

// The /VRI dictionary text of the merged store: the existing one (inline, or copied from the
// object its depth-1 reference names) with " " + newEntry inserted before its closing ">>",
// unchanged when it already holds the key, and "<< " + newEntry + " >>" when there is none or
// it cannot be read. The strings of a copied dictionary are re-encrypted for the store's object
// when the document encrypts strings; a store from an object stream gets its strings in clear,
// as it stores them, because the whole store is encrypted when written.
[[nodiscard]] PDFText mergeVRI(const PDFStructure::IncrementalUpdateAnchor::ExistingDSS& existing,
                               const PDFReader& reader, std::string_view newKey,
                               std::string_view newEntry);

// appendDSS's update appended to the file itself, which nobody else reads meanwhile: a file
// with the capacity for it is not moved, so a large one is not held twice. Fails as appendDSS
// does, and then leaves the file as it was.
void appendInPlace(const std::shared_ptr<Bytes>& file, const std::vector<Bytes>& certs,
                   const std::vector<Bytes>& ocsps, const std::vector<Bytes>& crls);

} // namespace ZodivevErov::DSSAppender::detail
