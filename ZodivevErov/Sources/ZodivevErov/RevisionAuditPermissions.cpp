#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

// A permission number as the three levels: below 1 is 1, above 3 (or not a number) is 3.
int level(std::optional<double> p)
{
    if (!p || !std::isfinite(*p)) return 3;
    return static_cast<int>(std::clamp(std::floor(*p), 1.0, 3.0));
}

// The /P of the signature's FieldMDP transform (3 when it has none or names no /P).
int lockLevel(const PDFValue::Dict& signature, ObjectValues& values)
{
    const auto references = resolvedOrNull(entry(signature, "Reference"), values);
    const auto* elements = references.arrayValue();
    if (!elements) return 3;
    int lowest = 3;
    for (const auto& element : *elements) {
        const auto reference = resolvedOrNull(element, values);
        const auto* dict = dictionaryOf(reference);
        if (!dict || !isName(*dict, "TransformMethod", "FieldMDP")) continue;
        const auto params = resolvedOrNull(entry(*dict, "TransformParams"), values);
        const auto* paramsDict = dictionaryOf(params);
        if (!paramsDict || !paramsDict->contains("P")) continue;
        lowest = std::min(lowest, level(entry(*paramsDict, "P").numberValue()));
    }
    return lowest;
}

// The references of the form's /Fields; empty when anything on the way does not read.
std::vector<std::int64_t> formFields(ObjectValues& values, std::int64_t catalog)
{
    const auto catalogValue = resolvedOrNull(PDFValue::ref(catalog, 0), values);
    const auto* catalogDict = dictionaryOf(catalogValue);
    if (!catalogDict) return {};
    const auto form = resolvedOrNull(entry(*catalogDict, "AcroForm"), values);
    const auto* formDict = dictionaryOf(form);
    if (!formDict) return {};
    const auto fields = resolvedOrNull(entry(*formDict, "Fields"), values);
    std::vector<std::int64_t> numbers;
    if (const auto* elements = fields.arrayValue()) {
        for (const auto& element : *elements) {
            if (const auto ref = element.refValue()) numbers.push_back(ref->objectNumber);
        }
    }
    return numbers;
}

} // namespace

int permissionLevel(ObjectValues& signedRevision, std::int64_t catalog)
{
    const auto& reader = signedRevision.reader();
    int lowest = unlessUnreadable([&] {
                     const auto root = PDFText(reader.objectDictionaryView(catalog));
                     const auto p = PDFStructure::readDocMDPPermission(root, reader);
                     return p ? level(static_cast<double>(*p)) : 3;
                 }).value_or(3);

    // Locks of the fields signed in this revision. Each field is read once and let go: a form
    // may hold tens of thousands.
    std::vector<PDFValue> roots;
    for (const auto n : formFields(signedRevision, catalog))
        roots.push_back(PDFValue::ref(n, 0));
    forEachField(
        std::move(roots), signedRevision,
        [&](std::int64_t n) { return signedRevision.storedOnce(n).value; },
        [&](const PDFValue::Dict& field) {
            if (!isName(field, "FT", "Sig")) return;
            const auto signature = resolvedOrNull(entry(field, "V"), signedRevision);
            if (const auto* signatureDict = dictionaryOf(signature)) {
                lowest = std::min(lowest, lockLevel(*signatureDict, signedRevision));
            }
        });
    return lowest;
}

bool addedFieldsAreTimeStamps(ObjectValues& signedRevision, std::int64_t signedRoot,
                              ObjectValues& latest, std::int64_t latestRoot)
{
    const auto before = formFields(signedRevision, signedRoot);
    const std::unordered_set<std::int64_t> known(before.begin(), before.end());
    for (const auto n : formFields(latest, latestRoot)) {
        if (known.contains(n)) continue;
        const auto* field = dictionaryOf(latest.value(n));
        if (!field || !isInvisibleTimeStamp(*field, latest)) return false;
    }
    return true;
}

bool permittedAtLevel(int level, std::int64_t n, const Roles& roles, const PDFValue& old,
                      const PDFValue& changed)
{
    if (level >= 3) return true;
    if (n == roles.info || n == roles.metadata || n == roles.dss || roles.dssObjects.contains(n) ||
        roles.arrays.contains(n) || n == roles.catalog || roles.pages.contains(n)) {
        return true;
    }
    const auto* before = dictionaryOf(old);
    const auto* after = dictionaryOf(changed);
    if (!before || !after) return false;
    // The form as a whole is compared by value (formAllowed); signing may add to its fields
    // and resources, and level 1 lets only document time stamps in (addedFieldsAreTimeStamps).
    if (n == roles.acroForm) {
        if (ruleOn(Rule::formByValue)) return true;
        constexpr std::array<std::string_view, 2> keys = {"Fields", "SigFlags"};
        return Roles::differOnly(*before, *after, keys, false);
    }
    if (roles.formResources.contains(n)) return level == 2;
    return level == 2 && roles.unsignedSignatureField(n, *before);
}

} // namespace ZodivevErov::RevisionAudit::detail
