/*
 * Decides whether the form dictionary of a later revision differs from the signed one only in
 * permitted ways. formAllowed reads both forms and applies one rule per key: the field list and
 * default resources may grow, while keys without a rule of their own must compare equal. Resource
 * names that were added are checked against the names in the signed /DA strings, gathered from the
 * form, its fields and the page annotations. A catalog or dictionary of the wrong kind raises
 * AuditError, so callers get an exception and not a verdict.
 */
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

// Only these keys of /DR may gain names. Another key, such as /ProcSet, has to stay equal.
constexpr std::array<std::string_view, 7> resourceCategories = {
    "Font", "XObject", "ColorSpace", "Pattern", "Shading", "ExtGState", "Properties"};

bool isResourceCategory(std::string_view key)
{
    return std::find(resourceCategories.begin(), resourceCategories.end(), key) !=
           resourceCategories.end();
}

// The value a reference names, or the value. Throws for an object that does not read.
PDFValue resolved(const PDFValue& value, ObjectValues& values)
{
    // Unlike resolvedOrNull, this lets the exception out, so an unreadable object is not mistaken
    // for an absent one.
    if (const auto ref = value.refValue()) return values.value(ref->objectNumber);
    return value;
}

// A dictionary or nothing (an empty one); AuditError for a value of another kind.
PDFValue::Dict dictionaryOrEmpty(const PDFValue& value)
{
    // Null counts as empty, so a /DR that first appears in the later revision is judged as growth
    // from nothing.
    if (value.isNull()) return {};
    const auto* dict = dictionaryOf(value);
    if (!dict) throw AuditError{};
    return *dict;
}

// The form dictionary the catalog names, direct or indirect; empty without one.
PDFValue::Dict formOf(ObjectValues& values, std::int64_t root)
{
    const auto catalog = values.value(root);
    const auto* catalogDict = dictionaryOf(catalog);
    if (!catalogDict) throw AuditError{};
    return dictionaryOrEmpty(resolved(entry(*catalogDict, "AcroForm"), values));
}

// The names /DA strings use, read when first needed.
class UsedNames {
public:
    // Both arguments are kept as references and must outlive this object.
    UsedNames(const Roles& roles, ObjectValues& signedRevision)
        : roles_(roles), signed_(signedRevision)
    {
    }
    [[nodiscard]] bool contains(const std::string& name)
    {
        // The optional tells "not read yet" from "read and empty", so the walk over fields and
        // annotations runs once at most, and not at all when no name was added.
        if (!names_) names_ = namesInAppearanceStrings(signed_, roles_);
        return names_->contains(name);
    }

private:
    const Roles& roles_;
    ObjectValues& signed_;
    std::optional<std::set<std::string>> names_;
};

// Whether one resource dictionary of /DR kept every name it had, with the same value, and
// gained only names no /DA uses.
bool namesOnlyGained(const PDFValue& before, const PDFValue& after, ObjectValues& signedRevision,
                     ObjectValues& latest, UsedNames& used)
{
    const auto old = dictionaryOrEmpty(resolved(before, signedRevision));
    const auto grown = dictionaryOrEmpty(resolved(after, latest));
    for (const auto& [name, value] : old) {
        const auto found = grown.find(name);
        if (found == grown.end() || !PDFValue::same(value, found->second, false)) return false;
    }
    return std::all_of(grown.begin(), grown.end(), [&](const auto& pair) {
        // A new name that a signed /DA already uses could change how that text is drawn. With
        // "/Helv 12 Tf" in a /DA and no such font before, adding Helv is refused, while adding an
        // unused F7 passes.
        return old.contains(pair.first) || !used.contains(pair.first);
    });
}

// Whether /DR kept everything it had and only its resource dictionaries gained names.
bool resourcesOnlyGained(const PDFValue& before, const PDFValue& after,
                         ObjectValues& signedRevision, ObjectValues& latest, UsedNames& used)
{
    const auto old = dictionaryOrEmpty(resolved(before, signedRevision));
    const auto grown = dictionaryOrEmpty(resolved(after, latest));
    for (const auto& [key, value] : grown) {
        const auto found = old.find(key);
        if (isResourceCategory(key)) {
            // A category the old /DR lacked is compared as empty, so each of its names counts as
            // gained and goes through the /DA check.
            const auto oldCategory = found == old.end() ? PDFValue() : found->second;
            if (!namesOnlyGained(oldCategory, value, signedRevision, latest, used)) return false;
        } else if (found == old.end() || !PDFValue::same(found->second, value, false)) {
            return false;
        }
    }
    // The loop above sees only keys of the new /DR; this catches a key that was dropped.
    return std::all_of(old.begin(), old.end(),
                       [&](const auto& pair) { return grown.contains(pair.first); });
}

// Whether /Fields kept its old entries in their order.
bool fieldsKept(const PDFValue& before, const PDFValue& after, ObjectValues& signedRevision,
                ObjectValues& latest)
{
    const auto old = resolved(before, signedRevision);
    // With no old list there is nothing to keep, so the new one is not even read. Once there was a
    // list, a missing or non-array successor fails below.
    if (old.isNull()) return true;
    const auto grown = resolved(after, latest);
    const auto* oldFields = old.arrayValue();
    const auto* grownFields = grown.arrayValue();
    return oldFields && grownFields && keptInOrder(*oldFields, *grownFields);
}

// Adds the names of one /DA string.
void addNames(const PDFValue& appearanceString, std::set<std::string>& names)
{
    const auto* text = appearanceString.stringValue();
    if (!text) return;
    (void)readContent(*text, [&](const PDFValue* operand, std::string_view) {
        // Names are taken whatever operator they belong to, so the set can hold more than font
        // names, which only makes the check stricter.
        if (operand && operand->nameValue()) names.insert(*operand->nameValue());
        return true;
    });
}

} // namespace

bool formAllowed(const Roles& roles, ObjectValues& signedRevision, ObjectValues& latest,
                 std::int64_t latestRoot)
{
    // Each revision is entered through its own catalog number, since the later one may name a
    // different catalog object.
    const auto old = formOf(signedRevision, roles.catalog);
    const auto changed = formOf(latest, latestRoot);
    UsedNames used(roles, signedRevision);
    const auto allowed = [&](const std::string& key) {
        const auto& before = entry(old, key);
        const auto& after = entry(changed, key);
        if (key == "SigFlags") return true;
        // Viewers ask for new appearances only on a true boolean: absent is false.
        if (key == "NeedAppearances") {
            // Absent to false therefore passes, while absent to true fails.
            return before.boolValue().value_or(false) == after.boolValue().value_or(false);
        }
        if (key == "Fields") return fieldsKept(before, after, signedRevision, latest);
        if (key == "DR") return resourcesOnlyGained(before, after, signedRevision, latest, used);
        return PDFValue::same(before, after, false);
    };
    // Both key sets are needed: the old one finds removed or changed keys, the new one finds added
    // keys.
    return std::all_of(old.begin(), old.end(),
                       [&](const auto& pair) { return allowed(pair.first); }) &&
           std::all_of(changed.begin(), changed.end(),
                       [&](const auto& pair) { return allowed(pair.first); });
}

std::set<std::string> namesInAppearanceStrings(ObjectValues& signedRevision, const Roles& roles)
{
    std::set<std::string> names;
    const auto form = formOf(signedRevision, roles.catalog);
    addNames(entry(form, "DA"), names);

    std::vector<std::int64_t> roots;
    if (const auto* fields = resolvedOrNull(entry(form, "Fields"), signedRevision).arrayValue()) {
        for (const auto& field : *fields) {
            if (const auto ref = field.refValue()) roots.push_back(ref->objectNumber);
        }
    }
    std::unordered_set<std::int64_t> listsSeen;
    for (const auto page : roles.pages.inOrder()) {
        // Pages can share one annotation list object, which is then read only once. A page whose
        // list has no known object number is never skipped here.
        const auto list =
            unlessUnreadable([&] { return annotationListObject(page, signedRevision); });
        if (list && *list && !listsSeen.insert(**list).second) continue;
        // A page whose annotations do not read adds no roots and does not stop the gathering.
        const auto annotations = unlessUnreadable([&] {
                                     return annotationRefs(page, signedRevision);
                                 }).value_or(std::vector<std::int64_t>{});
        // A widget that /Fields does not lead to can still carry a /DA, so page annotations are
        // starting points as well.
        roots.insert(roots.end(), annotations.begin(), annotations.end());
    }
    // The style strings are read decrypted.
    forEachField(std::move(roots), signedRevision, [&](std::int64_t n) {
        const auto value = signedRevision.value(n);
        const auto* field = dictionaryOf(value);
        if (!field) return std::vector<std::int64_t>{};
        addNames(entry(*field, "DA"), names);
        // The returned kids carry the walk down the field tree; a value that is no dictionary
        // returns none and ends its branch.
        return signedRevision.fieldFacts(n).kids;
    });
    return names;
}

} // namespace ZodivevErov::RevisionAudit::detail
