#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/CMSSource.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/SealKind.hpp"

namespace ZodivevErov {

// Data.append(text:) is this free function: PDF text appended one byte per char.
void append(Bytes& out, PDFTextView text);

// Makes signatures and document time stamps as incremental updates. The statics below are the
// text-level machinery of any incremental update (strings, dictionary edits, object wrapper,
// cross-reference section and trailer); they keep no state and fail with SigningError::pdf.
// Dictionary and array texts are PDF text (one char per byte, index == byte offset); human text
// enters only through pdfString and encodeTextString.
class PAdESSealer {
public:
    // A sealer reserves contentsByteCapacity bytes for the CMS (twice as many hex digits in
    // /Contents). A capacity below 1, or one whose hex digits no size can count, is a
    // programming error: the program stops.
    PAdESSealer(std::int64_t contentsByteCapacity, SealKind kind);

    [[nodiscard]] std::int64_t contentsByteCapacity() const noexcept { return capacity_; }
    [[nodiscard]] SealKind kind() const noexcept { return kind_; }

    // ---- Sealing (PAdESSealer.cpp) ----

    // The picture of a visible signature, on a 0-based page, in a rectangle measured in points
    // from the top-left corner of the page's media box, y growing downward.
    struct VisibleSignature {
        VisibleSignature(Image picture, std::int64_t page, Rect field)
            : image(std::move(picture)), pageIndex(page), rect(field)
        {
        }
        Image image;
        std::int64_t pageIndex;
        Rect rect;
    };

    struct SealResult {
        Bytes data; // the signed file
        DetachedSignature signature;
    };

    // One signature or document time stamp appended to the source as an incremental update:
    // the locks of earlier signatures are honoured (a document lock or certification with
    // permission 1 only unless allowOverrideLock), the field is the named empty signature
    // field or a new one, the appearance is drawn when visible is given, and the source signs
    // the covered bytes. Without visible the signature is invisible: in the named field on the
    // page that shows the field's widget (its /P, or the page whose /Annots lists it), else on
    // page 0. A visible signature into a named field must be on the widget's page. A source
    // the reader had to repair must still show the same pages once sealed. Throws
    // SigningError (pdf, pdfPasswordRequired) and whatever the source throws; no partial file
    // is handed out.
    [[nodiscard]] SealResult
    signWithMaterial(std::shared_ptr<const Bytes> pdf, const std::shared_ptr<CMSSource>& source,
                     const std::optional<VisibleSignature>& visible,
                     const std::optional<std::string>& targetFieldName, bool lockDocument,
                     const std::optional<std::string>& location, bool allowOverrideLock) const;
    // An invisible signature in a new field; the signed file alone.
    [[nodiscard]] Bytes sign(std::shared_ptr<const Bytes> pdf,
                             const std::shared_ptr<CMSSource>& source) const;
    // signWithMaterial's signed file alone.
    [[nodiscard]] Bytes sign(std::shared_ptr<const Bytes> pdf,
                             const std::shared_ptr<CMSSource>& source,
                             const std::optional<VisibleSignature>& visible,
                             const std::optional<std::string>& targetFieldName, bool lockDocument,
                             const std::optional<std::string>& location,
                             bool allowOverrideLock) const;

    // ---- Signature embedding (PAdESSealerEmbedding.cpp) ----

    // Writes /ByteRange over its placeholder in the assembled file, hands the covered bytes to
    // the source through the abilities it offers, checks the returned CMS against them (unless
    // the source reports a test payload), logs digest and sub-filter, and writes the CMS as hex
    // into /Contents. The placeholders are searched from signatureObjectAt on. The file keeps
    // its length; after a throw it is of no further use. Throws SigningError::pdf and whatever
    // the source throws.
    [[nodiscard]] DetachedSignature
    fillByteRangeAndSign(Bytes& file, std::int64_t signatureObjectAt, CMSSource& source) const;

    // For a source the reader had to repair: the sealed file must show the same pages, each
    // with the same characters apart from white space and order. A source that cannot be
    // opened passes; a sealed file that cannot be opened fails. Throws SigningError::pdf
    // "repaired source would not seal to the same document".
    static void requireSameRendering(ByteView original, ByteView sealed);

    // Two lower-case hex digits per byte, high nibble first.
    [[nodiscard]] static Bytes hexEncode(ByteView data);

    // The first position at or after max(from, 0) where the pattern's bytes stand; absent for
    // an empty pattern or view, a view shorter than the pattern, or no occurrence.
    [[nodiscard]] static std::optional<std::int64_t> firstRange(std::string_view pattern,
                                                                ByteView bytes, std::int64_t from);

    // ---- Strings and small values (PAdESSealerText.cpp) ----

    // A PDF text string for human (UTF-8) text: one byte per character when every character is
    // one that PDFDocEncoding and Latin-1 encode alike (TAB, LF, CR, U+0020-U+007E, U+00A1-U+00FF
    // but U+00AD), otherwise FE FF and UTF-16BE. Ill-formed UTF-8 reads as U+FFFD.
    [[nodiscard]] static Bytes encodeTextString(std::string_view humanText);

    // The string token for object objNum (generation 0) holding the text's encodeTextString
    // bytes; see pdfStringOfBytes. Throws the encryption's errors.
    [[nodiscard]] static PDFText pdfString(std::string_view humanText, std::int64_t objNum,
                                           const std::optional<PDFCrypt>& crypt);
    // The string token for bytes already in text-string form (such as a field's original /T):
    // without a crypt a literal string with "(", ")" and "\" escaped and CR written as \r (a raw
    // CR would read back as LF); with a crypt a hex string of the bytes, encrypted for (objNum,
    // 0) unless the crypt leaves strings clear. Throws the encryption's errors.
    [[nodiscard]] static PDFText pdfStringOfBytes(ByteView bytes, std::int64_t objNum,
                                                  const std::optional<PDFCrypt>& crypt);

    // "D:YYYYMMDDHHmmSS+00'00'" in UTC.
    [[nodiscard]] static PDFText signingTimeString(std::chrono::sys_seconds date);

    // "N 0 obj\n" + body + "\nendobj\n" as bytes.
    [[nodiscard]] static Bytes objectBytes(std::int64_t objectNumber, PDFTextView body);
    // The stream object "N 0 obj\n<< " + entries + " /Length L >>\nstream\n", the data,
    // "\nendstream\nendobj\n"; the data encrypted for (N, 0) when the crypt encrypts streams, L
    // its stored length. Throws the encryption's errors.
    [[nodiscard]] static Bytes streamObject(std::int64_t objectNumber, std::string_view entries,
                                            ByteView data, const std::optional<PDFCrypt>& crypt);

    // The first of Signature1, Signature2, ... that the set does not hold.
    [[nodiscard]] static std::string uniqueFieldName(const std::set<std::string>& avoiding);

    // The normalised /Rect of a dictionary text read as one value; absent unless /Rect is an
    // array of exactly four finite numbers whose extent is finite.
    [[nodiscard]] static std::optional<Rect> parseWidgetRect(PDFTextView dictionaryText);

    // ---- Dictionary and array edits (PAdESSealerEdits.cpp) ----
    // Keys are whole names with their slash; TAB, LF, CR and SP are white space. Brackets are
    // matched with strings and comments passed over, so "<</V <AB>>>" is one dictionary.

    // The inline dictionary after the key replaced by newValue; the text unchanged when the key,
    // a following "<<" or its matching ">>" is missing. (The replaced value is not compared
    // with anything, so no old value is taken.)
    [[nodiscard]] static PDFText replaceInlineValue(PDFTextView text, std::string_view key,
                                                    PDFTextView newValue);
    // The array object's last "]" replaced by " " + ref + "]". Throws "indirect array object is
    // not an array: " + its first 60 bytes when there is no "]".
    [[nodiscard]] static PDFText appendToArray(PDFTextView arrayText, std::string_view ref);
    // " " + ref inserted before the "]" that closes the inline array after the key. Throws key +
    // " not found for array merge", " array not found", " value is not an inline array" or
    // " array unterminated".
    [[nodiscard]] static PDFText appendRefToNamedArray(PDFTextView dictText, std::string_view key,
                                                       std::string_view ref);
    // The value after /SigFlags (digits, or a whole N G R reference) replaced by newValue; the
    // text unchanged without /SigFlags or a value of either form. (The old value is not
    // compared, so none is taken.)
    [[nodiscard]] static PDFText replaceSigFlags(PDFTextView text, std::int64_t newValue);
    // The AcroForm with the widget added to its inline /Fields (when mergeFields) and both low
    // bits of /SigFlags set. Throws the failures of appendRefToNamedArray.
    [[nodiscard]] static PDFText mergeAcroForm(PDFTextView acroForm, std::string_view widgetRef,
                                               bool mergeFields);
    // The catalog with " /AcroForm N 0 R" added. Throws "catalog already has /AcroForm — not
    // supported" when it names /AcroForm already.
    [[nodiscard]] static PDFText augmentedCatalog(PDFTextView catalog, std::int64_t acroFormObj);

    // ---- Cross-reference section and update assembly (PAdESSealerUpdate.cpp) ----

    // Object number to the offset of its header line in the output file.
    using Offsets = std::map<std::int64_t, std::int64_t>;
    // A run of consecutive object numbers: the first, and one offset per object in order.
    using Run = std::pair<std::int64_t, std::vector<std::int64_t>>;

    // The runs of consecutive numbers of an ascending list, each with its offsets. Throws
    // "internal: ..." for a number the map lacks.
    [[nodiscard]] static std::vector<Run> contiguousRuns(const std::vector<std::int64_t>& sorted,
                                                         const Offsets& offsets);

    // A complete, unfiltered and unencrypted cross-reference stream object (/W [1 4 2]) listing
    // the objects with their offsets. Throws "offset N does not fit a cross-reference stream
    // entry" for an offset beyond 32 bits.
    [[nodiscard]] static Bytes xrefStreamObject(std::int64_t xrefStmObj, std::int64_t size,
                                                std::int64_t rootObj, std::string_view trailerKeys,
                                                std::int64_t prev,
                                                const std::vector<std::int64_t>& objects,
                                                const Offsets& offsets);
    // One seven-byte row: the type, f2 in four bytes and f3 in two, big-endian. Throws for an f2
    // outside 0 to 2^32 - 1, as xrefStreamObject does.
    static void appendRow(Bytes& rows, std::uint8_t type, std::int64_t f2, std::uint16_t f3);

    // What an update repeats of its source.
    struct UpdateSource {
        std::int64_t rootObjectNumber = 0;
        std::int64_t previousStartxref = 0;
        bool usesXRefStream = false;
        // Source objects whose listed offset was wrong, at their true offsets.
        Offsets repairedOffsets;
        // See trailerKeys.
        std::string trailerKeys;
        // PDFReader::headerShift of the source: every offset, /Prev and startxref are written
        // less this many bytes, in the frame the source's own offsets count in.
        std::int64_t headerShift = 0;
    };

    // The update's /Info, /Encrypt and /ID entries from the source's trailer fragments: info,
    // then encrypt (which carries /ID itself) or, for an unencrypted source, id. Each non-empty
    // fragment ends with a space; a source without /ID gives none.
    [[nodiscard]] static std::string trailerKeys(std::string_view info, std::string_view id,
                                                 std::string_view encrypt);

    struct AssembledUpdate {
        Bytes file;
        Offsets offsets; // every object of the update, the repaired ones and an xref stream
    };

    // The source, an LF when it does not end with one, the objects in list order and a new
    // cross-reference section (a stream when the source's newest one is, else a table) with its
    // trailer; /Size is L + 1 (L + 2 with a stream, which takes number L + 1). The returned
    // offsets are positions in the output, before any header shift is taken off. Every object
    // number must be between 1 and L and occur once ("internal: ..." otherwise); offsets that a
    // section cannot hold fail as xrefStreamObject says, or with "offset N does not fit a
    // cross-reference table entry". The source is never changed; the output is sized once.
    [[nodiscard]] static AssembledUpdate
    assembleUpdate(std::shared_ptr<const Bytes> source,
                   const std::vector<std::pair<std::int64_t, Bytes>>& objects, std::int64_t L,
                   const UpdateSource& facts);

private:
    std::int64_t capacity_;
    SealKind kind_;
};

} // namespace ZodivevErov
