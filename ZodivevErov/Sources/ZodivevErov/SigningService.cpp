/*
 * Signs a PDF and, where it can, adds the long-term validation material that came with the
 * signature. The overloads that take a stroke or a picture wrap it as a visible appearance and
 * lead to sealResult, which runs the sealer and hands its output to graded; that step appends the
 * material and sets the level and the warning. The variants that return bytes follow the same path
 * and turn a warning into an exception. requiresPassword stands apart from this path and only
 * inspects a file.
 */
#include "ZodivevErov/SigningService.hpp"

#include <utility>

#include "Platform/PDFPages.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/DSSAppender.hpp"
#include "ZodivevErov/DSSAppenderDetail.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/StrokeRenderer.hpp"

namespace ZodivevErov {

namespace {

// The stroke is drawn this many pixels per point of the field.
constexpr double pixelsPerPoint = 3;

// The seal's file, raised to B-LT when its material can be appended. Only the type of the source
// is tested for material on the side: what it provided is already in the returned signature.
SigningService::Result graded(PAdESSealer::SealResult sealed, const CMSSource& source)
{
    // A new result starts at B-T without a warning, so only a completed append raises the level.
    SigningService::Result result;
    result.isTestPayload = sealed.signature.isTestPayload;
    if (const auto& material = sealed.signature.revocationMaterial) {
        // Appended to the signed file itself, in the room the sealer left behind it: a second
        // copy of a large file would double what signing holds.
        const auto signedFile = std::make_shared<Bytes>(std::move(sealed.data));
        // The level is set after the append has returned, so an exception from it skips that line
        // and leaves B-T together with the warning.
        try {
            DSSAppender::detail::appendInPlace(signedFile, material->certs, material->ocsp,
                                               material->crl);
            result.validationLevel = SigningService::ValidationLevel::bLT;
        } catch (const std::exception&) {
            // The signature stands; the result says that its material is missing.
            result.warning = SigningService::Warning::longTermValidationUnavailable;
        }
        result.data = std::move(*signedFile);
        return result;
    }
    result.data = std::move(sealed.data);
    // Reached when the signature brought no material. A source whose type can provide it then
    // earns a warning, unless the payload is a test one; for any other source B-T is the full
    // result and nothing is reported.
    const bool offersMaterial = dynamic_cast<const RevocationProviding*>(&source) != nullptr;
    if (offersMaterial && !result.isTestPayload) {
        result.warning = SigningService::Warning::longTermValidationUnavailable;
    }
    return result;
}

// The file is moved into the exception, so a caller that catches EnrichmentError can still store
// the signed document from signedData instead of signing again.
Bytes dataUnlessWarned(SigningService::Result result)
{
    if (result.warning) throw SigningService::EnrichmentError(std::move(result.data));
    return std::move(result.data);
}

} // namespace

std::string_view SigningService::ValidationLevel::rawValue() const noexcept
{
    return value_ == bLT ? "B-LT" : "B-T";
}

// The match is exact: "B-LT" gives back the level whose rawValue it is, while "b-lt" or a text
// with a trailing space is absent.
std::optional<SigningService::ValidationLevel>
SigningService::ValidationLevel::fromRawValue(std::string_view text)
{
    if (text == "B-T") return ValidationLevel(bT);
    if (text == "B-LT") return ValidationLevel(bLT);
    return std::nullopt;
}

const char* SigningService::EnrichmentError::what() const noexcept
{
    return "The PDF is signed. Long-term validation material could not be added.";
}

SigningService::Result SigningService::signResult(std::shared_ptr<const Bytes> pdf,
                                                  const SignatureRequest& request) const
{
    // A field of 200 by 50 points is drawn on 600 by 150 pixels. Only the bitmap is scaled: the
    // rectangle goes to the sealer below in points.
    const auto image = StrokeRenderer{}.renderCGImage(
        request.stroke,
        Size{request.rect.width * pixelsPerPoint, request.rect.height * pixelsPerPoint},
        SignatureInkColor::black);
    // The renderer also returns nothing for a side that is not finite or rounds to 0 pixels, so
    // such a field ends here too, before the sealer gets the file.
    if (!image) throw SigningError::pdf("empty signature stroke");
    return sealResult(std::move(pdf), cmsSource, contentsByteCapacity, SealKind::signature,
                      PAdESSealer::VisibleSignature(*image, request.page, request.rect),
                      std::nullopt, false, std::nullopt, false);
}

Bytes SigningService::sign(std::shared_ptr<const Bytes> pdf, const SignatureRequest& request) const
{
    return dataUnlessWarned(signResult(std::move(pdf), request));
}

SigningService::Result
SigningService::signResult(std::shared_ptr<const Bytes> original, const Image& image,
                           std::int64_t page, Rect rect, const std::shared_ptr<CMSSource>& source,
                           std::int64_t contentsByteCapacity, SealKind kind,
                           const std::optional<std::string>& targetFieldName, bool lockDocument,
                           const std::optional<std::string>& location, bool allowOverrideLock)
{
    // Being static, this overload takes the source and the capacity from its parameters; the
    // parameter contentsByteCapacity hides the member of the same name.
    return sealResult(std::move(original), source, contentsByteCapacity, kind,
                      PAdESSealer::VisibleSignature(image, page, rect), targetFieldName,
                      lockDocument, location, allowOverrideLock);
}

Bytes SigningService::sign(std::shared_ptr<const Bytes> original, const Image& image,
                           std::int64_t page, Rect rect, const std::shared_ptr<CMSSource>& source,
                           std::int64_t contentsByteCapacity, SealKind kind,
                           const std::optional<std::string>& targetFieldName, bool lockDocument,
                           const std::optional<std::string>& location, bool allowOverrideLock)
{
    return dataUnlessWarned(signResult(std::move(original), image, page, rect, source,
                                       contentsByteCapacity, kind, targetFieldName, lockDocument,
                                       location, allowOverrideLock));
}

SigningService::Result
SigningService::sealResult(std::shared_ptr<const Bytes> pdf, const std::shared_ptr<CMSSource>& with,
                           std::int64_t contentsByteCapacity, SealKind kind,
                           const std::optional<PAdESSealer::VisibleSignature>& visible,
                           const std::optional<std::string>& targetFieldName, bool lockDocument,
                           const std::optional<std::string>& location, bool allowOverrideLock)
{
    // The source is dereferenced for the type test in graded, so it must not be null. The sealer
    // is a temporary that holds the capacity and the kind for this one call.
    return graded(PAdESSealer(contentsByteCapacity, kind)
                      .signWithMaterial(std::move(pdf), with, visible, targetFieldName,
                                        lockDocument, location, allowOverrideLock),
                  *with);
}

Bytes SigningService::seal(std::shared_ptr<const Bytes> pdf, const std::shared_ptr<CMSSource>& with,
                           std::int64_t contentsByteCapacity, SealKind kind,
                           const std::optional<PAdESSealer::VisibleSignature>& visible,
                           const std::optional<std::string>& targetFieldName, bool lockDocument,
                           const std::optional<std::string>& location, bool allowOverrideLock)
{
    return dataUnlessWarned(sealResult(std::move(pdf), with, contentsByteCapacity, kind, visible,
                                       targetFieldName, lockDocument, location, allowOverrideLock));
}

// Works in three steps, each reached only when the one before gave no answer: our own parser, a
// search of the bytes for the encryption name, and last poppler.
bool SigningService::requiresPassword(std::shared_ptr<const Bytes> pdf)
{
    try {
        (void)PDFReader::parse(pdf);
        return false;
    } catch (const SigningError& error) {
        // The other kinds of SigningError fall through, because a file that our reader cannot
        // parse may still be an encrypted one.
        if (error.kind() == SigningError::Kind::pdfPasswordRequired) return true;
    }
    // Without an encryption dictionary no password can be needed, and poppler is not asked.
    const auto text = ByteText::textOf(*pdf);
    // Both marks are needed to go on; an empty file, for example, has neither and is answered with
    // false here.
    if (text.find("%PDF-") == PDFTextView::npos ||
        !PDFByteUtilities::indexAfterName("/Encrypt", text)) {
        return false;
    }
    const auto document = Platform::PDFPages::read(*pdf);
    // Both flags count: a file that poppler opens needs no password, and one that fails to open
    // for another reason is not reported as locked.
    return !document.opened && document.passwordRequired;
}

} // namespace ZodivevErov
