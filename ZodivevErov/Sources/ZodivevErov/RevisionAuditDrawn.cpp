/*
 * Finds the objects that drawing the pages can reach, and which of the numbers met on the way have
 * no location in the reader. Page dictionaries first supply root values: contents, own and
 * inherited resources, and annotation appearances. A worklist then follows the references found in
 * those roots, reading objects through the shared ObjectValues. An object that does not read ends
 * its own branch, not the whole walk.
 */
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <array>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

// Links that lead back up or across the document rather than into what is drawn.
bool leadsAway(const std::string& key)
{
    // Following these from an annotation would reach its page and then the page tree, so nearly
    // every object would count as drawn.
    return key == "Parent" || key == "P" || key == "V" || key == "Kids";
}

// The object numbers a value refers to, with the keys that lead away passed over.
void referencesOf(const PDFValue& value, std::vector<std::int64_t>& found)
{
    if (const auto ref = value.refValue()) {
        // Only the number is recorded. The target is not read here, so the recursion stays inside
        // one value and cycles between objects are left to the caller.
        found.push_back(ref->objectNumber);
    } else if (const auto* elements = value.arrayValue()) {
        for (const auto& element : *elements)
            referencesOf(element, found);
    } else if (const auto* dict = value.dictValue()) {
        for (const auto& [key, entryValue] : *dict) {
            if (!leadsAway(key)) referencesOf(entryValue, found);
        }
    }
}

} // namespace

PDFValue resolvedOrNull(const PDFValue& value, ObjectValues& values)
{
    const auto ref = value.refValue();
    if (!ref) return value;
    try {
        return values.value(ref->objectNumber);
    } catch (const AuditError&) {
    } catch (const SigningError&) {
    }
    return {};
}

DrawnObjects drawnObjects(const PageList& pages, ObjectValues& values)
{
    DrawnObjects result;
    const auto& locations = values.reader().locations;
    std::vector<std::int64_t> pending;
    // Starts of the walk: what a page draws through its content, its resources and the
    // appearances of its annotations.
    std::vector<PDFValue> roots;
    for (const auto page : pages.inOrder()) {
        const auto pageValue = resolvedOrNull(PDFValue::ref(page, 0), values);
        const auto* dict = dictionaryOf(pageValue);
        if (!dict) continue;
        roots.push_back(entry(*dict, "Contents"));
        // Own resources and every inherited level: a page without its own draws with its
        // parent's.
        roots.push_back(entry(*dict, "Resources"));
        auto parent = entry(*dict, "Parent");
        // The bound ends the climb when /Parent links form a loop.
        for (std::size_t level = 0; level < 64 && parent.refValue(); ++level) {
            const auto parentValue = resolvedOrNull(parent, values);
            const auto* parentDict = dictionaryOf(parentValue);
            if (!parentDict) break;
            roots.push_back(entry(*parentDict, "Resources"));
            parent = entry(*parentDict, "Parent");
        }
        const auto annots = resolvedOrNull(entry(*dict, "Annots"), values);
        const auto* elements = annots.arrayValue();
        if (!elements) continue;
        for (const auto& annotation : *elements) {
            // Annotations are read right here and not queued, so a missing one would escape the
            // location check in the worklist below.
            if (const auto ref = annotation.refValue();
                ref && !locations.contains(ref->objectNumber)) {
                result.dangling.insert(ref->objectNumber);
            }
            const auto annotationValue = resolvedOrNull(annotation, values);
            const auto* annotationDict = dictionaryOf(annotationValue);
            if (!annotationDict) continue;
            const auto appearance = entry(*annotationDict, "AP");
            // The roots below hold only entries of the appearance dictionary; queuing its number
            // makes the dictionary itself count as drawn.
            if (const auto ref = appearance.refValue()) pending.push_back(ref->objectNumber);
            const auto appearanceValue = resolvedOrNull(appearance, values);
            const auto* appearances = dictionaryOf(appearanceValue);
            if (!appearances) continue;
            for (const auto* key : {"N", "R", "D"})
                roots.push_back(entry(*appearances, key));
        }
    }
    for (const auto& root : roots)
        referencesOf(root, pending);

    while (!pending.empty()) {
        const auto number = pending.back();
        pending.pop_back();
        // Repeats stop here, which also ends cycles: if 5 refers to 8 and 8 back to 5, the second
        // 5 is dropped. A number without a location lands in both sets.
        if (!result.drawn.insert(number).second) continue;
        if (!locations.contains(number)) {
            result.dangling.insert(number);
            continue;
        }
        try {
            referencesOf(values.value(number), pending);
        } catch (const AuditError&) {
        } catch (const SigningError&) {
        }
    }
    return result;
}

} // namespace ZodivevErov::RevisionAudit::detail
