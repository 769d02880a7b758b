#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ZodivevErov::RevisionAudit {

using namespace detail;

namespace {

// One more node than this makes the page tree unreadable.
constexpr std::size_t maximumPageTreeNodes = 249'999;
// Fields a form may nest before a walk over them stops.
constexpr std::size_t maximumFields = 100'000;

// The keys under which forms name their fields and widgets: a field's dictionary named under
// any other key has a second use, which signing it may not change.
constexpr std::initializer_list<Mention> fieldUses = {{-1, Key::fields}, {-1, Key::kids},
                                                      {-1, Key::annots}, {-1, Key::parent},
                                                      {-1, Key::obj},    {-1, Key::co}};

bool inKeys(KeySet keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The value's dictionary; AuditError for another kind.
const PDFValue::Dict& requireDictionary(const PDFValue& value)
{
    const auto* dict = dictionaryOf(value);
    if (!dict) throw AuditError{};
    return *dict;
}

// A dictionary value, or none, held without a copy of its entries.
class SharedDict {
public:
    SharedDict() = default;
    explicit SharedDict(PDFValue value) : value_(std::move(value)) {}
    explicit operator bool() const { return value_.dictValue() != nullptr; }
    const PDFValue::Dict& operator*() const { return *value_.dictValue(); }
    const PDFValue::Dict* operator->() const { return value_.dictValue(); }

private:
    PDFValue value_;
};

// The dictionary object `number` holds; none when it does not read as one. Reads that fail
// are skipped, but a spent budget ends the audit.
SharedDict dictionaryBehind(std::int64_t number, ObjectValues& values)
{
    return SharedDict(unlessUnreadable([&] { return values.value(number); }).value_or(PDFValue()));
}

// Reads the objects of the document security store that hang below `dss`; a failure ends the
// walk with what was found so far.
void collectDSSObjects(std::int64_t dss, const std::set<std::int64_t>& structural,
                       ObjectValues& values, std::set<std::int64_t>& found)
{
    const auto outside = [&](const PDFValue& value) -> std::optional<std::int64_t> {
        const auto ref = value.refValue();
        if (!ref || structural.contains(ref->objectNumber)) return std::nullopt;
        return ref->objectNumber;
    };

    found.insert(dss);
    const auto store = dictionaryBehind(dss, values);
    if (!store) return;
    for (const auto* key : {"Certs", "OCSPs", "CRLs"}) {
        if (const auto number = outside(entry(*store, key))) found.insert(*number);
    }
    const auto vriEntry = entry(*store, "VRI");
    SharedDict vri(vriEntry);
    if (const auto number = outside(vriEntry)) {
        found.insert(*number);
        vri = dictionaryBehind(*number, values);
    }
    if (!vri) return;
    for (const auto& vriEntryValue : *vri) {
        const auto& value = vriEntryValue.second;
        SharedDict used(value);
        if (const auto number = outside(value); !used && number) {
            found.insert(*number);
            used = dictionaryBehind(*number, values);
        }
        if (!used) continue;
        for (const auto* key : {"Cert", "OCSP", "CRL"}) {
            if (const auto number = outside(entry(*used, key))) found.insert(*number);
        }
    }
}

// A signature field that holds no signature yet.
bool isUnsignedSignatureField(const PDFValue::Dict& field)
{
    return isName(field, "FT", "Sig") && !field.contains("V");
}

// The widgets among the pages' annotations that show a signature field without /V: kids with
// no /T, /FT or /V of their own, whose /Parent lists them among its /Kids. A widget that names
// a parent not listing it, or a parent of another type, is no part of such a field. What does
// not read is passed over. Each parent's kids are read once, however many widgets name it.
std::set<std::int64_t> collectUnsignedSignatureKids(const PageList& pages, ObjectValues& values)
{
    std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> kidsOf;
    const auto listedKids = [&](std::int64_t parent) -> const std::unordered_set<std::int64_t>& {
        const auto [found, first] = kidsOf.try_emplace(parent);
        if (!first) return found->second;
        const auto field = dictionaryBehind(parent, values);
        if (!field || !isUnsignedSignatureField(*field)) return found->second;
        if (const auto* listed = entry(*field, "Kids").arrayValue()) {
            values.budget().charge(listed->size());
            for (const auto& kid : *listed) {
                if (const auto ref = kid.refValue()) found->second.insert(ref->objectNumber);
            }
        }
        return found->second;
    };
    std::set<std::int64_t> kids;
    std::unordered_set<std::int64_t> listsSeen;
    std::unordered_set<std::int64_t> annotationsSeen;
    for (const auto page : pages.inOrder()) {
        const auto list = unlessUnreadable([&] { return annotationListObject(page, values); });
        if (list && *list && !listsSeen.insert(**list).second) continue;
        const auto annotations = unlessUnreadable([&] {
                                     return annotationRefs(page, values);
                                 }).value_or(std::vector<std::int64_t>{});
        for (const auto n : annotations) {
            if (!annotationsSeen.insert(n).second) continue;
            // Each read once and let go: a page may hold tens of thousands.
            const SharedDict widget(
                unlessUnreadable([&] { return values.storedOnce(n).value; }).value_or(PDFValue()));
            if (!widget || !isName(*widget, "Subtype", "Widget") || widget->contains("T") ||
                widget->contains("FT") || widget->contains("V")) {
                continue;
            }
            const auto parent = refNumber(*widget, "Parent");
            if (parent && listedKids(*parent).contains(n)) kids.insert(n);
        }
    }
    return kids;
}

// The form's indirect /DR and resource dictionaries, each with the object that names it there
// (the form's holder for /DR, the /DR's holder for a category).
std::map<std::int64_t, std::int64_t>
formResourcesOf(const PDFValue::Dict& catalog, std::int64_t catalogNumber, ObjectValues& values)
{
    std::map<std::int64_t, std::int64_t> found;
    const auto formHolder = refNumber(catalog, "AcroForm").value_or(catalogNumber);
    const auto form = resolvedOrNull(entry(catalog, "AcroForm"), values);
    const auto* formDict = dictionaryOf(form);
    if (!formDict) return found;
    const auto drEntry = entry(*formDict, "DR");
    auto drHolder = formHolder;
    if (const auto ref = drEntry.refValue()) {
        found.emplace(ref->objectNumber, formHolder);
        drHolder = ref->objectNumber;
    }
    const auto dr = resolvedOrNull(drEntry, values);
    const auto* drDict = dictionaryOf(dr);
    if (!drDict) return found;
    for (const auto& [category, value] : *drDict) {
        if (const auto ref = value.refValue()) found.emplace(ref->objectNumber, drHolder);
    }
    return found;
}

} // namespace

PageList::PageList(std::initializer_list<std::int64_t> numbers)
{
    for (const auto number : numbers)
        append(number);
}

void PageList::append(std::int64_t number)
{
    order_.push_back(number);
    lookup_.insert(number);
}

Roles::Roles(ObjectValues& signedRevision, std::int64_t root) : catalog(root)
{
    const auto& reader = signedRevision.reader();
    const auto catalogValue = signedRevision.value(root);
    const auto& catalogDict = requireDictionary(catalogValue);
    acroForm = refNumber(catalogDict, "AcroForm");
    dss = refNumber(catalogDict, "DSS");
    metadata = refNumber(catalogDict, "Metadata");
    info = PDFReader::objectRef("/Info", reader.trailerDict);

    if (acroForm) {
        const auto form = signedRevision.value(*acroForm);
        if (const auto fields = refNumber(requireDictionary(form), "Fields"))
            arrays.insert(*fields);
    } else if (const auto* form = dictionaryOf(entry(catalogDict, "AcroForm"))) {
        if (const auto fields = refNumber(*form, "Fields")) arrays.insert(*fields);
    }
    formResources = formResourcesOf(catalogDict, root, signedRevision);

    const auto pagesRoot = refNumber(catalogDict, "Pages");
    if (!pagesRoot) throw AuditError{};
    auto tree = pageTree(*pagesRoot, signedRevision);
    pages = std::move(tree.leaves);
    pagesNodes = std::move(tree.pagesNodes);
    for (const auto page : pages.inOrder()) {
        const auto pageValue = signedRevision.value(page);
        if (const auto annots = refNumber(requireDictionary(pageValue), "Annots")) {
            arrays.insert(*annots);
        }
    }

    std::set<std::int64_t> structural(pages.inOrder().begin(), pages.inOrder().end());
    structural.insert(catalog);
    structural.insert(*pagesRoot);
    if (dss && !structural.contains(*dss)) {
        collectDSSObjects(*dss, structural, signedRevision, dssObjects);
    }
    unsignedSignatureKids = collectUnsignedSignatureKids(pages, signedRevision);
    protection = std::make_shared<const Protection>(protectedObjects(catalog, signedRevision));
}

bool Roles::unsignedSignatureField(std::int64_t n, const PDFValue::Dict& old) const
{
    return isUnsignedSignatureField(old) || unsignedSignatureKids.contains(n);
}

bool Roles::usedOnlyAs(std::int64_t n, std::initializer_list<Mention> uses) const
{
    return !protection || !ruleOn(Rule::protectedSet) || protection->namedOnlyAs(n, uses);
}

bool Roles::allowsChange(std::int64_t n, const PDFValue& from, const PDFValue& to,
                         bool ignoringStrings) const
{
    const bool guarded = ruleOn(Rule::protectedSet) && protection;
    // The information, the metadata and the security store change freely, but a role names an
    // object: it does not make what the catalog reaches for drawing free to change.
    const bool freeRole = n == info || n == metadata || n == dss || dssObjects.contains(n);
    if ((freeRole || (!guarded && arrays.contains(n))) && !(guarded && protection->reaches(n))) {
        // Where the walk could not read everything, an object it did not reach may still be
        // one the pages use.
        if (guarded && !protection->complete) throw AuditError{};
        return true;
    }
    if (arrays.contains(n)) {
        const auto* old = from.arrayValue();
        const auto* grown = to.arrayValue();
        return old && grown && keptInOrder(*old, *grown) &&
               usedOnlyAs(n, {{-1, Key::annots}, {-1, Key::fields}});
    }
    const auto* old = dictionaryOf(from);
    const auto* changed = dictionaryOf(to);
    if (!old || !changed) return false;
    if (n == catalog) return differOnly(*old, *changed, catalogKeys, ignoringStrings);
    if (n == acroForm) {
        // The form is compared by value as a whole (formAllowed); its own object may change
        // only where it is nothing but the catalog's form.
        if (ruleOn(Rule::formByValue)) return usedOnlyAs(n, {{catalog, Key::acroForm}});
        constexpr std::array<std::string_view, 4> formerKeys = {"Fields", "SigFlags", "DR", "DA"};
        return differOnly(*old, *changed, formerKeys, ignoringStrings);
    }
    if (const auto holder = formResources.find(n); holder != formResources.end()) {
        return ruleOn(Rule::formByValue) &&
               usedOnlyAs(n, {{holder->second, Key::dr}, {holder->second, Key::resource}});
    }
    if (pages.contains(n)) return differOnly(*old, *changed, pageKeys, ignoringStrings);
    if (pagesNodes.contains(n) && isName(*old, "Type", "Pages")) {
        return differOnly(*old, *changed, pageTreeNodeKeys, ignoringStrings);
    }
    if (unsignedSignatureField(n, *old)) {
        return differOnly(*old, *changed, unsignedSignatureFieldKeys, ignoringStrings) &&
               usedOnlyAs(n, fieldUses);
    }
    if (isName(*old, "Subtype", "Widget") || isName(*old, "FT", "Sig")) {
        // Only the read-only bit may change; a flag word out of range matches nothing.
        const auto oldFlags = flagWord(*old);
        const auto newFlags = flagWord(*changed);
        constexpr std::int64_t readOnly = 1;
        return differOnly(*old, *changed, fieldFlagKeys, ignoringStrings) && oldFlags && newFlags &&
               (*oldFlags & ~readOnly) == (*newFlags & ~readOnly) && usedOnlyAs(n, fieldUses);
    }
    return false;
}

bool Roles::differOnly(const PDFValue::Dict& a, const PDFValue::Dict& b, KeySet keys,
                       bool ignoringStrings)
{
    const auto agreeOutsideKeys = [&](const PDFValue::Dict& one, const PDFValue::Dict& other) {
        for (const auto& [key, value] : one) {
            if (inKeys(keys, key)) continue;
            const auto found = other.find(key);
            if (found == other.end() || !PDFValue::same(value, found->second, ignoringStrings)) {
                return false;
            }
        }
        return true;
    };
    return agreeOutsideKeys(a, b) && agreeOutsideKeys(b, a);
}

namespace detail {

PageTree pageTree(std::int64_t root, ObjectValues& values)
{
    // Depth first, with each node's ancestors on `path`: a node met again below itself is a
    // cycle, which no reader can draw; a node met again elsewhere (a kid listed twice) is the
    // same page and is walked once.
    struct Step {
        std::int64_t node = 0;
        bool leaving = false;
    };
    PageTree tree;
    std::vector<Step> stack{{root}};
    std::unordered_set<std::int64_t> visited;
    std::unordered_set<std::int64_t> path;
    while (!stack.empty()) {
        const auto [node, leaving] = stack.back();
        stack.pop_back();
        if (leaving) {
            path.erase(node);
            continue;
        }
        if (path.contains(node)) throw AuditError{};
        if (!visited.insert(node).second) continue;
        if (visited.size() > maximumPageTreeNodes) throw AuditError{};
        const auto nodeValue = values.value(node);
        const auto& dict = requireDictionary(nodeValue);
        auto kids = entry(dict, "Kids");
        if (const auto ref = kids.refValue()) kids = values.value(ref->objectNumber);
        const auto* elements = kids.arrayValue();
        if (!elements || isName(dict, "Type", "Page")) {
            tree.leaves.append(node);
            continue;
        }
        tree.pagesNodes.insert(node);
        path.insert(node);
        stack.push_back({node, true});
        for (const auto& kid : *elements) {
            if (const auto ref = kid.refValue()) stack.push_back({ref->objectNumber});
        }
    }
    return tree;
}

std::optional<std::int64_t> annotationListObject(std::int64_t page, ObjectValues& values)
{
    const auto pageValue = values.value(page);
    return refNumber(requireDictionary(pageValue), "Annots");
}

std::vector<std::int64_t> annotationRefs(std::int64_t page, ObjectValues& values)
{
    const auto pageValue = values.value(page);
    auto annots = entry(requireDictionary(pageValue), "Annots");
    if (annots.isNull()) return {};
    if (const auto ref = annots.refValue()) annots = values.value(ref->objectNumber);
    const auto* elements = annots.arrayValue();
    if (!elements) throw AuditError{};
    std::vector<std::int64_t> numbers;
    numbers.reserve(elements->size());
    for (const auto& element : *elements) {
        const auto ref = element.refValue();
        if (!ref) throw AuditError{};
        numbers.push_back(ref->objectNumber);
    }
    return numbers;
}

bool isSignatureWidget(const PDFValue::Dict& annotation, ObjectValues& values)
{
    if (!isName(annotation, "Subtype", "Widget")) return false;
    if (isName(annotation, "FT", "Sig")) return true;
    const auto parent = refNumber(annotation, "Parent");
    if (!parent) return false;
    const auto parentDict = dictionaryBehind(*parent, values);
    return parentDict && isName(*parentDict, "FT", "Sig");
}

void forEachField(std::vector<std::int64_t> pending, ObjectValues& values,
                  const std::function<std::vector<std::int64_t>(std::int64_t)>& visit)
{
    std::unordered_set<std::int64_t> visited;
    while (!pending.empty() && visited.size() < maximumFields) {
        const auto next = pending.back();
        pending.pop_back();
        if (!visited.insert(next).second) continue;
        const auto kids =
            unlessUnreadable([&] { return visit(next); }).value_or(std::vector<std::int64_t>{});
        values.budget().charge(kids.size());
        pending.insert(pending.end(), kids.begin(), kids.end());
    }
}

std::optional<std::int64_t> appearanceRef(const PDFValue::Dict& annotation)
{
    const auto* appearance = dictionaryOf(entry(annotation, "AP"));
    if (!appearance) return std::nullopt;
    return refNumber(*appearance, "N");
}

std::optional<std::int64_t> flagWord(const PDFValue::Dict& dict)
{
    const auto number = entry(dict, "Ff").numberValue();
    if (!number) return 0;
    const double rounded = std::round(*number);
    // 2^63 is exact as a double; a NaN fails both comparisons.
    constexpr double limit = 9223372036854775808.0;
    if (!(rounded >= -limit && rounded < limit)) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

} // namespace detail

} // namespace ZodivevErov::RevisionAudit
