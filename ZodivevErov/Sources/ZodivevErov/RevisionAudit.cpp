#include "ZodivevErov/RevisionAudit.hpp"

#include <algorithm>
#include <unordered_set>

#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

namespace ZodivevErov::RevisionAudit {

using namespace detail;

namespace {

using Location = PDFReader::Location;

std::int64_t catalogNumber(const PDFReader& reader)
{
    const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
    if (!root) throw AuditError{};
    return *root;
}

// A catalog written under a new number may differ from the old one only where a signature may
// change it, and so may an AcroForm that moved with it.
bool replacedCatalogAllowed(std::int64_t oldRoot, std::int64_t newRoot,
                            ObjectValues& signedRevision, ObjectValues& latest)
{
    const auto oldValue = signedRevision.value(oldRoot);
    const auto newValue = latest.value(newRoot);
    const auto* oldCatalog = dictionaryOf(oldValue);
    const auto* newCatalog = dictionaryOf(newValue);
    if (!oldCatalog || !newCatalog) throw AuditError{};
    if (!Roles::differOnly(*oldCatalog, *newCatalog, catalogKeys, false)) return false;

    const auto oldForm = refNumber(*oldCatalog, "AcroForm");
    const auto newForm = refNumber(*newCatalog, "AcroForm");
    if (!oldForm || !newForm || *oldForm == *newForm) return true;
    const auto oldFormValue = signedRevision.value(*oldForm);
    const auto newFormValue = latest.value(*newForm);
    const auto* oldFormDict = dictionaryOf(oldFormValue);
    const auto* newFormDict = dictionaryOf(newFormValue);
    if (!oldFormDict || !newFormDict) throw AuditError{};
    return Roles::differOnly(*oldFormDict, *newFormDict, acroFormKeys, false);
}

// Whether object n is where it was: at the same offset, or the same member of an object stream
// that did not move.
bool unmoved(std::int64_t n, const PDFReader& signedReader, const PDFReader& latestReader)
{
    const auto& before = signedReader.locations.at(n);
    const auto& after = latestReader.locations.at(n);
    if (before.kind == Location::Kind::offset) return before == after;
    if (before != after) return false;
    const auto streamBefore = signedReader.locations.find(before.stream);
    const auto streamAfter = latestReader.locations.find(before.stream);
    const bool inBefore = streamBefore != signedReader.locations.end();
    const bool inAfter = streamAfter != latestReader.locations.end();
    if (inBefore != inAfter) return false;
    return !inBefore || streamBefore->second == streamAfter->second;
}

// Every object the latest revision moved, in ascending number, is unchanged or changed as its
// role allows. An object the update deleted changed to null.
bool objectsAllowed(const Roles& roles, ObjectValues& signedRevision, ObjectValues& latest)
{
    const auto& signedReader = signedRevision.reader();
    const auto& latestReader = latest.reader();
    for (const auto& [n, location] : signedReader.locations) {
        PDFValue changed;
        if (latestReader.locations.contains(n)) {
            if (unmoved(n, signedReader, latestReader)) continue;
            changed = latest.value(n);
        }
        const auto old = signedRevision.value(n);
        if (PDFValue::same(old, changed, false)) continue;
        if (!roles.allowsChange(n, old, changed, false)) return false;
    }
    return true;
}

// The appearances a new stamp may show: those of signature widgets the update adds and of fields
// it signs.
std::unordered_set<std::int64_t> signedAppearances(const std::vector<PDFValue>& added,
                                                   const std::vector<std::int64_t>& oldRefs,
                                                   ObjectValues& signedRevision,
                                                   ObjectValues& latest)
{
    std::unordered_set<std::int64_t> appearances;
    for (const auto& annotation : added) {
        const auto& dict = *dictionaryOf(annotation);
        if (!isSignatureWidget(dict, latest)) continue;
        if (const auto appearance = appearanceRef(dict)) appearances.insert(*appearance);
    }
    for (const auto r : oldRefs) {
        try {
            const auto* before = dictionaryOf(signedRevision.value(r));
            if (!before || !isName(*before, "FT", "Sig") || before->contains("V")) continue;
            const auto* after = dictionaryOf(latest.value(r));
            if (!after || !after->contains("V")) continue;
            if (const auto appearance = appearanceRef(*after)) appearances.insert(*appearance);
        } catch (const AuditError&) {
        } catch (const SigningError&) {
        }
    }
    return appearances;
}

// No annotation of the page was removed, and every added one is a signature widget or a stamp
// showing a signature's appearance.
bool annotationsAllowed(std::int64_t page, ObjectValues& signedRevision, ObjectValues& latest)
{
    const auto oldRefs = annotationRefs(page, signedRevision);
    const auto newRefs = annotationRefs(page, latest);
    const std::unordered_set<std::int64_t> oldSet(oldRefs.begin(), oldRefs.end());
    const std::unordered_set<std::int64_t> newSet(newRefs.begin(), newRefs.end());
    if (!std::all_of(oldRefs.begin(), oldRefs.end(),
                     [&](std::int64_t r) { return newSet.contains(r); })) {
        return false;
    }
    std::vector<PDFValue> added;
    for (const auto r : newRefs) {
        if (oldSet.contains(r)) continue;
        auto value = latest.value(r);
        if (!dictionaryOf(value)) throw AuditError{};
        added.push_back(std::move(value));
    }
    if (added.empty()) return true;

    const auto appearances = signedAppearances(added, oldRefs, signedRevision, latest);
    return std::all_of(added.begin(), added.end(), [&](const PDFValue& annotation) {
        const auto& dict = *dictionaryOf(annotation);
        if (isSignatureWidget(dict, latest)) return true;
        const auto appearance = appearanceRef(dict);
        return isName(dict, "Subtype", "Stamp") && appearance && appearances.contains(*appearance);
    });
}

} // namespace

namespace detail {

bool audit(ObjectValues& signedRevision, ObjectValues& latest)
{
    const auto signedRoot = catalogNumber(signedRevision.reader());
    const auto latestRoot = catalogNumber(latest.reader());
    const Roles roles(signedRevision, signedRoot);
    // Strings are compared as plain text in every file: each revision's values are decrypted by
    // its own reader, so a rewritten string or stream of an encrypted file is seen.
    if (signedRoot != latestRoot &&
        !replacedCatalogAllowed(signedRoot, latestRoot, signedRevision, latest)) {
        return false;
    }
    if (!objectsAllowed(roles, signedRevision, latest)) return false;
    return std::all_of(
        roles.pages.inOrder().begin(), roles.pages.inOrder().end(),
        [&](std::int64_t page) { return annotationsAllowed(page, signedRevision, latest); });
}

} // namespace detail

Verdict verdict(const std::shared_ptr<const Bytes>& file, std::int64_t signedEnd,
                const LatestRevision& latest)
{
    if (!file || signedEnd < 0) return Verdict::undetermined;
    const ByteView bytes(*file);
    if (static_cast<std::uint64_t>(signedEnd) >= bytes.size()) return Verdict::allowed;
    const auto tail = bytes.subspan(static_cast<std::size_t>(signedEnd));
    if (std::all_of(tail.begin(), tail.end(), PDFByteUtilities::isWhitespace)) {
        return Verdict::allowed;
    }
    const PDFReader* latestReader = latest ? latest() : nullptr;
    if (!latestReader) return Verdict::undetermined;
    try {
        const auto signedReader = PDFReader::parse(file, static_cast<std::size_t>(signedEnd));
        if (signedReader.locations == latestReader->locations &&
            signedReader.trailerDict == latestReader->trailerDict) {
            return Verdict::allowed;
        }
        auto budget = Budget::forFile(bytes.size());
        ObjectValues signedValues(signedReader, budget);
        ObjectValues latestValues(*latestReader, budget);
        return audit(signedValues, latestValues) ? Verdict::allowed : Verdict::disallowed;
    } catch (const AuditError&) {
    } catch (const BudgetExhausted&) {
    } catch (const SigningError&) {
    }
    return Verdict::undetermined;
}

} // namespace ZodivevErov::RevisionAudit
