#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/CMSSource.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SealKind.hpp"
#include "ZodivevErov/SignatureStroke.hpp"

namespace ZodivevErov {

// A hand-written signature to place on a page.
struct SignatureRequest {
    SignatureRequest(SignatureStroke signature, std::int64_t pageIndex, Rect field)
        : stroke(std::move(signature)), page(pageIndex), rect(field)
    {
    }
    SignatureStroke stroke;
    std::int64_t page; // 0-based
    // The field in points from the top-left corner of the page's media box, y growing
    // downward, as the sealer takes it.
    Rect rect;
};

// The one call through which a host signs a PDF: the stroke drawn, the document sealed with a
// visible signature, and the validation material that the source returned appended as a
// document security store (level B-LT). A signature whose material is missing or could not be
// appended stands at level B-T, and the result says so; the operations that return bytes alone
// throw EnrichmentError then, which still carries the signed file. A plain value without state
// of its own: it may be copied and used from several threads when its source allows it.
class SigningService {
public:
    class ValidationLevel {
    public:
        enum Case { bT, bLT };

        constexpr ValidationLevel(Case value = bT) noexcept : value_(value) {}
        [[nodiscard]] constexpr Case value() const noexcept { return value_; }
        // "B-T" or "B-LT".
        [[nodiscard]] std::string_view rawValue() const noexcept;
        // Absent for any text but the two raw values.
        [[nodiscard]] static std::optional<ValidationLevel> fromRawValue(std::string_view text);

        friend constexpr bool operator==(ValidationLevel, ValidationLevel) = default;

    private:
        Case value_;
    };

    enum class Warning { longTermValidationUnavailable };

    struct Result {
        Bytes data; // the signed file, with the store's update at level B-LT
        ValidationLevel validationLevel;
        // Long-term material was expected or obtained but is not in the file.
        std::optional<Warning> warning;
        bool isTestPayload = false; // as the source's result reported it
    };

    // The document is signed, but its long-term validation material could not be added. Not a
    // SigningError: the signature exists, and signedData holds it.
    class EnrichmentError : public std::exception {
    public:
        explicit EnrichmentError(Bytes signed_) : signedData(std::move(signed_)) {}
        [[nodiscard]] const char* what() const noexcept override;
        Bytes signedData; // the signed file without the store's update
    };

    // A capacity below 1 is a programming error (the sealer's precondition).
    SigningService(std::shared_ptr<CMSSource> source, std::int64_t capacity)
        : cmsSource(std::move(source)), contentsByteCapacity(capacity)
    {
    }

    std::shared_ptr<CMSSource> cmsSource;
    std::int64_t contentsByteCapacity;

    // The stroke drawn in black at three pixels per point of the rectangle, sealed as a
    // signature in a new field without lock, location or lock override. Throws SigningError::pdf
    // "empty signature stroke" before the file is read when nothing can be drawn, and whatever
    // the sealer and the source throw.
    [[nodiscard]] Result signResult(std::shared_ptr<const Bytes> pdf,
                                    const SignatureRequest& request) const;
    // signResult's file; throws EnrichmentError where the result carries the warning.
    [[nodiscard]] Bytes sign(std::shared_ptr<const Bytes> pdf,
                             const SignatureRequest& request) const;

    // A ready picture in the rectangle of the page.
    [[nodiscard]] static Result
    signResult(std::shared_ptr<const Bytes> original, const Image& image, std::int64_t page,
               Rect rect, const std::shared_ptr<CMSSource>& source,
               std::int64_t contentsByteCapacity, SealKind kind,
               const std::optional<std::string>& targetFieldName, bool lockDocument,
               const std::optional<std::string>& location, bool allowOverrideLock);
    [[nodiscard]] static Bytes
    sign(std::shared_ptr<const Bytes> original, const Image& image, std::int64_t page, Rect rect,
         const std::shared_ptr<CMSSource>& source, std::int64_t contentsByteCapacity, SealKind kind,
         const std::optional<std::string>& targetFieldName, bool lockDocument,
         const std::optional<std::string>& location, bool allowOverrideLock);

    // A seal with the given appearance, or an invisible one without.
    [[nodiscard]] static Result
    sealResult(std::shared_ptr<const Bytes> pdf, const std::shared_ptr<CMSSource>& with,
               std::int64_t contentsByteCapacity, SealKind kind,
               const std::optional<PAdESSealer::VisibleSignature>& visible,
               const std::optional<std::string>& targetFieldName, bool lockDocument,
               const std::optional<std::string>& location, bool allowOverrideLock);
    [[nodiscard]] static Bytes seal(std::shared_ptr<const Bytes> pdf,
                                    const std::shared_ptr<CMSSource>& with,
                                    std::int64_t contentsByteCapacity, SealKind kind,
                                    const std::optional<PAdESSealer::VisibleSignature>& visible,
                                    const std::optional<std::string>& targetFieldName,
                                    bool lockDocument, const std::optional<std::string>& location,
                                    bool allowOverrideLock);

    // Whether the file must be unlocked before it can be signed: our reader asks for a password,
    // or it cannot read a file that declares encryption (it contains "%PDF-" and the name
    // /Encrypt) and poppler cannot open that file with the empty password. Never throws for
    // unreadable bytes.
    [[nodiscard]] static bool requiresPassword(std::shared_ptr<const Bytes> pdf);
};

} // namespace ZodivevErov
