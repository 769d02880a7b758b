#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/PDFReader.hpp"

namespace ZodivevErov {

// What a writer of an incremental update, and the signature inspector, need to know about a
// document: its form, certification and field locks, its page tree, and the facts an update
// repeats. Object and dictionary texts are PDF text (one char per file byte); field names are
// human text (UTF-8). Everything is static value code over a PDFReader; nothing is kept between
// calls.
class PDFStructure {
public:
    // An object number with the text of that object (or of its first dictionary).
    struct NumberedText {
        std::int64_t objectNumber = 0;
        PDFText body;
        friend bool operator==(const NumberedText&, const NumberedText&) = default;
    };

    // ---- Form fields, certification and locks (PDFStructureForms.cpp) ----

    struct ExistingAcroForm {
        // Absent when the dictionary stands inline in the catalog.
        std::optional<std::int64_t> objectNumber;
        // The AcroForm dictionary, from its "<<" to the matching ">>".
        PDFText body;
        // Present only when /Fields is an indirect reference: the array object's number and its
        // whole object text.
        std::optional<NumberedText> fieldsArray;
        friend bool operator==(const ExistingAcroForm&, const ExistingAcroForm&) = default;
    };

    struct FieldInventory {
        // Decoded /T names of the top-level fields.
        std::set<std::string> names;
        // Top-level signature fields without /V, by name: object number and dictionary text.
        std::map<std::string, NumberedText> unsignedWidgets;
    };

    // The dictionary that follows the key (a whole name such as "/AcroForm") somewhere in the
    // text: the first "<<" at or after the key's end to its matching ">>". Throws
    // SigningError::pdf when the key is missing or no balanced dictionary follows it.
    [[nodiscard]] static PDFText inlineDictValue(std::string_view key, PDFTextView text);

    // A text string's bytes as UTF-8: UTF-16BE after a leading FE FF (ill-formed units become
    // U+FFFD, a trailing odd byte is dropped), otherwise one character per byte (ISO 8859-1).
    [[nodiscard]] static std::string decodeTextString(ByteView bytes);

    // Object numbers of the leading "N G R" items of the inline array after the key; empty when
    // the key is missing or its value is not an inline array.
    [[nodiscard]] static std::vector<std::int64_t> refs(std::string_view key, PDFTextView text);

    // N when the text begins (after white space) with "N G R".
    [[nodiscard]] static std::optional<std::int64_t> leadingRef(PDFTextView text);

    // docMDPPermission(rootDict:reader:) is readDocMDPPermission: the field keeps the name.
    // The certification permission: /P of the transform parameters of the certifying
    // signature's DocMDP entry (2 when absent); absent when the document is not certified.
    [[nodiscard]] static std::optional<std::int64_t> readDocMDPPermission(PDFTextView rootDict,
                                                                          const PDFReader& reader);

    // The catalog's form, indirect or inline; absent when there is none or it cannot be read.
    [[nodiscard]] static std::optional<ExistingAcroForm> resolveAcroForm(PDFTextView rootDict,
                                                                         const PDFReader& reader);

    // Every field and widget object number reachable from /Fields, parents before their kids,
    // at most fieldObjectLimit of them.
    [[nodiscard]] static std::vector<std::int64_t>
    allFieldRefs(const std::optional<ExistingAcroForm>& form, const PDFReader& reader);

    // The literal strings of the array after the key in a dictionary that comes from object
    // sourceObject, decoded as text. Strings of an encrypted file are decrypted with the key of
    // the object that holds them, so that names compare with the decrypted /T names.
    [[nodiscard]] static std::set<std::string> stringNamesInArray(std::string_view key,
                                                                  PDFTextView dict,
                                                                  std::int64_t sourceObject,
                                                                  const PDFReader& reader);

    // Whether a signed signature field locks the named field or, with no name, the whole
    // document (/Action /All only).
    [[nodiscard]] static bool fieldLockMatches(const std::optional<ExistingAcroForm>& form,
                                               const std::optional<std::string>& fieldName,
                                               const PDFReader& reader);

    // Names of the top-level fields and the unsigned top-level signature fields, from the
    // first fieldObjectLimit entries of /Fields.
    [[nodiscard]] static FieldInventory fieldInventory(const std::optional<ExistingAcroForm>& form,
                                                       const PDFReader& reader);

    static constexpr std::size_t fieldObjectLimit = 5000;

    // ---- end of forms ----

    // ---- Page tree and page geometry (PDFStructurePages.cpp) ----

    struct PageGeometry {
        // Normalised: non-negative width and height.
        Rect mediaBox;
        // The crop box clipped to the media box, or the media box.
        Rect cropBox;
        // 0, 90, 180 or 270.
        int rotation = 0;

        // The rectangle as a viewer shows it: relative to the crop box, then rotated.
        [[nodiscard]] Rect displaySpaceRect(const Rect& pageRect) const;
        // Whether the rectangle and its display-space image overlap by more than one point in
        // both directions.
        [[nodiscard]] bool pdfKitDrawsSignatureWidget(const Rect& pageRect) const;

        friend bool operator==(const PageGeometry&, const PageGeometry&) = default;
    };

    // Page attributes carried down the page tree.
    struct Inherited {
        std::optional<std::vector<double>> mediaBox; // four numbers
        std::optional<std::vector<double>> cropBox;  // four numbers
        std::optional<std::int64_t> rotate;
    };

    // The page found by pageLeaf.
    struct Leaf {
        std::int64_t objectNumber = 0;
        PDFText body; // the page's dictionary text
        PageGeometry geometry;
    };

    // The page with the 0-based index under the /Pages node startingAt, with its inherited
    // attributes. Throws SigningError::pdf for an index out of range, a cyclic or oversized tree
    // (more than pageTreeBudget nodes), and the reader's errors for a node that cannot be read.
    [[nodiscard]] static Leaf pageLeaf(std::int64_t index, std::int64_t startingAt,
                                       const PDFReader& reader);

    // Boxes and rotation from the inherited attributes; never fails (US Letter by default).
    [[nodiscard]] static PageGeometry geometry(const Inherited& inherited);

    static constexpr std::int64_t pageTreeBudget = 250'000;

    // ---- end of pages ----

private:
    // The first dictionary of object n ("<<" to its matching ">>"); throws the reader's errors.
    [[nodiscard]] static PDFText objectDictionary(const PDFReader& reader, std::int64_t n);
    // The same, absent when the object cannot be read.
    [[nodiscard]] static std::optional<PDFText> readableDictionary(const PDFReader& reader,
                                                                   std::int64_t n);
    // The transform parameters of the signature's /Reference entry whose /TransformMethod is
    // `method`, with the number of the object they were read from.
    [[nodiscard]] static std::optional<NumberedText> transformParams(const NumberedText& signature,
                                                                     std::string_view method,
                                                                     const PDFReader& reader);
};

} // namespace ZodivevErov
