/*
 * Writes a baton envelope into a PDF as an update to the existing file. Each slot becomes an empty
 * signature field with a visible frame, and the envelope itself is stored as a Base64 manifest in
 * the catalog's page-piece dictionary. The source is checked first, then new objects are
 * collected, and last the form, the catalog and the pages are edited to refer to them. An Update
 * object carries the shared state: it hands out object numbers and sees to it that a source object
 * touched more than once is still written once. Any refusal throws before a file is assembled.
 */
#include "ZodivevErov/BatonEnvelopeDetail.hpp"

#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PAdESSealerDetail.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFStructureDetail.hpp"
#include "ZodivevErov/PDFStructureMatchers.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ZodivevErov {
namespace {

using Objects = std::vector<std::pair<std::int64_t, Bytes>>;

std::string reference(std::int64_t n)
{
    return std::to_string(n) + " 0 R";
}

// Separates the references by one blank, as in "12 0 R 14 0 R", so the text fits straight into a
// PDF array.
std::string joined(const std::vector<std::string>& references)
{
    std::string text;
    for (const auto& r : references)
        text += (text.empty() ? "" : " ") + r;
    return text;
}

std::string number(double value)
{
    return SignatureAppearance::number(value);
}

// The slot's rectangle in the page's user space: left, bottom, width, height.
struct Placement {
    double left = 0;
    double bottom = 0;
    double width = 0;
    double height = 0;
};

// Slots measure downwards from the top left of the media box, PDF upwards from the bottom. In a
// box of 595 by 842 at the origin, a slot at x 50, y 100, 200 wide and 60 high gets left 50 and
// bottom 842 - 160 = 682. A negative extent is turned round first: x 250 with width -200 becomes x
// 50 with width 200.
Placement placement(const BatonSlot& slot, const Rect& mediaBox)
{
    const auto& r = slot.rect();
    const double x = r.width < 0 ? r.x + r.width : r.x;
    const double top = r.height < 0 ? r.y + r.height : r.y;
    Placement p{0, 0, std::abs(r.width), std::abs(r.height)};
    p.left = mediaBox.x + x;
    p.bottom = mediaBox.y + mediaBox.height - (top + p.height);
    // Every edge must be a number the text can carry: a huge origin plus a huge extent
    // overflows to infinity.
    const bool finite = std::isfinite(p.left) && std::isfinite(p.bottom) &&
                        std::isfinite(p.left + p.width) && std::isfinite(p.bottom + p.height);
    // Written as a negated test so that NaN extents fail it as well as zero ones.
    if (!(p.width > 0 && p.height > 0) || !finite)
        throw SigningError::pdf("baton slot " + slot.fieldName() + " has invalid rect");
    return p;
}

// People count from one, so index 0 gives "1". The largest index cannot be incremented without
// signed overflow, so its successor is spelled out.
std::string tooltipPosition(std::int64_t index)
{
    if (index == std::numeric_limits<std::int64_t>::max()) return "9223372036854775808";
    return std::to_string(index + 1);
}

// The update being built: numbers handed out, objects in creation order, and the source
// objects it rewrites, each written once with all its edits.
class Update {
public:
    explicit Update(const PDFStructure& document)
        : numbers_(document.maxObjectNumber, document.usesXRefStream)
    {
    }

    std::int64_t allocate() { return numbers_.take(); }

    std::int64_t last() const { return numbers_.last(); }

    void add(std::int64_t n, Bytes bytes) { objects_.emplace_back(n, std::move(bytes)); }
    void add(std::int64_t n, PDFTextView text) { add(n, PAdESSealer::objectBytes(n, text)); }

    // Several pages may share an object, so page edits can pile up. The catalog, the form and its
    // /Fields array are each edited once, and a second edit would mean that the file uses one
    // object in two roles.
    enum class Role { document, page };

    // Records the edit of source object n, read by structure s as `original`. A page-role
    // object (a page, its /Annots array) met again takes `again` on its edited text; any other
    // repeat throws.
    template <typename Edit>
    void rewrite(std::int64_t n, Role role, const PDFStructure& s, PDFTextView original,
                 const Edit& edit)
    {
        rewrite(n, role, s, original, edit, edit);
    }

    template <typename Edit, typename Again>
    void rewrite(std::int64_t n, Role role, const PDFStructure& s, PDFTextView original,
                 const Edit& edit, const Again& again)
    {
        const auto found = rewrites_.find(n);
        if (found == rewrites_.end()) {
            // An empty entry holds the object's place in the creation order while its text can
            // still change.
            objects_.emplace_back(n, Bytes{});
            // The edit runs at once, so it may capture locals of the caller. The structure is kept
            // by address and must live until finish().
            rewrites_.emplace(n, Rewritten{objects_.size() - 1, role, &s, edit(original)});
            return;
        }
        if (role != Role::page || found->second.role != Role::page)
            throw SigningError::pdf("object " + std::to_string(n) + " would be rewritten twice");
        // Works on the edited text, not on the original, or the earlier edit would be lost.
        found->second.text = again(found->second.text);
    }

    // Turns the rewritten texts into bytes only now, when no more edits can come. It moves the
    // objects out, so it is called once, after the last add or rewrite.
    Objects finish()
    {
        for (auto& [n, r] : rewrites_)
            objects_[r.position].second =
                PAdESSealer::objectBytes(n, r.structure->reemitted(n, r.text));
        return std::move(objects_);
    }

private:
    struct Rewritten {
        // An index rather than a pointer, because the vector may reallocate as it grows.
        std::size_t position;
        Role role;
        const PDFStructure* structure;
        PDFText text;
    };
    detail::ObjectNumbers numbers_;
    Objects objects_;
    std::map<std::int64_t, Rewritten> rewrites_;
};

// A dashed frame on a pale ground: paths, colour and line style only, nothing a later audit
// could take for content.
Bytes appearanceObject(std::int64_t a, const Placement& p, const std::optional<PDFCrypt>& crypt)
{
    const std::string w = number(p.width);
    const std::string h = number(p.height);
    // The one-unit line runs half a unit inside the edge so that the box does not clip it: at
    // width 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200. The max keeps
    // boxes narrower than one unit from getting a negative size.
    const std::string content = "q\n0.95 0.97 1.0 rg\n0 0 " + w + " " + h +
                                " re f\n0.22 0.48 0.85 RG\n1 w\n[4 3] 0 d\n0.5 0.5 " +
                                number(std::max(p.width - 1, 0.0)) + " " +
                                number(std::max(p.height - 1, 0.0)) + " re S\nQ";
    return PAdESSealer::streamObject(
        a, "/Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 " + w + " " + h + "]",
        PDFReader::bytesOfText(content), crypt);
}

// The page-piece dictionary of object p: the existing one with our application's entry set.
// Its strings move from their old holder (its own object, or the catalog it stood in) to p, so
// that other applications still read them in an encrypted file.
PDFText pieceInfoText(std::int64_t p, const detail::OpenedDocument& document,
                      PDFTextView application)
{
    const std::string entry = "/NorvelSign " + std::string(application);
    const auto existing = detail::readExistingPieceInfo(document.rootDict, document.reader);
    if (!existing) return "<< " + entry + " >>";
    PDFText text = existing->text;
    if (const auto& crypt = document.reader.crypt) {
        // Without an object number of its own the dictionary stood directly in the catalog, which
        // then holds its strings.
        const std::int64_t holder = existing->objectNumber.value_or(document.rootObjectNumber);
        const bool stored = detail::stringsNeedDecryption(document.reader, holder);
        // Must come before our entry is put in, since the strings of that entry are already
        // written for object p and would be converted a second time.
        text = crypt->movingStrings(text, stored ? std::optional(holder) : std::nullopt, p);
    }
    // The entry may be a reference, an inline value or absent. Each case has its own edit, so that
    // the key does not end up in the dictionary twice.
    if (PDFReader::topLevelObjectRef("/NorvelSign", text))
        return PDFStructureMatchers::replacingReferenceEntries(text, "/NorvelSign", entry);
    if (PDFStructureMatchers::contains(text, "/NorvelSign"))
        return PAdESSealer::replaceInlineValue(text, "/NorvelSign", application);
    return PDFByteUtilities::insertBeforeClosing(text, " " + entry);
}

// Covers the same three cases for the catalog's own key. The old dictionary object, if there was
// one, is left as it is and merely no longer referred to from here.
PDFText catalogWithPieceInfo(PDFTextView catalog, std::int64_t pieceInfo)
{
    const std::string ref = reference(pieceInfo);
    if (PDFReader::topLevelObjectRef("/PieceInfo", catalog))
        return PDFStructureMatchers::replacingReferenceEntries(catalog, "/PieceInfo",
                                                               "/PieceInfo " + ref);
    if (PDFStructureMatchers::contains(catalog, "/PieceInfo"))
        return PAdESSealer::replaceInlineValue(catalog, "/PieceInfo", ref);
    return PDFByteUtilities::insertBeforeClosing(catalog, " /PieceInfo " + ref);
}

} // namespace

Bytes BatonEnvelope::prepare(const std::shared_ptr<const Bytes>& pdf, const BatonEnvelope& envelope)
{
    // Guarantees at least one slot, distinct field names not yet taken in the PDF, and a parsed
    // structure for each page that a slot names. The code below relies on all of this.
    const auto source = detail::readPreparationSource(pdf, envelope);
    const PDFStructure& document = source.lowestPage();
    const auto& crypt = document.crypt;
    Update update(document);

    // The form needs all widgets in one list, while each page needs only its own.
    std::vector<std::string> allWidgets;
    std::map<std::int64_t, std::vector<std::string>> pageWidgets;
    const std::string count = std::to_string(envelope.slots().size());
    for (const auto& slot : envelope.slots()) {
        const PDFStructure& page = source.pages.at(slot.pageIndex());
        const Placement p = placement(slot, page.pageGeometry.mediaBox);
        const Rect area{p.left, p.bottom, p.width, p.height};
        // A viewer shows only the crop box, so a slot wholly outside it could never be seen.
        if (!detail::meetsCropBox(area, page.pageGeometry))
            throw SigningError::pdf("baton slot " + slot.fieldName() +
                                    " lies outside the page's crop box");
        const std::string rect = detail::rectangleText(area);
        const std::int64_t a = update.allocate();
        update.add(a, appearanceObject(a, p, crypt));
        const std::int64_t w = update.allocate();
        // Index 0 of three slots for Anna Weber reads "1/3: Anna Weber".
        const std::string tooltip =
            tooltipPosition(slot.index()) + "/" + count + ": " + slot.signerName();
        // Field and widget share one dictionary. It has no /V entry, which is what leaves the
        // field unsigned. The strings are made for object number w, so that number has to be
        // allocated first.
        update.add(w, "<< /Type /Annot /Subtype /Widget /FT /Sig /T " +
                          PAdESSealer::pdfString(slot.fieldName(), w, crypt) + " /TU " +
                          PAdESSealer::pdfString(tooltip, w, crypt) + " /Rect " + rect + " /P " +
                          reference(page.pageObjectNumber) + " /F 4 /AP << /N " + reference(a) +
                          " >> >>");
        allWidgets.push_back(reference(w));
        pageWidgets[slot.pageIndex()].push_back(reference(w));
    }

    const std::string json = envelope.toJSON();
    const std::string manifest =
        encodeBase64(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    // What is written must stay readable.
    if (manifest.size() > maxManifestBytes)
        throw SigningError::pdf("baton envelope manifest exceeds 4 MiB");
    const std::int64_t privateData = update.allocate();
    update.add(privateData,
               "<< /Baton " + PAdESSealer::pdfString(manifest, privateData, crypt) + " >>");

    const std::int64_t pieceInfo = update.allocate();
    // The date string will stand inside the page-piece object itself and is therefore made for
    // that object's number, not for the one of the private data.
    const std::string application =
        "<< /LastModified " +
        PAdESSealer::pdfString(PAdESSealer::signingTimeString(SigningClock::now()), pieceInfo,
                               crypt) +
        " /Private " + reference(privateData) + " >>";
    update.add(pieceInfo, pieceInfoText(pieceInfo, source.document, application));
    // Kept as text for now, because the form branch below may still have to change it.
    PDFText catalog = catalogWithPieceInfo(document.rootDictBody, pieceInfo);

    const std::string widgets = joined(allWidgets);
    const auto& form = document.existingAcroForm;
    using Role = Update::Role;
    if (form) {
        if (form->fieldsArray) {
            // When /Fields is an object of its own, the widgets are appended there, and the merge
            // below is told not to add them again.
            update.rewrite(
                form->fieldsArray->objectNumber, Role::document, document, form->fieldsArray->body,
                [&](PDFTextView text) { return PAdESSealer::appendToArray(text, widgets); });
        }
        const PDFText merged =
            PAdESSealer::mergeAcroForm(form->body, widgets, !form->fieldsArray.has_value());
        if (form->objectNumber) {
            // Ignores the text it is handed, because the merged form was already built from that
            // same body.
            update.rewrite(*form->objectNumber, Role::document, document, form->body,
                           [&](PDFTextView) { return merged; });
        } else {
            // A form standing inline in the catalog has no object to rewrite, so the change goes
            // into the pending catalog text.
            catalog = PAdESSealer::replaceInlineValue(catalog, "/AcroForm", merged);
        }
    } else {
        const std::int64_t newForm = update.allocate();
        update.add(newForm, "<< /Fields [" + widgets + "] /SigFlags 3 >>");
        catalog =
            PDFByteUtilities::insertBeforeClosing(catalog, " /AcroForm " + reference(newForm));
    }
    // Comes after the form branch, as only now does the catalog text hold both the page-piece and
    // the form changes. The edit passes it through unchanged.
    update.rewrite(document.rootObjectNumber, Role::document, document, catalog,
                   [](PDFTextView text) { return PDFText(text); });

    for (const auto& [pageIndex, references] : pageWidgets) {
        const PDFStructure& page = source.pages.at(pageIndex);
        const std::string q = joined(references);
        const auto newAnnots = [&](PDFTextView text) {
            return PDFByteUtilities::insertBeforeClosing(text, " /Annots [" + q + "]");
        };
        // A page met again already holds an inline /Annots array of its own.
        const auto moreAnnots = [&](PDFTextView text) {
            return PAdESSealer::appendRefToNamedArray(text, "/Annots", q);
        };
        if (!page.existingAnnots) {
            // If two page indexes lead to the same page object, the second visit appends to the
            // array made by the first instead of inserting a second /Annots key.
            update.rewrite(page.pageObjectNumber, Role::page, page, page.pageDictBody, newAnnots,
                           moreAnnots);
            continue;
        }
        const auto& annots = page.existingAnnots->value;
        if (std::holds_alternative<PDFStructure::ExistingAnnots::InlineArray>(annots)) {
            update.rewrite(page.pageObjectNumber, Role::page, page, page.pageDictBody, moreAnnots);
        } else if (const auto* array =
                       std::get_if<PDFStructure::ExistingAnnots::IndirectArray>(&annots)) {
            // The form's /Fields array got every widget already.
            if (form && form->fieldsArray && form->fieldsArray->objectNumber == array->objectNumber)
                continue;
            // Only the array object changes and the page dictionary stays as it is. Pages sharing
            // the array each add their own widgets to it in turn.
            update.rewrite(array->objectNumber, Role::page, page, array->body,
                           [&](PDFTextView text) { return PAdESSealer::appendToArray(text, q); });
        } else {
            // The old entry led to something other than an array, so the page is rebuilt from its
            // text without that entry and gets a fresh inline array.
            const auto& other = std::get<PDFStructure::ExistingAnnots::NonArrayReference>(annots);
            update.rewrite(page.pageObjectNumber, Role::page, page, other.pageDictWithoutAnnots,
                           newAnnots, moreAnnots);
        }
    }

    // Read once every number has been handed out. The source structures must still be alive here,
    // since finish() reads them through the stored addresses.
    const std::int64_t last = update.last();
    return PAdESSealer::assembleUpdate(pdf, update.finish(), last, detail::updateSource(document))
        .file;
}

} // namespace ZodivevErov
