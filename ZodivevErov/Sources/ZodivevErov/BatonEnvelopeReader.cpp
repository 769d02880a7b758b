#include "ZodivevErov/BatonEnvelopeDetail.hpp"

#include "ZodivevErov/PDFStructure.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace ZodivevErov {
namespace detail {
namespace {

using SignatureInspector::Integrity;
using SignatureInspector::SignatureInfo;

// Only a version-1 envelope with slots of distinct field names is one this system wrote.
bool isUsable(const BatonEnvelope& envelope)
{
    if (envelope.version() != BatonEnvelope::currentVersion || envelope.slots().empty())
        return false;
    std::set<std::string_view> names;
    return std::all_of(
        envelope.slots().begin(), envelope.slots().end(),
        [&](const BatonSlot& slot) { return names.insert(slot.fieldName()).second; });
}

// Certified with permission 1, or a signed field locks the whole document. Throws what the
// structure readers let through.
bool isLocked(const OpenedDocument& document)
{
    if (PDFStructure::readDocMDPPermission(document.rootDict, document.reader) == 1) return true;
    return PDFStructure::fieldLockMatches(
        PDFStructure::resolveAcroForm(document.rootDict, document.reader), std::nullopt,
        document.reader);
}

// A document time stamp is nobody's signature, so it pays for no slot.
std::size_t validSignatureCount(std::span<const SignatureInfo> signatures)
{
    return static_cast<std::size_t>(
        std::count_if(signatures.begin(), signatures.end(), [](const SignatureInfo& signature) {
            return signature.integrity() == Integrity::valid && !signature.isTimestamp();
        }));
}

} // namespace

bool signedRevisionDisagrees(const std::shared_ptr<const Bytes>& file, const OpenedDocument& whole,
                             std::span<const SignatureInfo> signatures,
                             const BatonEnvelope& envelope)
{
    std::optional<std::int64_t> smallest;
    for (const auto& signature : signatures) {
        if (signature.integrity() != Integrity::valid) return true;
        if (const auto end = signature.signedEndOffset(); end && (!smallest || *end < *smallest))
            smallest = end;
    }
    if (!smallest || *smallest <= 0 || *smallest > static_cast<std::int64_t>(file->size()))
        return false;
    try {
        // A signature that ends where the file ends leaves no revision to cut off: the file
        // parses the same as that prefix, so its own reading serves.
        const auto first =
            *smallest == static_cast<std::int64_t>(file->size())
                ? readEnvelope(whole)
                : readEnvelope(openDocument(file, static_cast<std::size_t>(*smallest)));
        return !first || *first != envelope;
    } catch (const std::exception&) {
        return true;
    }
}

std::optional<BatonEnvelope::Status>
inspect(const std::shared_ptr<const Bytes>& pdf,
        std::optional<std::span<const SignatureInfo>> signatures,
        const Inspection& inspection) noexcept
{
    try {
        if (!pdf) return std::nullopt;
        const auto document = openDocument(pdf, std::nullopt);
        auto envelope = readEnvelope(document);
        if (!envelope || !isUsable(*envelope)) return std::nullopt;

        // Inspected only now, so that a document without an envelope costs no inspection.
        std::vector<SignatureInfo> inspected;
        if (!signatures) {
            inspected = inspection(pdf);
            signatures = inspected;
        }

        bool tampered = signedRevisionDisagrees(pdf, document, *signatures, *envelope);
        const auto fields =
            readSignatureFieldStates(document.rootDict, document.reader, slotFieldNames(*envelope));
        // A field the walk never read might have turned a signed slot into a forged one.
        tampered = tampered || fields.stoppedEarly;

        std::set<std::string> signedNames;
        bool unsignedSeen = false;
        for (const auto& slot : envelope->slots()) {
            // A second node of the slot's name can hide the signed one from us or from a viewer.
            if (fields.repeated.contains(slot.fieldName())) tampered = true;
            const auto state = fields.byName.find(slot.fieldName());
            if (state == fields.byName.end() || state->second == SlotFieldState::unsignedField) {
                unsignedSeen = true;
            } else if (state->second == SlotFieldState::forgedValue) {
                tampered = true;
            } else {
                tampered = tampered || unsignedSeen;
                signedNames.insert(slot.fieldName());
            }
        }
        if (validSignatureCount(*signatures) < signedNames.size()) tampered = true;
        if (tampered) signedNames.clear();

        const bool locked = isLocked(document);
        return BatonEnvelope::Status(std::move(*envelope), std::move(signedNames), locked,
                                     tampered);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace detail

std::optional<BatonEnvelope::Status> BatonEnvelope::inspect(
    const std::shared_ptr<const Bytes>& pdf,
    std::optional<std::span<const SignatureInspector::SignatureInfo>> signatures) noexcept
{
    return detail::inspect(pdf, signatures, [](const std::shared_ptr<const Bytes>& file) {
        return SignatureInspector::inspect(file);
    });
}

bool BatonEnvelope::canPrepare(const std::shared_ptr<const Bytes>& pdf) noexcept
{
    try {
        if (!pdf) return false;
        return !detail::refusesNewFields(detail::openDocument(pdf, std::nullopt));
    } catch (const std::exception&) {
        return false;
    }
}

bool BatonEnvelope::isDocumentLocked(const std::shared_ptr<const Bytes>& pdf) noexcept
{
    try {
        if (!pdf) return false;
        return detail::isLocked(detail::openDocument(pdf, std::nullopt));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace ZodivevErov
