#pragma once

// Internal to the envelope reader: its steps, open for tests and for the envelope writer.
// Callers of the library must not use them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

namespace ZodivevErov::detail {

// A signature field's value as the reader judges it. The cases are the states unsigned, signed
// and forged value (`unsigned` and `signed` are C++ keywords).
enum class SlotFieldState {
    unsignedField, // the field has no value
    signedField,   // the value is a real signature dictionary
    forgedValue,   // the value is something else, or cannot be read
};

// What the field walk found about the names it was asked for: the state of each that is a
// field's full name (the decoded /T of the field and of each named node above it, joined by
// periods; the last node of a name met wins), those met on more than one node, those that are
// the last part of some full name (after its last period), and whether the walk stopped with
// references it never read, at its visit limit or its push budget.
struct FieldStates {
    std::unordered_map<std::string, SlotFieldState> byName;
    std::unordered_set<std::string> repeated;
    std::unordered_set<std::string> lastParts;
    bool stoppedEarly = false;
    // References put on the walk's stack; never more than fieldPushBudget.
    std::uint64_t pushes = 0;
};

// Distinct field objects one walk reads.
inline constexpr std::size_t fieldVisitLimit = 5000;
// References one walk may push. Real forms push a few per field, far below this; it bounds the
// work of fields that share one huge /Kids array, which the visit limit alone does not.
inline constexpr std::uint64_t fieldPushBudget = 1'000'000;

// A document opened for reading: its reader, the catalog's number and its dictionary text.
struct OpenedDocument {
    PDFReader reader;
    std::int64_t rootObjectNumber = 0;
    PDFText rootDict;
};

// Parses the file, or its first `prefixLength` bytes as a file of their own (a view, never a
// copy), and reads the catalog found through the trailer's /Root. Throws SigningError (and
// whatever the reader lets through) when any of that fails.
[[nodiscard]] OpenedDocument openDocument(const std::shared_ptr<const Bytes>& file,
                                          std::optional<std::size_t> prefixLength);

// Whether new signature fields are refused: the document is certified at any level, or a
// signed field locks the whole of it. Throws what the structure readers let through.
[[nodiscard]] bool refusesNewFields(const OpenedDocument& document);

// Throws BatonEnvelope::EncodingError, naming the value as toJSON does, for the first text of the
// envelope that is not UTF-8.
void requireUTF8Texts(const BatonEnvelope& envelope);

// What the envelope writer reads of its source before it builds anything: the opened document
// and one structure per distinct page of the slots, all from the document's one reading of the
// file (a file that needs repair is scanned once).
struct PreparationSource {
    OpenedDocument document;
    std::map<std::int64_t, PDFStructure> pages;

    // The structure of the lowest page: the document-wide facts.
    [[nodiscard]] const PDFStructure& lowestPage() const { return pages.begin()->second; }
};

// The writer's checks, in the order a caller sees their errors: slots at all, the file and its
// catalog, the lock rule, the pages' structures, then per slot in stored order a repeated name, a
// repeated index and a name the form already holds; last the envelope's texts as UTF-8. Throws
// SigningError with the writer's messages, and passes on the reader's, the structure's and the
// envelope's errors unchanged.
[[nodiscard]] PreparationSource readPreparationSource(const std::shared_ptr<const Bytes>& pdf,
                                                      const BatonEnvelope& envelope);

// A dictionary as read, with the number of the object that holds it; absent for one written
// inline in the dictionary above it.
struct HeldDictionary {
    PDFText text;
    std::optional<std::int64_t> objectNumber;
};

// The catalog's page-piece dictionary (/PieceInfo), referenced or inline; absent when there is
// none or it cannot be read.
[[nodiscard]] std::optional<HeldDictionary> readExistingPieceInfo(PDFTextView rootDict,
                                                                  const PDFReader& reader);

// The manifest text: the /Baton string under /PieceInfo /NorvelSign /Private, decrypted with
// the key of the object that holds it where the file stores it encrypted, and decoded as a text
// string. Absent when any of those is missing or cannot be read.
[[nodiscard]] std::optional<std::string> readManifestString(PDFTextView rootDict,
                                                            const PDFReader& reader);

// The envelope of a manifest text: absent when the text is longer than maxManifestBytes (checked
// before anything is decoded), is not strict Base64 (a line break fails), or its JSON is not an
// envelope.
[[nodiscard]] std::optional<BatonEnvelope> decodeManifest(std::string_view manifest);

// The envelope of an opened document, absent when it has no readable manifest.
[[nodiscard]] std::optional<BatonEnvelope> readEnvelope(const OpenedDocument& document);

// The states of the named fields reachable from the form's /Fields whose full names are among
// `names`, walked depth first (last pushed first), each object read once, at most
// fieldVisitLimit of them. Full names are never built, so the walk costs no more than the
// nodes it reads, however deep they nest.
[[nodiscard]] FieldStates readSignatureFieldStates(PDFTextView rootDict, const PDFReader& reader,
                                                   std::span<const std::string_view> names);

// The field names of the envelope's slots, in stored order: the names a walk looks for.
[[nodiscard]] std::vector<std::string_view> slotFieldNames(const BatonEnvelope& envelope);

// Whether the dictionary text is a real signature dictionary: it holds /ByteRange and /Contents,
// parses as one dictionary, its /ByteRange is an array of four elements and its /Contents a
// string of at least one byte that are not all zero.
[[nodiscard]] bool isRealSignatureDict(PDFTextView dict);

// Whether the signatures cast doubt on the envelope: one of them is not valid, or the first
// signed revision (the file up to the smallest signed end) holds no envelope or another one.
// No comparison is made when no end lies within 1...file size. `whole` is the whole file opened.
[[nodiscard]] bool
signedRevisionDisagrees(const std::shared_ptr<const Bytes>& file, const OpenedDocument& whole,
                        std::span<const SignatureInspector::SignatureInfo> signatures,
                        const BatonEnvelope& envelope);

// The signature inspection the reader runs when it is given no signatures.
using Inspection = std::function<std::vector<SignatureInspector::SignatureInfo>(
    const std::shared_ptr<const Bytes>& file)>;

// BatonEnvelope::inspect with the inspection to run (there SignatureInspector::inspect on the same
// file), which runs only after an envelope has been read and checked, and only when no
// signatures are given.
[[nodiscard]] std::optional<BatonEnvelope::Status>
inspect(const std::shared_ptr<const Bytes>& pdf,
        std::optional<std::span<const SignatureInspector::SignatureInfo>> signatures,
        const Inspection& inspection) noexcept;

} // namespace ZodivevErov::detail
