#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PAdESSealerDetail.hpp"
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

// The visible rectangle in page space, or the failure for one without area or wholly outside
// the crop box.
Rect pageRect(const Rect& given, const PDFStructure::PageGeometry& geometry)
{
    const Rect rect{geometry.mediaBox.minX() + given.minX(),
                    geometry.mediaBox.maxY() - given.maxY(), given.width, given.height};
    const bool finite = std::isfinite(rect.minX()) && std::isfinite(rect.minY()) &&
                        std::isfinite(rect.maxX()) && std::isfinite(rect.maxY());
    const auto failure = [&](std::string_view what) {
        return SigningError::pdf(std::string(what) + ": (" + decimal(given.x) + ", " +
                                 decimal(given.y) + ", " + decimal(given.width) + ", " +
                                 decimal(given.height) + ")");
    };
    if (!(rect.width > 0) || !(rect.height > 0) || !finite)
        throw failure("signature field has no area");
    // A field wholly outside the crop box would be drawn where no viewer shows it.
    if (!detail::meetsCropBox(rect, geometry))
        throw failure("signature field lies outside the page's crop box");
    return rect;
}

// Certification with permission 1, or a signed field's lock on this field; false when any of the
// reads fails.
bool targetFieldLocked(const PDFReader& reader, const std::string& name)
{
    try {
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

// Steps of a seal, in the order signWithMaterial takes them.

void requireOpenDocument(const PDFStructure& s)
{
    if (s.docMDPPermission == 1) throw SigningError::pdf(detail::certifiedWithoutChanges);
    if (s.isLocked) throw SigningError::pdf("locked document: no further signatures are allowed");
}

// The empty signature field a seal goes into: the field, and the widget that shows it (the
// field itself, or a widget kid of its own).
struct Target {
    PDFStructure::NumberedText field;
    std::optional<PDFStructure::NumberedText> kid;

    [[nodiscard]] const PDFStructure::NumberedText& widget() const { return kid ? *kid : field; }
};

std::optional<Target> findTarget(const PDFStructure& s, const std::string& name)
{
    const auto field = s.unsignedSignatureFields.find(name);
    if (field == s.unsignedSignatureFields.end()) return std::nullopt;
    Target target{field->second, std::nullopt};
    if (const auto kid = s.unsignedSignatureWidgetKids.find(name);
        kid != s.unsignedSignatureWidgetKids.end())
        target.kid = kid->second;
    return target;
}

// The source, read for the page the seal works on: the visible signature's page. An invisible
// signature into a field works on the page that shows the field's widget (`onWidgetPage`), so
// that a field on any page can be signed; any other seal on the first page.
struct SourcePage {
    PDFStructure structure;
    bool onWidgetPage = false;
};

SourcePage readSourcePage(const PDFReader& reader,
                          const std::optional<PAdESSealer::VisibleSignature>& visible,
                          const std::optional<std::string>& targetFieldName)
{
    if (visible) return {PDFStructure::parse(reader, visible->pageIndex)};
    SourcePage source{PDFStructure::parse(reader, 0)};
    if (!targetFieldName) return source;
    const auto target = findTarget(source.structure, *targetFieldName);
    if (!target) return source;
    const auto page =
        PDFStructure::widgetPageIndex(target->widget(), source.structure.rootDictBody, reader);
    if (!page) return source;
    if (*page != 0) source.structure = PDFStructure::parse(reader, *page);
    source.onWidgetPage = true;
    return source;
}

std::optional<Target> chooseTarget(const SourcePage& source, const PDFReader& reader,
                                   const std::optional<std::string>& name, SealKind kind,
                                   bool lockDocument)
{
    if (!name) {
        if (kind == SealKind::documentTimestamp && lockDocument)
            throw SigningError::pdf(timeStampLockFailure);
        return std::nullopt;
    }
    const PDFStructure& s = source.structure;
    const auto target = findTarget(s, *name);
    if (!target) throw SigningError::pdf(fieldFailure(*name, "is missing or already signed"));
    if (targetFieldLocked(reader, *name))
        throw SigningError::pdf(fieldFailure(*name, "is locked by an earlier signature"));
    // A visible signature must be drawn on the widget's own page; an invisible one was read on
    // it, unless the widget names a page that is none and no page lists it.
    const auto page = PDFReader::topLevelObjectRef("/P", target->widget().body);
    if (page && *page != s.pageObjectNumber && !source.onWidgetPage)
        throw SigningError::pdf(fieldFailure(*name, "belongs to a different page"));
    if (kind == SealKind::documentTimestamp && lockDocument)
        throw SigningError::pdf(timeStampLockFailure);
    return target;
}

// The widget's own rectangle, when it has area.
std::optional<Rect> widgetRect(const PDFStructure::NumberedText& widget)
{
    const auto rect = PAdESSealer::parseWidgetRect(widget.body);
    if (rect && rect->width > 0 && rect->height > 0) return rect;
    return std::nullopt;
}

// What the first steps of a seal decide: the source read for the page the seal works on, the
// rectangle an appearance takes, and the field the signature goes into. The reader they need
// is gone before the update is built.
struct Plan {
    PDFStructure structure;
    std::optional<Rect> rect;
    std::optional<Target> target;
};

Plan readPlan(const std::shared_ptr<const Bytes>& pdf,
              const std::optional<PAdESSealer::VisibleSignature>& visible,
              const std::optional<std::string>& targetFieldName, SealKind kind, bool lockDocument,
              bool allowOverrideLock)
{
    const PDFReader reader = PDFReader::parse(pdf);
    SourcePage source = readSourcePage(reader, visible, targetFieldName);
    if (!allowOverrideLock) requireOpenDocument(source.structure);
    std::optional<Rect> rect;
    if (visible) rect = pageRect(visible->rect, source.structure.pageGeometry);
    auto target = chooseTarget(source, reader, targetFieldName, kind, lockDocument);
    if (target) {
        if (const auto own = widgetRect(target->widget())) rect = own;
    }
    return {std::move(source.structure), rect, std::move(target)};
}

// The numbers taken before the appearance's, and what decides the form and page edits.
struct Layout {
    std::optional<Rect> drawnRect; // present when an appearance is drawn
    std::int64_t widget = 0;       // a new field's widget; 0 for a target field
    std::optional<std::int64_t> newAcroForm;
    // 0 for none: object numbers start at 1. A plain number, because g++ 12's optimiser
    // falsely reports an optional's value as maybe uninitialised here.
    std::int64_t stamp = 0;
    bool shared = false; // the page's /Annots array is the form's /Fields array
};

Layout planLayout(const PDFStructure& s, bool target, bool drawn, const std::optional<Rect>& rect,
                  detail::ObjectNumbers& numbers)
{
    Layout layout;
    if (drawn) layout.drawnRect = rect;
    if (!target) layout.widget = numbers.take();
    if (!s.existingAcroForm) layout.newAcroForm = numbers.take();
    const auto* annotsArray =
        s.existingAnnots
            ? std::get_if<PDFStructure::ExistingAnnots::IndirectArray>(&s.existingAnnots->value)
            : nullptr;
    layout.shared = annotsArray && s.existingAcroForm && s.existingAcroForm->fieldsArray &&
                    s.existingAcroForm->fieldsArray->objectNumber == annotsArray->objectNumber;
    if (drawn && !s.pageGeometry.pdfKitDrawsSignatureWidget(*rect) && s.docMDPPermission != 2 &&
        !layout.shared)
        layout.stamp = numbers.take();
    return layout;
}

Objects formAndPageEdits(const PDFStructure& s, const Layout& layout, bool target)
{
    Objects objects;
    const std::string stampRef = layout.stamp != 0 ? reference(layout.stamp) : "";
    if (!target) {
        const std::string fieldRef = reference(layout.widget);
        addToForm(objects, s, fieldRef, layout.newAcroForm);
        addToAnnots(objects, s, stampRef.empty() ? fieldRef : fieldRef + " " + stampRef,
                    layout.shared);
    } else if (!stampRef.empty()) {
        addToAnnots(objects, s, stampRef, layout.shared);
    }
    return objects;
}

// The widget's normal appearance: the drawn picture, or for an invisible signature into a field
// an empty form, so that whatever the field showed before (an envelope's placeholder) is gone.
struct Appearance {
    std::optional<std::int64_t> form;
    std::optional<Rect> rect; // where it is drawn
};

Appearance drawAppearance(const PDFStructure& s,
                          const std::optional<PAdESSealer::VisibleSignature>& visible,
                          const Layout& layout, bool target, Objects& objects,
                          const std::function<std::int64_t()>& allocate)
{
    if (!layout.drawnRect) {
        if (!target) return {};
        const std::int64_t empty = allocate();
        objects.emplace_back(
            empty, PAdESSealer::streamObject(empty, "/Type /XObject /Subtype /Form /BBox [0 0 0 0]",
                                             ByteView(), s.crypt));
        return {empty, std::nullopt};
    }
    const Rect& rect = *layout.drawnRect;
    auto drawing = detail::appearanceObjects(visible->image, rect, s.pageGeometry.rotation,
                                             s.pdfaPart != 1, s.crypt, allocate);
    for (auto& object : drawing.objects)
        objects.push_back(std::move(object));
    if (layout.stamp != 0) {
        objects.emplace_back(
            layout.stamp,
            PAdESSealer::objectBytes(layout.stamp, "<< /Type /Annot /Subtype /Stamp /Rect " +
                                                       detail::rectangleText(rect) + " /P " +
                                                       reference(s.pageObjectNumber) +
                                                       " /F 708 /AP << /N " +
                                                       reference(drawing.formObj) + " >> >>"));
    }
    return {drawing.formObj, rect};
}

const char* const newFieldLock = "<< /Type /SigFieldLock /Action /All >>";

PDFText newWidget(const PDFStructure& s, std::int64_t widget, const Appearance& appearance,
                  std::int64_t sig, bool lockDocument)
{
    const std::string name =
        PAdESSealer::pdfString(PAdESSealer::uniqueFieldName(s.existingFieldNames), widget, s.crypt);
    std::string text = "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + name + " /Rect " +
                       (appearance.rect ? detail::rectangleText(*appearance.rect) : "[0 0 0 0]") +
                       " /P " + reference(s.pageObjectNumber) + " /V " + reference(sig) + " /F 132";
    if (appearance.form) text += " /AP << /N " + reference(*appearance.form) + " >>";
    if (lockDocument) text += " /Lock " + std::string(newFieldLock);
    return text + " >>";
}

// A field the document already has is edited, never rebuilt: an earlier signature's audit
// compares it key by key, and a viewer reads its /DA, /MK, /Border and the rest as they were.
// The field gains /V (and the document lock); its widget gets the template's flags and the new
// appearance, and a rectangle only where it had none with area.
void editTarget(Objects& objects, const PDFStructure& s, const Target& target,
                const Appearance& appearance, std::int64_t sig, bool lockDocument)
{
    const auto widget = [&](PDFTextView text) {
        PDFText edited = detail::withEntry(text, "/F", "132");
        edited = detail::withEntry(edited, "/AP", "<< /N " + reference(*appearance.form) + " >>");
        if (appearance.rect && !widgetRect(target.widget()))
            edited = detail::withEntry(edited, "/Rect", detail::rectangleText(*appearance.rect));
        return edited;
    };
    PDFText field = detail::withEntry(target.field.body, "/V", reference(sig));
    if (lockDocument) field = detail::withEntry(field, "/Lock", newFieldLock);
    if (!target.kid) field = widget(field);
    const auto add = [&](std::int64_t number, PDFTextView text) {
        objects.emplace_back(number, PAdESSealer::objectBytes(number, s.reemitted(number, text)));
    };
    add(target.field.objectNumber, field);
    if (target.kid) {
        // The widget repeats /V: poppler reads a kid that names its /Parent as a field of its
        // own and would call the signature missing; readers that follow the field tree take the
        // field's.
        add(target.kid->objectNumber,
            detail::withEntry(widget(target.kid->body), "/V", reference(sig)));
    }
}

// Room behind the signed file for the validation material a source may return with its
// signature: the signing service appends it there, so a large file is not copied a second time.
// Room that stays unused is address space only; no page of it becomes resident.
std::size_t roomForMaterial(const CMSSource& source)
{
    constexpr std::size_t room = std::size_t{32} << 20; // beyond any chain, OCSP and CRL set
    const bool mayBringMaterial = dynamic_cast<const SignatureResultSource*>(&source) != nullptr ||
                                  dynamic_cast<const RevocationProviding*>(&source) != nullptr;
    return mayBringMaterial ? room : 0;
}

} // namespace

PAdESSealer::SealResult PAdESSealer::signWithMaterial(
    std::shared_ptr<const Bytes> pdf, const std::shared_ptr<CMSSource>& source,
    const std::optional<VisibleSignature>& visible,
    const std::optional<std::string>& targetFieldName, bool lockDocument,
    const std::optional<std::string>& location, bool allowOverrideLock) const
{
    const Plan plan =
        readPlan(pdf, visible, targetFieldName, kind_, lockDocument, allowOverrideLock);
    const PDFStructure& s = plan.structure;
    const auto& target = plan.target;
    const auto& rect = plan.rect;

    detail::ObjectNumbers numbers(s.maxObjectNumber, s.usesXRefStream);
    const auto allocate = [&numbers] { return numbers.take(); };
    const Layout layout =
        planLayout(s, target.has_value(), visible.has_value() && rect.has_value(), rect, numbers);
    Objects objects = formAndPageEdits(s, layout, target.has_value());
    const Appearance appearance =
        drawAppearance(s, visible, layout, target.has_value(), objects, allocate);
    const std::int64_t sig = allocate();

    if (target) {
        editTarget(objects, s, *target, appearance, sig, lockDocument);
    } else {
        objects.emplace_back(
            layout.widget,
            objectBytes(layout.widget, newWidget(s, layout.widget, appearance, sig, lockDocument)));
    }
    const bool cades = dynamic_cast<const CAdESSignatureSource*>(source.get()) != nullptr;
    objects.emplace_back(sig, objectBytes(sig, signatureDictionary(kind_, cades, sig, capacity_, s,
                                                                   location, lockDocument)));

    AssembledUpdate assembled =
        detail::assembled(*pdf, detail::updateTail(*pdf, objects, sig, detail::updateSource(s)),
                          roomForMaterial(*source));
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
