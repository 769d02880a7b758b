#include "ZodivevErov/RevisionAudit.hpp"

#include <algorithm>
#include <unordered_set>

#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

namespace ZodivevErov::RevisionAudit {

using namespace detail;

namespace {

using Location = PDFReader::Location;

// What a widget shows and where.
constexpr const char* shownKeys[] = {"AP", "F", "Rect"};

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

// Runs one step of the walk. A structure the step cannot read does not end the walk: a change
// found further on is disallowed whatever could not be read before it, so a single unparsable
// object (a rewritten /Info) cannot hide a rewritten page. What could not be read is remembered
// and decides only when nothing is disallowed.
class Walk {
public:
    // The step's answer; true as well when it could not be read.
    template <typename Step> bool allows(Step&& step)
    {
        try {
            return step();
        } catch (const AuditError&) {
        } catch (const SigningError&) {
        }
        unreadable_ = true;
        return true;
    }
    // Throws AuditError when some step could not be read.
    void finish() const
    {
        if (unreadable_) throw AuditError{};
    }

private:
    bool unreadable_ = false;
};

// A page or page-tree node whose entries (other than /Annots) now name other objects of equal
// value, as a writer that renumbers on saving leaves them: those entries are taken back to the
// signed references, so only what differs in value counts. One level is resolved; a stream
// compares by its payload's digest.
PDFValue withEqualMovesUndone(const PDFValue& old, const PDFValue& changed,
                              ObjectValues& signedRevision, ObjectValues& latest)
{
    const auto* oldDict = dictionaryOf(old);
    const auto* newDict = dictionaryOf(changed);
    if (!oldDict || !newDict) return changed;
    auto entries = *newDict;
    for (const auto& [key, oldEntry] : *oldDict) {
        if (key == "Annots") continue;
        const auto found = entries.find(key);
        if (found == entries.end()) continue;
        const auto oldRef = oldEntry.refValue();
        const auto newRef = found->second.refValue();
        if (!oldRef || !newRef || oldRef->objectNumber == newRef->objectNumber) continue;
        try {
            if (PDFValue::same(signedRevision.value(oldRef->objectNumber),
                               latest.value(newRef->objectNumber), false)) {
                found->second = oldEntry;
            }
        } catch (const AuditError&) {
            // What does not read stays a difference.
        } catch (const SigningError&) {
        }
    }
    return PDFValue::dict(std::move(entries));
}

// An empty signature field, or a widget kid of one, that the update gives another appearance,
// other flags or another rectangle shows what the signature over it allows: see
// signatureWidgetAllowed.
bool fieldSigningAllowed(std::int64_t n, const Roles& roles, const PDFValue& old,
                         const PDFValue& changed, ObjectValues& latest, const SignatureHolds& holds)
{
    const auto* before = dictionaryOf(old);
    const auto* after = dictionaryOf(changed);
    if (!before || !after || !roles.unsignedSignatureField(n, *before)) return true;
    const bool shown =
        std::all_of(std::begin(shownKeys), std::end(shownKeys), [&](const char* key) {
            return PDFValue::same(entry(*before, key), entry(*after, key), false);
        });
    return shown || signatureWidgetAllowed(n, *after, latest, latest.budget(), holds);
}

// Every object the latest revision moved, in ascending number, is unchanged or changed as its
// role allows. An object the update deleted changed to null.
bool objectsAllowed(const Roles& roles, int level, ObjectValues& signedRevision,
                    ObjectValues& latest, Walk& walk, const SignatureHolds& holds)
{
    const auto& signedReader = signedRevision.reader();
    const auto& latestReader = latest.reader();
    for (const auto& [n, location] : signedReader.locations) {
        const bool allowed = walk.allows([&, n = n] {
            PDFValue changed;
            if (latestReader.locations.contains(n)) {
                if (unmoved(n, signedReader, latestReader)) return true;
                changed = latest.value(n);
            }
            const auto old = signedRevision.value(n);
            if (PDFValue::same(old, changed, false)) return true;
            if (roles.pages.contains(n) || roles.pagesNodes.contains(n)) {
                changed = withEqualMovesUndone(old, changed, signedRevision, latest);
            }
            return roles.allowsChange(n, old, changed, false) &&
                   permittedAtLevel(level, n, roles, old, changed) &&
                   fieldSigningAllowed(n, roles, old, changed, latest, holds);
        });
        if (!allowed) return false;
    }
    // A number the signed pages refer to but the signed revision leaves undefined reads as null
    // there: an update that defines it changes what the pages show.
    for (const auto n : roles.dangling) {
        if (!latestReader.locations.contains(n)) continue;
        const bool allowed = walk.allows([&] {
            const auto changed = latest.value(n);
            return PDFValue::same(PDFValue(), changed, false) ||
                   roles.allowsChange(n, PDFValue(), changed, false);
        });
        if (!allowed) return false;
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
bool annotationsAllowed(std::int64_t page, int level, ObjectValues& signedRevision,
                        ObjectValues& latest, const SignatureHolds& holds)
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
    std::vector<std::int64_t> addedNumbers;
    for (const auto r : newRefs) {
        if (oldSet.contains(r)) continue;
        auto value = latest.value(r);
        if (!dictionaryOf(value)) throw AuditError{};
        added.push_back(std::move(value));
        addedNumbers.push_back(r);
    }
    if (added.empty()) return true;

    const auto appearances = signedAppearances(added, oldRefs, signedRevision, latest);
    for (std::size_t k = 0; k < added.size(); ++k) {
        const auto& dict = *dictionaryOf(added[k]);
        if (isSignatureWidget(dict, latest)) {
            // Under a certification that allows no signing only time stamps are added.
            if (level == 1 && !isInvisibleTimeStamp(dict, latest)) return false;
            if (!signatureWidgetAllowed(addedNumbers[k], dict, latest, latest.budget(), holds)) {
                return false;
            }
            continue;
        }
        if (level < 3) return false;
        const auto appearance = appearanceRef(dict);
        if (!isName(dict, "Subtype", "Stamp") || !appearance || !appearances.contains(*appearance))
            return false;
    }
    return true;
}

} // namespace

namespace detail {

bool audit(ObjectValues& signedRevision, ObjectValues& latest, const SignatureHolds& holds)
{
    const auto signedRoot = catalogNumber(signedRevision.reader());
    const auto latestRoot = catalogNumber(latest.reader());
    const Roles roles(signedRevision, signedRoot);
    // Strings are compared as plain text in every file: each revision's values are decrypted by
    // its own reader, so a rewritten string or stream of an encrypted file is seen.
    Walk walk;
    if (signedRoot != latestRoot && !walk.allows([&] {
            return replacedCatalogAllowed(signedRoot, latestRoot, signedRevision, latest);
        })) {
        return false;
    }
    const auto level = permissionLevel(signedRevision, signedRoot);
    if (level == 1 && !walk.allows([&] {
            return addedFieldsAreTimeStamps(signedRevision, signedRoot, latest, latestRoot);
        })) {
        return false;
    }
    if (!objectsAllowed(roles, level, signedRevision, latest, walk, holds)) return false;
    for (const auto page : roles.pages.inOrder()) {
        if (!walk.allows(
                [&] { return annotationsAllowed(page, level, signedRevision, latest, holds); })) {
            return false;
        }
    }
    walk.finish();
    return true;
}

} // namespace detail

Verdict verdict(const std::shared_ptr<const Bytes>& file, std::int64_t signedEnd,
                const LatestRevision& latest, const SignatureHolds& holds)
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
        auto budget = Budget::forFile(bytes.size());
        if (!appendedObjectsListed(*latestReader, signedEnd, budget)) return Verdict::disallowed;
        // A reader that had to recover may have fallen back on the signed revision's own table;
        // what it then reads equal says nothing of what the update holds.
        if (!latestReader->recovered && signedReader.locations == latestReader->locations &&
            signedReader.trailerDict == latestReader->trailerDict) {
            return Verdict::allowed;
        }
        ObjectValues signedValues(signedReader, budget);
        ObjectValues latestValues(*latestReader, budget);
        return audit(signedValues, latestValues, holds) ? Verdict::allowed : Verdict::disallowed;
    } catch (const AuditError&) {
    } catch (const BudgetExhausted&) {
    } catch (const SigningError&) {
    }
    return Verdict::undetermined;
}

} // namespace ZodivevErov::RevisionAudit
