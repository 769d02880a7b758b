#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SignatureAppearanceDetail.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/SubFilter.hpp"
#include "ZodivevErov/UnicodeText.hpp"

namespace ZodivevErov {

namespace {

using Objects = std::vector<std::pair<std::int64_t, Bytes>>;

std::string reference(std::int64_t objectNumber)
{
    return std::to_string(objectNumber) + " 0 R";
}

// Shortest round-trip decimal, ".0" after a whole number; "nan" and "inf" as they are.
std::string decimal(double value)
{
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc{} ? end : buffer);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// The visible rectangle in page space, or the failure for one without area.
Rect pageRect(const Rect& given, const PDFStructure::PageGeometry& geometry)
{
    const Rect rect{geometry.mediaBox.minX() + given.minX(),
                    geometry.mediaBox.maxY() - given.maxY(), given.width, given.height};
    const bool finite = std::isfinite(rect.minX()) && std::isfinite(rect.minY()) &&
                        std::isfinite(rect.maxX()) && std::isfinite(rect.maxY());
    if (!(rect.width > 0) || !(rect.height > 0) || !finite) {
        throw SigningError::pdf("signature field has no area: (" + decimal(given.x) + ", " +
                                decimal(given.y) + ", " + decimal(given.width) + ", " +
                                decimal(given.height) + ")");
    }
    return rect;
}

// Certification with permission 1, or a signed field's lock on this field, read from a fresh
// reader; false when any of the reads fails.
bool targetFieldLocked(const std::shared_ptr<const Bytes>& pdf, const std::string& name)
{
    try {
        const auto reader = PDFReader::parse(pdf);
        const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
        if (!root) return false;
        const PDFText body = reader.objectBody(*root);
        const PDFText rootDict = PDFReader::dictionaryBody(ByteText::bytesOf(body), 0);
        return PDFStructure::readDocMDPPermission(rootDict, reader) == 1 ||
               PDFStructure::fieldLockMatches(PDFStructure::resolveAcroForm(rootDict, reader), name,
                                              reader);
    } catch (const SigningError&) {
        return false;
    }
}

std::string fieldFailure(const std::string& name, std::string_view what)
{
    return "target signature field '" + name + "' " + std::string(what);
}

const char* const timeStampLockFailure =
    "document timestamp cannot apply a FieldMDP signature lock";

// The stored bytes of a string of the widget, decrypted where the file's strings are
// encrypted; absent when the widget has none. A failed decryption gives the stored bytes and
// says so.
struct WidgetString {
    Bytes bytes;
    bool clear = true; // false: stored bytes that would not decrypt
};

std::optional<WidgetString> widgetString(std::string_view key, const PDFStructure& s,
                                         const PDFStructure::NumberedText& widget)
{
    auto stored = PDFCrypt::stringValue(key, ByteText::bytesOf(widget.body), false);
    if (!stored) return std::nullopt;
    if (!s.crypt || s.crypt->stringsAreClear || s.compressedObjects.contains(widget.objectNumber))
        return WidgetString{std::move(*stored), true};
    try {
        return WidgetString{s.crypt->decrypt(*stored, widget.objectNumber, 0), true};
    } catch (const SigningError&) {
        return WidgetString{std::move(*stored), false};
    }
}

// The target field's own /T bytes for its widget, so that the name stays byte for byte.
PDFText targetName(const std::string& name, const PDFStructure& s,
                   const PDFStructure::NumberedText& widget)
{
    const auto stored = widgetString("/T", s, widget);
    if (!stored) return PAdESSealer::pdfString(name, widget.objectNumber, s.crypt);
    if (!stored->clear) return "<" + ByteText::upperHex(stored->bytes) + ">";
    return PAdESSealer::pdfStringOfBytes(stored->bytes, widget.objectNumber, s.crypt);
}

std::string tooltip(const PDFStructure& s, const PDFStructure::NumberedText& widget)
{
    const auto stored = widgetString("/TU", s, widget);
    if (!stored) return {};
    return " /TU " + PAdESSealer::pdfString(PDFStructure::decodeTextString(stored->bytes),
                                            widget.objectNumber, s.crypt);
}

// The widget's own /Lock (unless a new one replaces it) and /SV, as references or inline.
std::string copiedLocks(const PDFStructure& s, const PDFStructure::NumberedText& widget,
                        bool lockDocument)
{
    std::string entries;
    for (const std::string_view key : {std::string_view("/Lock"), std::string_view("/SV")}) {
        if (key == "/Lock" && lockDocument) continue;
        if (const auto ref = PDFReader::topLevelObjectRef(key, widget.body)) {
            entries.append(" ").append(key).append(" ").append(reference(*ref));
        } else if (PDFByteUtilities::indexAfterName(key, widget.body)) {
            try {
                const PDFText value = PDFStructure::inlineDictValue(key, widget.body);
                entries.append(" ").append(key).append(" ").append(
                    s.reemitted(widget.objectNumber, value));
            } catch (const SigningError&) {
                // An inline value that cannot be read is left out.
            }
        }
    }
    return entries;
}

// The page's /Annots with the references added, as the page holds them.
void addToAnnots(Objects& objects, const PDFStructure& s, const std::string& refs, bool shared)
{
    const auto add = [&](std::int64_t number, PDFTextView text) {
        objects.emplace_back(number, PAdESSealer::objectBytes(number, s.reemitted(number, text)));
    };
    const std::string entry = " /Annots [" + refs + "]";
    if (!s.existingAnnots) {
        add(s.pageObjectNumber, PDFByteUtilities::insertBeforeClosing(s.pageDictBody, entry));
        return;
    }
    using Annots = PDFStructure::ExistingAnnots;
    if (const auto* array = std::get_if<Annots::IndirectArray>(&s.existingAnnots->value)) {
        if (!shared) add(array->objectNumber, PAdESSealer::appendToArray(array->body, refs));
    } else if (const auto* other =
                   std::get_if<Annots::NonArrayReference>(&s.existingAnnots->value)) {
        add(s.pageObjectNumber,
            PDFByteUtilities::insertBeforeClosing(other->pageDictWithoutAnnots, entry));
    } else {
        add(s.pageObjectNumber,
            PAdESSealer::appendRefToNamedArray(s.pageDictBody, "/Annots", refs));
    }
}

// The form and the catalog with a new field in /Fields.
void addToForm(Objects& objects, const PDFStructure& s, const std::string& fieldRef,
               std::optional<std::int64_t> newAcroForm)
{
    const auto add = [&](std::int64_t number, PDFTextView text) {
        objects.emplace_back(number, PAdESSealer::objectBytes(number, s.reemitted(number, text)));
    };
    if (!s.existingAcroForm) {
        objects.emplace_back(
            *newAcroForm,
            PAdESSealer::objectBytes(*newAcroForm, "<< /Fields [" + fieldRef + "] /SigFlags 3 >>"));
        add(s.rootObjectNumber, PAdESSealer::augmentedCatalog(s.rootDictBody, *newAcroForm));
        return;
    }
    const auto& form = *s.existingAcroForm;
    if (form.fieldsArray) {
        add(form.fieldsArray->objectNumber,
            PAdESSealer::appendToArray(form.fieldsArray->body, fieldRef));
    }
    const PDFText merged = PAdESSealer::mergeAcroForm(form.body, fieldRef, !form.fieldsArray);
    if (form.objectNumber) {
        add(*form.objectNumber, merged);
    } else {
        add(s.rootObjectNumber,
            PAdESSealer::replaceInlineValue(s.rootDictBody, "/AcroForm", merged));
    }
}

std::string signatureDictionary(SealKind kind, bool cades, std::int64_t sig,
                                const std::int64_t capacity, const PDFStructure& s,
                                const std::optional<std::string>& location, bool lockDocument)
{
    const std::string placeholders =
        " /ByteRange [0 ########## ########## ##########] /Contents <" +
        std::string(static_cast<std::size_t>(2 * capacity), '0') + ">";
    if (kind == SealKind::documentTimestamp) {
        return "<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /" +
               std::string(SubFilter::documentTimeStamp) + placeholders + " >>";
    }
    const auto string = [&](std::string_view text) {
        return PAdESSealer::pdfString(text, sig, s.crypt);
    };
    std::string text = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" +
                       std::string(cades ? SubFilter::cadesDetached : SubFilter::pkcs7Detached) +
                       placeholders + " /M " +
                       string(PAdESSealer::signingTimeString(SigningClock::now())) + " /Reason " +
                       string("Signed with Norvel Sign") + " /Name " + string("Norvel Sign");
    if (location) {
        const std::string trimmed = UnicodeText::trimmed(*location);
        if (!trimmed.empty()) text += " /Location " + string(trimmed);
    }
    if (lockDocument) {
        text += " /Reference [<< /Type /SigRef /TransformMethod /FieldMDP /TransformParams << "
                "/Type /TransformParams /Action /All /V /1.2 >> >>]";
    }
    return text + " >>";
}

} // namespace

PAdESSealer::SealResult PAdESSealer::signWithMaterial(
    std::shared_ptr<const Bytes> pdf, const std::shared_ptr<CMSSource>& source,
    const std::optional<VisibleSignature>& visible,
    const std::optional<std::string>& targetFieldName, bool lockDocument,
    const std::optional<std::string>& location, bool allowOverrideLock) const
{
    const PDFStructure s = PDFStructure::parse(pdf, visible ? visible->pageIndex : 0);
    if (!allowOverrideLock) {
        if (s.docMDPPermission == 1) {
            throw SigningError::pdf(
                "certified document: DocMDP permission 1 allows no changes, not signed");
        }
        if (s.isLocked)
            throw SigningError::pdf("locked document: no further signatures are allowed");
    }
    std::optional<Rect> rect;
    if (visible) rect = pageRect(visible->rect, s.pageGeometry);

    std::int64_t counter = s.maxObjectNumber + 1;
    const auto allocate = [&counter] { return counter++; };

    std::optional<PDFStructure::NumberedText> target;
    if (!targetFieldName) {
        if (kind_ == SealKind::documentTimestamp && lockDocument)
            throw SigningError::pdf(timeStampLockFailure);
    } else {
        const auto field = s.unsignedSignatureFields.find(*targetFieldName);
        if (field == s.unsignedSignatureFields.end())
            throw SigningError::pdf(fieldFailure(*targetFieldName, "is missing or already signed"));
        target = field->second;
        if (targetFieldLocked(pdf, *targetFieldName)) {
            throw SigningError::pdf(
                fieldFailure(*targetFieldName, "is locked by an earlier signature"));
        }
        const auto page = PDFReader::topLevelObjectRef("/P", target->body);
        if (page && *page != s.pageObjectNumber)
            throw SigningError::pdf(fieldFailure(*targetFieldName, "belongs to a different page"));
        if (const auto widgetRect = parseWidgetRect(target->body);
            widgetRect && widgetRect->width > 0 && widgetRect->height > 0) {
            rect = widgetRect;
        }
        if (kind_ == SealKind::documentTimestamp && lockDocument)
            throw SigningError::pdf(timeStampLockFailure);
    }
    const std::int64_t widget = target ? target->objectNumber : allocate();
    const std::optional<std::int64_t> newAcroForm =
        s.existingAcroForm ? std::nullopt : std::optional(allocate());

    const auto* annotsArray =
        s.existingAnnots
            ? std::get_if<PDFStructure::ExistingAnnots::IndirectArray>(&s.existingAnnots->value)
            : nullptr;
    const bool shared = annotsArray && s.existingAcroForm && s.existingAcroForm->fieldsArray &&
                        s.existingAcroForm->fieldsArray->objectNumber == annotsArray->objectNumber;
    const bool drawn = visible && rect;
    // 0 for none: object numbers start at 1. A plain number, because g++ 12's optimiser
    // falsely reports an optional's value as maybe uninitialised here.
    const std::int64_t stamp = drawn && !s.pageGeometry.pdfKitDrawsSignatureWidget(*rect) &&
                                       s.docMDPPermission != 2 && !shared
                                   ? allocate()
                                   : 0;

    Objects objects;
    const std::string fieldRef = reference(widget);
    std::string stampRefs;
    if (stamp != 0) stampRefs.append(" ").append(reference(stamp));
    if (!target) {
        addToForm(objects, s, fieldRef, newAcroForm);
        addToAnnots(objects, s, fieldRef + stampRefs, shared);
    } else if (stamp != 0) {
        addToAnnots(objects, s, reference(stamp), shared);
    }

    std::string rectText = "[0 0 0 0]";
    std::string appearance;
    if (drawn) {
        auto drawing = detail::appearanceObjects(visible->image, *rect, s.pageGeometry.rotation,
                                                 s.pdfaPart != 1, s.crypt, allocate);
        for (auto& object : drawing.objects)
            objects.push_back(std::move(object));
        rectText = "[";
        rectText.append(SignatureAppearance::number(rect->minX()))
            .append(" ")
            .append(SignatureAppearance::number(rect->minY()))
            .append(" ")
            .append(SignatureAppearance::number(rect->maxX()))
            .append(" ")
            .append(SignatureAppearance::number(rect->maxY()))
            .append("]");
        appearance = " /AP << /N " + reference(drawing.formObj) + " >>";
        if (stamp != 0) {
            objects.emplace_back(
                stamp,
                objectBytes(stamp, "<< /Type /Annot /Subtype /Stamp /Rect " + rectText + " /P " +
                                       reference(s.pageObjectNumber) + " /F 708 /AP << /N " +
                                       reference(drawing.formObj) + " >> >>"));
        }
    }
    const std::int64_t sig = allocate();

    const std::string newLock = lockDocument ? " /Lock << /Type /SigFieldLock /Action /All >>" : "";
    const std::string name =
        target ? targetName(*targetFieldName, s, *target)
               : pdfString(uniqueFieldName(s.existingFieldNames), widget, s.crypt);
    const std::string widgetText = "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + name +
                                   (target ? tooltip(s, *target) : "") + " /Rect " + rectText +
                                   " /P " + reference(s.pageObjectNumber) + " /V " +
                                   reference(sig) + " /F 132" + appearance + newLock +
                                   (target ? copiedLocks(s, *target, lockDocument) : "") + " >>";
    objects.emplace_back(widget, objectBytes(widget, widgetText));
    const bool cades = dynamic_cast<const CAdESSignatureSource*>(source.get()) != nullptr;
    objects.emplace_back(sig, objectBytes(sig, signatureDictionary(kind_, cades, sig, capacity_, s,
                                                                   location, lockDocument)));

    UpdateSource facts{
        s.rootObjectNumber, s.previousStartxref, s.usesXRefStream, s.repairedOffsets,
        trailerKeys(s.infoTrailerFragment, s.idTrailerFragment, s.encryptTrailerFragment)};
    AssembledUpdate assembled = assembleUpdate(pdf, objects, sig, facts);
    objects.clear();
    DetachedSignature signature =
        fillByteRangeAndSign(assembled.file, assembled.offsets.at(sig), *source);
    if (s.recovered) requireSameRendering(*pdf, assembled.file);
    return {std::move(assembled.file), std::move(signature)};
}

Bytes PAdESSealer::sign(std::shared_ptr<const Bytes> pdf,
                        const std::shared_ptr<CMSSource>& source) const
{
    return signWithMaterial(std::move(pdf), source, std::nullopt, std::nullopt, false, std::nullopt,
                            false)
        .data;
}

Bytes PAdESSealer::sign(std::shared_ptr<const Bytes> pdf, const std::shared_ptr<CMSSource>& source,
                        const std::optional<VisibleSignature>& visible,
                        const std::optional<std::string>& targetFieldName, bool lockDocument,
                        const std::optional<std::string>& location, bool allowOverrideLock) const
{
    return signWithMaterial(std::move(pdf), source, visible, targetFieldName, lockDocument,
                            location, allowOverrideLock)
        .data;
}

} // namespace ZodivevErov
