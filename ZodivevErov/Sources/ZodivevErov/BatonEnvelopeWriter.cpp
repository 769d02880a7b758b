#include "ZodivevErov/BatonEnvelopeDetail.hpp"

#include "ZodivevErov/PAdESSealerDetail.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <set>
#include <string>
#include <utility>

namespace ZodivevErov::detail {

bool refusesNewFields(const OpenedDocument& document)
{
    // Any certification forbids new fields, whatever its level.
    if (PDFStructure::readDocMDPPermission(document.rootDict, document.reader)) return true;
    return PDFStructure::fieldLockMatches(
        PDFStructure::resolveAcroForm(document.rootDict, document.reader), std::nullopt,
        document.reader);
}

PreparationSource readPreparationSource(const std::shared_ptr<const Bytes>& pdf,
                                        const BatonEnvelope& envelope)
{
    const auto& slots = envelope.slots();
    // Before any reading, so that bytes which are no PDF still get this answer.
    if (slots.empty()) throw SigningError::pdf("baton envelope requires at least one signer slot");

    const auto file = pdf ? pdf : std::make_shared<const Bytes>();
    PreparationSource source{openDocument(file, std::nullopt), {}};
    // Told as the sealer tells it: the same document could not be signed either.
    if (PDFStructure::readDocMDPPermission(source.document.rootDict, source.document.reader) == 1)
        throw SigningError::pdf(certifiedWithoutChanges);
    if (refusesNewFields(source.document)) {
        throw SigningError::pdf(
            "document is certified or locked and cannot accept new signature fields");
    }

    std::set<std::int64_t> pageIndexes;
    for (const auto& slot : slots)
        pageIndexes.insert(slot.pageIndex());
    for (const auto pageIndex : pageIndexes)
        source.pages.emplace(pageIndex, PDFStructure::parse(source.document.reader, pageIndex));
    if (source.pages.empty()) throw SigningError::pdf("baton: could not resolve target page");

    // A name is taken when the structure lists it or the field walk meets it anywhere under
    // /Fields and /Kids, as a full name or as a kid's own last part: a tool that goes by a
    // field's own name would otherwise take that kid for the new field.
    const auto& listed = source.lowestPage().existingFieldNames;
    const auto met = readSignatureFieldStates(source.document.rootDict, source.document.reader,
                                              slotFieldNames(envelope));
    const auto taken = [&](const std::string& name) {
        return listed.contains(name) || met.byName.contains(name) || met.lastParts.contains(name);
    };

    std::set<std::string_view> names;
    std::set<std::int64_t> indexes;
    for (const auto& slot : slots) {
        if (!names.insert(slot.fieldName()).second) {
            throw SigningError::pdf("baton envelope contains duplicate field name " +
                                    slot.fieldName());
        }
        if (!indexes.insert(slot.index()).second) {
            throw SigningError::pdf("baton envelope contains duplicate slot index " +
                                    std::to_string(slot.index()));
        }
        if (taken(slot.fieldName())) {
            throw SigningError::pdf("baton field name " + slot.fieldName() +
                                    " already exists in PDF");
        }
    }
    requireUTF8Texts(envelope);
    return source;
}

} // namespace ZodivevErov::detail
