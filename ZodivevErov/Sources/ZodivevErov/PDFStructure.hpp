#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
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
    // The same dictionary as a view into the text.
    [[nodiscard]] static PDFTextView inlineDictView(std::string_view key, PDFTextView text);

    // A text string's bytes as UTF-8: UTF-16BE after a leading FE FF (ill-formed units become
    // U+FFFD, a trailing odd byte is dropped), otherwise one character per byte (ISO 8859-1).
    [[nodiscard]] static std::string decodeTextString(ByteView bytes);

    // Object numbers of the leading "N G R" items of the inline array after the key, at most
    // `limit` of them; empty when the key is missing or its value is not an inline array.
    [[nodiscard]] static std::vector<std::int64_t>
    refs(std::string_view key, PDFTextView text,
         std::size_t limit = std::numeric_limits<std::size_t>::max());
    // The same for an array that the text itself begins with (after white space), such as the
    // body of an array object.
    [[nodiscard]] static std::vector<std::int64_t>
    arrayRefs(PDFTextView text, std::size_t limit = std::numeric_limits<std::size_t>::max());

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

    // The 0-based index of the page that shows the widget: the page its /P names, else the
    // first page whose /Annots lists it; absent when neither. Throws as pageLeaf does for a page
    // tree that cannot be walked, and SigningError::pdf for a catalog without /Pages.
    [[nodiscard]] static std::optional<std::int64_t>
    widgetPageIndex(const NumberedText& widget, PDFTextView rootDict, const PDFReader& reader);

    // Boxes and rotation from the inherited attributes; never fails (US Letter by default).
    [[nodiscard]] static PageGeometry geometry(const Inherited& inherited);

    static constexpr std::int64_t pageTreeBudget = 250'000;

    // ---- end of pages ----

    // ---- Document structure for writers of an incremental update (PDFStructure.cpp) ----

    // How the target page holds its /Annots.
    struct ExistingAnnots {
        // /Annots names an array object: its number and whole object text.
        struct IndirectArray {
            std::int64_t objectNumber = 0;
            PDFText body;
            friend bool operator==(const IndirectArray&, const IndirectArray&) = default;
        };
        // /Annots names something else: the page's dictionary text without that entry, so that
        // a writer can give the page a new /Annots.
        struct NonArrayReference {
            PDFText pageDictWithoutAnnots;
            friend bool operator==(const NonArrayReference&, const NonArrayReference&) = default;
        };
        // /Annots stands in the page dictionary itself.
        struct InlineArray {
            friend bool operator==(const InlineArray&, const InlineArray&) = default;
        };
        std::variant<IndirectArray, NonArrayReference, InlineArray> value;
        friend bool operator==(const ExistingAnnots&, const ExistingAnnots&) = default;
    };

    // The smaller picture the document-security-store appender needs.
    struct IncrementalUpdateAnchor {
        struct ExistingDSS {
            std::int64_t objectNumber = 0;
            PDFText body; // dictionary text
            bool isCompressed = false;
        };
        std::int64_t previousStartxref = 0;
        // PDFReader::headerShift of the source.
        std::int64_t headerShift = 0;
        std::int64_t rootObjectNumber = 0;
        PDFText rootDictBody; // unchanged
        std::int64_t nextObjectNumber = 0;
        std::string infoTrailerFragment;
        std::string idTrailerFragment;
        std::string encryptTrailerFragment;
        std::optional<PDFCrypt> crypt;
        bool rootIsCompressed = false;
        bool usesXRefStream = false;
        // The catalog's depth-1 /DSS reference, when its object can be read.
        std::optional<ExistingDSS> existingDSS;
    };

    struct TrailerFragments {
        std::string id;
        std::string encrypt;
    };

    std::int64_t previousStartxref = 0;
    // PDFReader::headerShift of the source.
    std::int64_t headerShift = 0;
    std::int64_t rootObjectNumber = 0;
    // The catalog's dictionary text, less a dangling /AcroForm reference.
    PDFText rootDictBody;
    std::int64_t pageObjectNumber = 0;
    PDFText pageDictBody;
    PageGeometry pageGeometry;
    // The highest object number in use; new objects start above it (always below the largest
    // representable number).
    std::int64_t maxObjectNumber = 0;
    std::string infoTrailerFragment;
    std::string idTrailerFragment;
    std::string encryptTrailerFragment;
    bool usesXRefStream = false;
    bool recovered = false;
    std::map<std::int64_t, std::int64_t> repairedOffsets;
    std::optional<PDFCrypt> crypt;
    // The objects an update may revise that live inside object streams.
    std::set<std::int64_t> compressedObjects;
    std::optional<ExistingAcroForm> existingAcroForm;
    std::optional<ExistingAnnots> existingAnnots;
    std::set<std::string> existingFieldNames;
    std::map<std::string, NumberedText> unsignedSignatureFields;
    // The widget of an unsigned signature field that keeps it in a kid of its own (the
    // dictionary its first /Kids entry names), by the field's name; a field that is its own
    // widget has none here.
    std::map<std::string, NumberedText> unsignedSignatureWidgetKids;
    std::optional<std::int64_t> docMDPPermission;
    // Certified with permission 1, or a signed field's lock has /Action /All.
    bool isLocked = false;
    std::optional<std::int64_t> pdfaPart;

    // Everything a writer needs about the source to append an incremental update for the page
    // with the 0-based index. Throws the reader's errors (SigningError::pdfPasswordRequired
    // among them), the page walk's, and SigningError::pdf for a missing /Root or /Pages, an
    // object the update would revise whose generation is not 0, an /Encrypt entry that is
    // neither a reference nor a dictionary, and a file that leaves no object number free.
    [[nodiscard]] static PDFStructure parse(std::shared_ptr<const Bytes> data,
                                            std::int64_t pageIndex);
    // The same over a file already read, so that the structures of several pages share one
    // reading (and one repair) of the file.
    [[nodiscard]] static PDFStructure parse(const PDFReader& reader, std::int64_t pageIndex);
    [[nodiscard]] static IncrementalUpdateAnchor
    parseForIncrementalUpdate(std::shared_ptr<const Bytes> data);

    // The text to write for an object the update revises: its strings encrypted for
    // (objectNumber, 0) when the source is encrypted and the object came out of an object
    // stream (whose strings were decrypted with the stream); otherwise the text unchanged.
    // Throws the encryption's errors.
    [[nodiscard]] PDFText reemitted(std::int64_t objectNumber, PDFTextView text) const;

    // infoTrailerFragment(_:reader:) is makeInfoTrailerFragment: the field keeps the name.
    // "/Info N G R " for the trailer's /Info object, or the empty string.
    [[nodiscard]] static std::string makeInfoTrailerFragment(std::optional<std::int64_t> infoObject,
                                                             const PDFReader& reader);
    // The /ID entry and, for an encrypted source, the /Encrypt entry followed by the /ID entry.
    [[nodiscard]] static TrailerFragments trailerFragments(const PDFReader& reader);
    // Throws when an object of the list, read at its byte offset, has a generation other than 0.
    static void requireGenerationZero(const std::vector<std::int64_t>& objects,
                                      const PDFReader& reader);
    // pdfaPart(rootDict:reader:) is readPDFAPart: the field keeps the name.
    // The PDF/A part declared in the catalog's XMP metadata; absent when none can be read.
    [[nodiscard]] static std::optional<std::int64_t> readPDFAPart(PDFTextView rootDict,
                                                                  const PDFReader& reader);

    // ---- end of document structure ----

private:
    // The catalog's /Pages node; throws SigningError::pdf when it names none.
    [[nodiscard]] static std::int64_t pagesRoot(PDFTextView rootDict);

    // What a walk of the page tree saw: the pages it visited, and the first node that is
    // neither a page nor has kids.
    struct PageWalk {
        std::int64_t pages = 0;
        std::optional<std::int64_t> firstPassedOver;
    };
    // Called with each page's 0-based index, object number, dictionary text (the callee may
    // take it) and inherited attributes; true ends the walk.
    using PageVisitor = std::function<bool(std::int64_t index, std::int64_t objectNumber,
                                           PDFText& dictionary, const Inherited& inherited)>;
    // Visits the pages under the node startingAt in document order. Throws SigningError::pdf
    // for a cyclic or oversized tree (more than pageTreeBudget nodes), and the reader's errors
    // for a node that cannot be read.
    static PageWalk walkPages(std::int64_t startingAt, const PDFReader& reader,
                              const PageVisitor& visit);

    // The steps of parse, in order.
    // A dangling /AcroForm reference is removed from the catalog text; returns its number (or
    // 0), which stays taken.
    static std::int64_t dropDanglingForm(PDFText& rootDictBody, const PDFReader& reader);
    static void readPage(PDFStructure& s, std::int64_t pageIndex, const PDFReader& reader);
    [[nodiscard]] static std::optional<ExistingAcroForm>
    readExistingAcroForm(PDFTextView rootDictBody, const PDFReader& reader);
    [[nodiscard]] static std::optional<ExistingAnnots> readExistingAnnots(PDFTextView pageDictBody,
                                                                          const PDFReader& reader);
    static void checkRevisedObjects(PDFStructure& s, const PDFReader& reader);

    // A field or widget that allFieldRefs reaches, with its dictionary when the walk read it.
    struct FieldNode {
        std::int64_t number = 0;
        std::optional<PDFTextView> dictionary;
    };
    [[nodiscard]] static std::vector<FieldNode> fieldNodes(const ExistingAcroForm& form,
                                                           const PDFReader& reader);

    // The first dictionary of object n ("<<" to its matching ">>"); throws the reader's errors.
    [[nodiscard]] static PDFText objectDictionary(const PDFReader& reader, std::int64_t n);
    // The same as a view into the reader's text, absent when the object cannot be read.
    [[nodiscard]] static std::optional<PDFTextView> readableDictionary(const PDFReader& reader,
                                                                       std::int64_t n);
    // The transform parameters of the first signature /Reference entry whose /TransformMethod
    // is `method`, else of the signature dictionary itself when its own /TransformMethod is
    // `method`; with the number of the object they were read from.
    [[nodiscard]] static std::optional<NumberedText> transformParams(const NumberedText& signature,
                                                                     std::string_view method,
                                                                     const PDFReader& reader);
    // The parameters of one such entry (or of the signature dictionary); absent when its method
    // differs or its parameters cannot be read.
    [[nodiscard]] static std::optional<NumberedText> entryTransformParams(const NumberedText& entry,
                                                                          std::string_view method,
                                                                          const PDFReader& reader);
};

} // namespace ZodivevErov
