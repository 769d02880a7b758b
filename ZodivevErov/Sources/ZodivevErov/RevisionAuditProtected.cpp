/*
 * Walks the objects of a revision from its catalog and records, for each one reached, which object
 * names it and under which key. protectedObjects starts a Walk, which takes each object's
 * references in the form namedReferences gives them and stores the mentions in a Protection. Roles
 * later puts questions to that result through namedOnlyAs, to decide whether a changed object has
 * a use besides the permitted ones. The walk must have finished before those answers count, since
 * a single late mention can turn a yes into a no.
 */
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

// What one reached object and one mention cost the budget, beyond the bytes read: a walk over
// many small objects is paid for even when they were read before.
constexpr std::uint64_t visitCost = 64;
constexpr std::uint64_t mentionCost = 16;

constexpr std::array<std::string_view, 7> resourceCategories = {
    "Font", "XObject", "ColorSpace", "Pattern", "Shading", "ExtGState", "Properties"};

// Matching is exact and case-sensitive. A name not listed here becomes Key::other, which none of
// the lists in Roles allows, so an unknown use blocks a change.
Key keyOf(std::string_view name)
{
    if (name == "Annots") return Key::annots;
    if (name == "Fields") return Key::fields;
    if (name == "Kids") return Key::kids;
    if (name == "Parent") return Key::parent;
    if (name == "Obj") return Key::obj;
    if (name == "CO") return Key::co;
    if (name == "AcroForm") return Key::acroForm;
    if (name == "DR") return Key::dr;
    if (std::find(resourceCategories.begin(), resourceCategories.end(), name) !=
        resourceCategories.end()) {
        return Key::resource;
    }
    return Key::other;
}

class Walk {
public:
    Walk(ObjectValues& values, Protection& protection)
        : values_(values), locations_(values.reader().locations), protection_(protection)
    {
    }

    void from(std::int64_t catalog)
    {
        // The -1 stands for no naming object, and in namedOnlyAs's allowed list for any.
        mention(catalog, {-1, Key::root});
        while (!pending_.empty()) {
            const auto n = pending_.back();
            pending_.pop_back();
            visit(n, n == catalog);
        }
    }

private:
    void visit(std::int64_t n, bool isCatalog)
    {
        values_.budget().charge(visitCost);
        const auto* refs =
            unlessUnreadable([&] { return &values_.references(n); }).value_or(nullptr);
        if (!refs) {
            // The object itself stays in reached, but whatever it names is unknown.
            // Roles::allowsChange therefore refuses to treat an unreached object as free.
            protection_.complete = false;
            return;
        }
        for (const auto& ref : *refs) {
            // What only the catalog's security store and metadata reach may change freely.
            if (isCatalog && ref.catalogStore) continue;
            // An object skipped above still counts as reached when another path leads to it, such
            // as metadata that a page names too.
            mention(ref.number, {n, ref.key});
        }
    }

    void mention(std::int64_t n, Mention by)
    {
        values_.budget().charge(mentionCost);
        // A number without a location is kept apart, because namedOnlyAs has to answer false for
        // it.
        if (!locations_.contains(n)) {
            protection_.dangling.insert(n);
            return;
        }
        const auto [found, first] = protection_.reached.try_emplace(n);
        // Repeated mentions are all kept, but only the first queues the object, so cycles end.
        found->second.push_back(by);
        if (first) pending_.push_back(n);
    }

    ObjectValues& values_;
    const std::map<std::int64_t, PDFReader::Location>& locations_;
    Protection& protection_;
    std::vector<std::int64_t> pending_;
};

// The innermost dictionary name wins and arrays pass theirs on: /Kids [7 0 R] gives 7 Key::kids,
// while /Font << /F1 5 0 R >> gives 5 Key::other, from F1.
void collectReferences(const PDFValue& value, Key key, bool catalogStore,
                       std::vector<NamedRef>& found)
{
    if (const auto ref = value.refValue()) {
        found.push_back({ref->objectNumber, key, catalogStore});
    } else if (const auto* elements = value.arrayValue()) {
        for (const auto& element : *elements)
            collectReferences(element, key, catalogStore, found);
    } else if (const auto* dict = value.dictValue()) {
        for (const auto& [name, entryValue] : *dict)
            collectReferences(entryValue, keyOf(name), catalogStore, found);
    }
}

} // namespace

std::vector<NamedRef> namedReferences(const PDFValue& value)
{
    std::vector<NamedRef> found;
    if (const auto* elements = value.arrayValue()) {
        // The elements of an array object are used as whatever names the array.
        for (const auto& element : *elements)
            collectReferences(element, Key::element, false, found);
    } else if (const auto* dict = value.dictValue()) {
        for (const auto& [name, entryValue] : *dict)
            collectReferences(entryValue, keyOf(name), name == "DSS" || name == "Metadata", found);
    } else {
        collectReferences(value, Key::other, false, found);
    }
    return found;
}

// Say widget 12 stands in array object 8, which page 3 names as /Annots. The mention {8, element}
// leads on to 8, whose {3, annots} fits an allowed {-1, annots}. Were 8 also named under an
// unlisted key, the answer for 12 would be false.
bool Protection::namedOnlyAs(std::int64_t n, std::initializer_list<Mention> allowed) const
{
    // An element of an array object is named as the array is named, through any number of
    // array objects; one seen before adds nothing.
    std::vector<std::int64_t> pending{n};
    std::unordered_set<std::int64_t> seen{n};
    while (!pending.empty()) {
        const auto next = pending.back();
        pending.pop_back();
        if (dangling.contains(next)) return false;
        const auto found = reached.find(next);
        // An object the walk never reached has no use that could conflict.
        if (found == reached.end()) continue;
        for (const auto& mention : found->second) {
            if (mention.key == Key::element) {
                if (seen.insert(mention.from).second) pending.push_back(mention.from);
                continue;
            }
            const bool fits = std::any_of(allowed.begin(), allowed.end(), [&](const Mention& fit) {
                return fit.key == mention.key && (fit.from < 0 || fit.from == mention.from);
            });
            if (!fits) return false;
        }
    }
    return true;
}

Protection protectedObjects(std::int64_t catalog, ObjectValues& values)
{
    Protection protection;
    Walk(values, protection).from(catalog);
    return protection;
}

} // namespace ZodivevErov::RevisionAudit::detail
