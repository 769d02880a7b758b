#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

using Location = PDFReader::Location;

// What a widget shows and where: a change to any of them on an empty signature field must show
// what the signature over it allows.
constexpr const char* shownKeys[] = {"AP", "AS", "MK", "F", "Rect", "DA"};

// A catalog written under a new number may differ from the old one only where a signature may
// change it. Its form is compared by value on its own (formAllowed).
bool replacedCatalogAllowed(std::int64_t oldRoot, std::int64_t newRoot,
                            ObjectValues& signedRevision, ObjectValues& latest)
{
    const auto oldValue = signedRevision.value(oldRoot);
    const auto newValue = latest.value(newRoot);
    const auto* oldCatalog = dictionaryOf(oldValue);
    const auto* newCatalog = dictionaryOf(newValue);
    if (!oldCatalog || !newCatalog) throw AuditError{};
    if (!Roles::differOnly(*oldCatalog, *newCatalog, catalogKeys, false)) return false;
    if (ruleOn(Rule::formByValue)) return true;

    const auto oldForm = refNumber(*oldCatalog, "AcroForm");
    const auto newForm = refNumber(*newCatalog, "AcroForm");
    if (!oldForm || !newForm || *oldForm == *newForm) return true;
    const auto oldFormValue = signedRevision.value(*oldForm);
    const auto newFormValue = latest.value(*newForm);
    const auto* oldFormDict = dictionaryOf(oldFormValue);
    const auto* newFormDict = dictionaryOf(newFormValue);
    if (!oldFormDict || !newFormDict) throw AuditError{};
    constexpr std::array<std::string_view, 4> formerKeys = {"Fields", "SigFlags", "DR", "DA"};
    return Roles::differOnly(*oldFormDict, *newFormDict, formerKeys, false);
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

// Runs the steps of the walk. A structure a step cannot read does not end the walk: a change
// found further on is disallowed whatever could not be read before it, so a single unparsable
// object (a rewritten /Info) cannot hide a rewritten page. What could not be read is remembered
// and decides only when nothing is disallowed.
class Walk {
public:
    // The step's answer; true as well when it could not be read.
    template <typename Step> bool allows(Step&& step)
    {
        if (const auto answer = unlessUnreadable(step)) return *answer;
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
        // What does not read stays a difference.
        const bool equal = unlessUnreadable([&] {
                               return PDFValue::same(signedRevision.value(oldRef->objectNumber),
                                                     latest.value(newRef->objectNumber), false);
                           }).value_or(false);
        if (equal) found->second = oldEntry;
    }
    return PDFValue::dict(std::move(entries));
}

// An empty signature field, or a widget kid of one, that the update shows otherwise (another
// appearance, state, border, flags, rectangle or text style) shows what the signature over it
// allows: see signatureWidgetAllowed.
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
    return shown || signatureWidgetAllowed(n, *after, latest, holds, before);
}

// Every object of the signed revision is unchanged or changed as its role allows; an object the
// update deleted changed to null. A number the protected set names but the signed revision
// leaves undefined reads as null there: an update that defines it changes what is drawn.
bool objectsAllowed(const Roles& roles, int level, ObjectValues& signedRevision,
                    ObjectValues& latest, const Protection* latestReach, Walk& walk,
                    const SignatureHolds& holds)
{
    const auto& signedReader = signedRevision.reader();
    const auto& latestReader = latest.reader();
    // What the latest catalog no longer reaches (an appearance a signer replaced) is drawn by
    // no one, whatever it holds now.
    const auto unused = [&](std::int64_t n) {
        return latestReach && latestReach->complete && !latestReach->reaches(n);
    };
    for (const auto& [n, location] : signedReader.locations) {
        const bool allowed = walk.allows([&, n = n] {
            PDFValue changed;
            if (latestReader.locations.contains(n)) {
                if (unmoved(n, signedReader, latestReader)) return true;
                changed = latest.value(n);
            }
            const auto old = signedRevision.value(n);
            if (PDFValue::same(old, changed, false) || unused(n)) return true;
            if (roles.pages.contains(n) || roles.pagesNodes.contains(n)) {
                changed = withEqualMovesUndone(old, changed, signedRevision, latest);
            }
            return roles.allowsChange(n, old, changed, false) &&
                   permittedAtLevel(level, n, roles, old, changed) &&
                   fieldSigningAllowed(n, roles, old, changed, latest, holds);
        });
        if (!allowed) return false;
    }
    if (!ruleOn(Rule::protectedSet) || !roles.protection) return true;
    for (const auto n : roles.protection->dangling) {
        if (!latestReader.locations.contains(n) || unused(n)) continue;
        const bool allowed = walk.allows([&] {
            const auto changed = latest.value(n);
            return PDFValue::same(PDFValue(), changed, false) ||
                   roles.allowsChange(n, PDFValue(), changed, false);
        });
        if (!allowed) return false;
    }
    return true;
}

// The appearance a widget lends to a stamp: its normal appearance, where a later signature of
// this file that holds stands behind it. An empty field lends none.
std::optional<std::int64_t> lentAppearance(std::int64_t n, const PDFValue::Dict& widget,
                                           ObjectValues& latest, const SignatureHolds& holds)
{
    const auto appearance = appearanceRef(widget);
    if (!appearance ||
        (ruleOn(Rule::emptyFields) && !signedByLaterSignature(n, widget, latest, holds))) {
        return std::nullopt;
    }
    return appearance;
}

// No annotation of the page was removed, the signed ones keep their order (which one is drawn
// on top), and every added one is a signature widget or a stamp showing a signature's
// appearance.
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
    if (ruleOn(Rule::annotationOrder) && !keptInOrder(oldRefs, newRefs)) return false;

    // Added annotations are judged one at a time, each read once and let go: an update may add
    // tens of thousands. Stamps wait for the appearances signatures lend them.
    std::unordered_set<std::int64_t> appearances;
    std::vector<std::int64_t> stamped;
    for (const auto r : newRefs) {
        if (oldSet.contains(r)) continue;
        const auto value = latest.storedOnce(r).value;
        const auto* dict = dictionaryOf(value);
        if (!dict) throw AuditError{};
        if (isSignatureWidget(*dict, latest)) {
            // Under a certification that allows no signing only time stamps are added.
            if (level == 1 && !isInvisibleTimeStamp(*dict, latest)) return false;
            if (!signatureWidgetAllowed(r, *dict, latest, holds)) return false;
            if (const auto lent = lentAppearance(r, *dict, latest, holds))
                appearances.insert(*lent);
            continue;
        }
        const auto appearance = appearanceRef(*dict);
        if (level < 3 || !isName(*dict, "Subtype", "Stamp") || !appearance) return false;
        stamped.push_back(*appearance);
    }
    if (stamped.empty()) return true;
    // Fields signed in this update lend their appearances too.
    for (const auto r : oldRefs) {
        (void)unlessUnreadable([&] {
            const auto* before = dictionaryOf(signedRevision.value(r));
            if (!before || !isName(*before, "FT", "Sig") || before->contains("V")) return false;
            const auto after = latest.value(r);
            const auto* dict = dictionaryOf(after);
            if (!dict || !dict->contains("V")) return false;
            if (const auto lent = lentAppearance(r, *dict, latest, holds))
                appearances.insert(*lent);
            return true;
        });
    }
    return std::all_of(stamped.begin(), stamped.end(),
                       [&](std::int64_t appearance) { return appearances.contains(appearance); });
}

std::int64_t catalogNumber(const PDFReader& reader)
{
    const auto root = PDFReader::objectRef("/Root", reader.trailerDict);
    if (!root) throw AuditError{};
    return *root;
}

} // namespace

bool audit(const Roles& roles, ObjectValues& signedRevision, ObjectValues& latest,
           const SignatureHolds& holds, const Protection* latestReach)
{
    const auto signedRoot = roles.catalog;
    const auto latestRoot = catalogNumber(latest.reader());
    // Strings are compared as plain text in every file: each revision's values are decrypted by
    // its own reader, so a rewritten string or stream of an encrypted file is seen.
    Walk walk;
    if (signedRoot != latestRoot && !walk.allows([&] {
            return replacedCatalogAllowed(signedRoot, latestRoot, signedRevision, latest);
        })) {
        return false;
    }
    if (ruleOn(Rule::formByValue) &&
        !walk.allows([&] { return formAllowed(roles, signedRevision, latest, latestRoot); })) {
        return false;
    }
    const auto level = permissionLevel(signedRevision, signedRoot);
    if (level == 1 && !walk.allows([&] {
            return addedFieldsAreTimeStamps(signedRevision, signedRoot, latest, latestRoot);
        })) {
        return false;
    }
    if (!objectsAllowed(roles, level, signedRevision, latest, latestReach, walk, holds)) {
        return false;
    }
    // Pages whose /Annots name the same array object in both revisions are judged once.
    std::set<std::pair<std::int64_t, std::int64_t>> listsJudged;
    for (const auto page : roles.pages.inOrder()) {
        const auto lists = unlessUnreadable([&] {
            return std::pair{annotationListObject(page, signedRevision),
                             annotationListObject(page, latest)};
        });
        if (lists && lists->first && lists->second &&
            !listsJudged.emplace(*lists->first, *lists->second).second) {
            continue;
        }
        if (!walk.allows(
                [&] { return annotationsAllowed(page, level, signedRevision, latest, holds); })) {
            return false;
        }
    }
    walk.finish();
    return true;
}

std::int64_t rootOf(const PDFReader& reader)
{
    return catalogNumber(reader);
}

} // namespace ZodivevErov::RevisionAudit::detail
