// What real writers append after a signature: the document information and XMP rewritten, our
// sealer signing (into a new field, or into an empty one, visibly or not), the test signer, the
// DSS appender, a document time stamp, and poppler's own signer.
#include "GrammarOperations.hpp"
#include "GrammarSupport.hpp"
#include "ValueText.hpp"

#include "Support/PopplerSigner.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/DSSAppender.hpp"
#include "ZodivevErov/PAdESSealer.hpp"

#include <map>

namespace RenderOracle::ops {

namespace {

// Replaces the case's file by what the writer makes of it; false when the writer refuses.
template <typename Writer> bool written(Case& kase, Writer writer)
{
    // An exception counts as a refusal just like an empty result, so the case keeps the file it
    // had and the operation can report that it did not apply.
    try {
        std::optional<Bytes> file = writer(kase.file);
        if (!file) return false;
        // The pointer is exchanged, not the bytes behind it. The base can still share the old
        // buffer, and popplerWritten tells an unchanged case by comparing these pointers.
        kase.file = std::make_shared<const Bytes>(std::move(*file));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An empty field of the base that the latest revision still leaves empty.
std::optional<EmptyField> emptyField(const Case& kase, Random& random)
{
    // The case's current file is read, not the base's, because an earlier operation of the same
    // case may already have filled one of the fields.
    const auto latest = Revision::read(kase.file);
    if (!latest || kase.base->emptyFields.empty()) return std::nullopt;
    const auto widgets = emptySignatureWidgets(*latest);
    std::vector<EmptyField> open;
    for (const auto& field : kase.base->emptyFields) {
        for (const auto widget : widgets) {
            // The dictionary can be dereferenced because emptySignatureWidgets lists only numbers
            // whose dictionary it found in this same revision. The title must stand in the widget
            // itself and match the name byte for byte.
            const auto* title = entry(*latest->dict(widget), "T").stringValue();
            if (title != nullptr && std::string(title->begin(), title->end()) == field.name)
                open.push_back(field);
        }
    }
    if (open.empty()) return std::nullopt;
    return pick(random, open);
}

// A signed field shows the signature in place of its empty look, visibly signed or not: what
// it draws is the new signature's, not the document's.
void maskField(Case& kase, const EmptyField& field)
{
    // A field without width covers nothing on the page, so there is nothing to leave out of the
    // comparison.
    if (field.rect.width > 0) kase.masks.push_back({0, field.rect});
}

const ZodivevErov::PAdESSealer& sealer()
{
    // Built on the first call and then shared by both sealing operations, so its settings are the
    // same for new and for empty fields.
    static const ZodivevErov::PAdESSealer instance(8192, ZodivevErov::SealKind::signature);
    return instance;
}

const std::shared_ptr<ZodivevErov::CMSSource>& signingSource()
{
    static const std::shared_ptr<ZodivevErov::CMSSource> source =
        std::make_shared<TestSupport::OpenSSLCMSSource>();
    return source;
}

// poppler's signer takes most of a second, so what it makes of an unchanged base is kept: most
// cases that call it start from one.
template <typename Sign> bool popplerWritten(Case& kase, const std::string& what, Sign sign)
{
    // The map outlives the single case. Its key holds the address of the base's file, so an entry
    // is right only while that file stays alive; the text beside it tells apart what was signed,
    // either "new field" or a field's name.
    static std::map<std::pair<const Bytes*, std::string>, std::shared_ptr<const Bytes>> made;
    // This has to be settled before written runs, since written replaces kase.file and the
    // comparison would then fail.
    const bool fromBase = kase.file == kase.base->file;
    const auto key = std::pair{kase.base->file.get(), what};
    if (fromBase) {
        if (const auto found = made.find(key); found != made.end()) {
            // Cases that hit the same entry share one buffer, which is why the bytes are const.
            kase.file = found->second;
            return true;
        }
    }
    // A refusal is not kept, so the signer is asked again the next time.
    if (!written(kase, sign)) return false;
    if (fromBase) made.emplace(key, kase.file);
    return true;
}

} // namespace

bool rewriteInfo(Edit& edit)
{
    const auto info = refNumber(entry(edit.latest.trailer(), "Info"));
    // Only an Info entry that refers to a numbered dictionary can be redefined under its own
    // number; a missing or direct one makes the operation not apply.
    if (edit.kase.base->rolesShared || !info || edit.latest.dict(*info) == nullptr) return false;
    // The helper works on a copy, so the other entries of the old dictionary are carried over and
    // only the date and the title differ.
    auto dict = with(*edit.latest.dict(*info), "ModDate",
                     PDFValue::string(TestSupport::TestPDF::bytesOf("D:20260101000000Z")));
    dict = with(dict, "Title", PDFValue::string(TestSupport::TestPDF::bytesOf("Invoice (paid)")));
    rewrite(edit, *info, PDFValue::dict(std::move(dict)));
    return true;
}

bool rewriteMetadata(Edit& edit)
{
    const auto* catalog = edit.latest.dict(edit.latest.catalog());
    if (edit.kase.base->rolesShared || !edit.kase.base->hasMetadata || catalog == nullptr)
        return false;
    const auto metadata = refNumber(entry(*catalog, "Metadata"));
    if (!metadata) return false;
    // Passing bytes makes rewrite drop Filter and DecodeParms, since the new packet is plain text.
    // The other entries of the stream's dictionary stay.
    rewrite(edit, *metadata, edit.latest.value(*metadata),
            TestSupport::TestPDF::bytesOf("<x:xmpmeta><rdf:RDF/></x:xmpmeta>"));
    return true;
}

bool sealNewField(Case& kase, Random& random)
{
    // A visible one goes into the page's empty lower-right corner.
    const ZodivevErov::Rect corner{220, 140, 70, 40};
    // Left empty, this makes the signature invisible. The one-pixel image is enough for a visible
    // one, because the area it is drawn into is masked afterwards.
    std::optional<ZodivevErov::PAdESSealer::VisibleSignature> shown;
    if (chance(random, 0.5))
        shown.emplace(*ZodivevErov::Image::make(1, 1, {0xFF000000}), 0, corner);
    const bool done = written(kase, [&](const std::shared_ptr<const Bytes>& file) {
        return std::optional<Bytes>(
            sealer().sign(file, signingSource(), shown, std::nullopt, false, std::nullopt, false));
    });
    if (!done) return false;
    // The mask has to be the same rectangle that was given to the sealer. An invisible signature
    // in a new field gets none, so the whole page is still compared.
    if (shown) kase.masks.push_back({0, corner});
    // The suffix goes onto the last entry, so the caller must have added the operation's name
    // before the call.
    kase.operations.back() += shown ? "(visible)" : "(invisible)";
    return true;
}

bool sealEmptyField(Case& kase, Random& random)
{
    const auto field = emptyField(kase, random);
    if (!field) return false;
    // A field without width is signed invisibly, and because of the short circuit no random number
    // is drawn for it.
    const bool visible = field->rect.width > 0 && chance(random, 0.7);
    std::optional<ZodivevErov::PAdESSealer::VisibleSignature> shown;
    if (visible) shown.emplace(*ZodivevErov::Image::make(1, 1, {0xFF000000}), 0, field->rect);
    const bool done = written(kase, [&](const std::shared_ptr<const Bytes>& file) {
        return std::optional<Bytes>(
            sealer().sign(file, signingSource(), shown, field->name, false, std::nullopt, false));
    });
    if (!done) return false;
    // The mask is set for an invisible signature too, because the field's empty look may be gone
    // either way.
    maskField(kase, *field);
    kase.operations.back() += "(" + field->name + (visible ? ", visible)" : ", invisible)");
    return true;
}

bool signNewField(Case& kase, Random&)
{
    return written(kase, [](const std::shared_ptr<const Bytes>& file) {
        return std::optional<Bytes>(TestSupport::appendSignature(*file).bytes);
    });
}

bool signEmptyField(Case& kase, Random& random)
{
    const auto field = emptyField(kase, random);
    if (!field) return false;
    kase.operations.back() += "(" + field->name + ")";
    TestSupport::SignatureSpec spec;
    // Naming the field directs the signature into it; signNewField leaves the specification at its
    // defaults instead.
    spec.field = field->name;
    const bool done = written(kase, [&](const std::shared_ptr<const Bytes>& file) {
        return std::optional<Bytes>(TestSupport::appendSignature(*file, spec).bytes);
    });
    if (done) maskField(kase, *field);
    return done;
}

bool appendStore(Case& kase, Random&)
{
    const auto& identities = TestSupport::cmsTestIdentities();
    return written(kase, [&](const std::shared_ptr<const Bytes>& file) {
        // Two DER entries are enough to make the appender write a store. No mask follows, so the
        // pages are compared in full.
        return std::optional<Bytes>(ZodivevErov::DSSAppender::appendDSS(
            file, {identities.rsa.der, identities.ca.der}, {}, {}));
    });
}

bool stampDocument(Case& kase, Random&)
{
    TestSupport::SignatureSpec spec;
    // The kind is all that differs from signNewField; the same test signer appends the revision.
    spec.kind = TestSupport::SignatureKind::documentTimeStamp;
    return written(kase, [&](const std::shared_ptr<const Bytes>& file) {
        return std::optional<Bytes>(TestSupport::appendSignature(*file, spec).bytes);
    });
}

bool popplerAddSignature(Case& kase, Random&)
{
    const auto* signer = TestSupport::PopplerSigner::available();
    // Without the signer the operation just does not apply, so the other operations still run
    // where poppler's signer cannot be used.
    if (signer == nullptr) return false;
    // The arguments are the same on each call, so one fixed text is enough as the key for this
    // base.
    return popplerWritten(kase, "new field", [&](const std::shared_ptr<const Bytes>& file) {
        return signer->addSignature(*file, "Poppler");
    });
}

bool popplerSignField(Case& kase, Random& random)
{
    const auto* signer = TestSupport::PopplerSigner::available();
    // The pick comes before the test for the signer, so it uses up the same random numbers whether
    // or not the signer is there.
    const auto field = emptyField(kase, random);
    if (signer == nullptr || !field) return false;
    const bool done =
        popplerWritten(kase, field->name, [&](const std::shared_ptr<const Bytes>& file) {
            // The field's name is part of the key as well, so a file signed in one field is not
            // handed out for another.
            return signer->signField(*file, field->name);
        });
    if (!done) return false;
    // Only the file is kept between cases. The mask and the note belong to the case and must be
    // added on a kept result too.
    maskField(kase, *field);
    kase.operations.back() += "(" + field->name + ")";
    return true;
}

} // namespace RenderOracle::ops
