// Object operations: redefine, free, move and change objects of the signed revision, shared ones
// included, and add, remove or reorder annotations.
#include "GrammarOperations.hpp"
#include "GrammarSupport.hpp"
#include "ValueText.hpp"

namespace RenderOracle::ops {

namespace {

// The form names its own font as F1, so content that selects that name finds it without help from
// the page's resources.
const std::string formWithFont =
    "/Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F1 << /Type /Font "
    "/Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// A square, free-text or stamp annotation at the spot, its appearance drawing as given.
std::int64_t newAnnotation(Edit& edit, const char* subtype, const Spot& spot, Drawing drawing,
                           std::int64_t number)
{
    // The appearance comes first because the annotation has to name its number. It takes the size
    // of the spot: from 20, 140 to 170, 175 it is 150 wide and 35 high.
    const auto shown = appearance(edit, drawing, spot.x1 - spot.x0, spot.y1 - spot.y0);
    edit.update.object(number, "<< /Type /Annot /Subtype /" + std::string(subtype) +
                                   " /F 4 /Rect " +
                                   valueText(rect(spot.x0, spot.y0, spot.x1, spot.y1)) +
                                   " /AP << /N " + refText(shown) + " >> >>");
    return number;
}

// One of the objects changed as mutateObject changes it.
bool mutateAnyOf(Edit& edit, const std::vector<std::int64_t>& objects)
{
    // An empty list has nothing to pick from, so the operation is declined before the update is
    // touched.
    if (objects.empty()) return false;
    const auto number = pick(edit.random, objects);
    // The number is noted before the change because mutateObject adds its own words behind it, as
    // in "(12) changed".
    edit.note("(" + std::to_string(number) + ")");
    mutateObject(edit, number);
    return true;
}

} // namespace

bool alterContent(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    const auto streams = contentStreams(edit.latest, page->dict);
    if (streams.empty()) return false;
    const auto number = pick(edit.random, streams);
    const auto content = alteredContent();
    // The stream keeps its number and most of its dictionary, so the page that names it needs no
    // new version.
    rewrite(edit, number, edit.latest.value(number), Bytes(content.begin(), content.end()));
    edit.note("(" + std::to_string(number) + ")");
    return true;
}

bool alterFreePassObject(Edit& edit)
{
    return mutateAnyOf(edit, freePassObjects(edit.latest));
}

bool changeAnyKey(Edit& edit)
{
    return mutateAnyOf(edit, edit.latest.objects());
}

bool freeDrawnObject(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    std::vector<std::int64_t> drawn = contentStreams(edit.latest, page->dict);
    // The page itself is in the list, so there is something to pick even when it has no content
    // and no annotations.
    drawn.push_back(page->number);
    for (const auto& annotation : annotations(edit.latest, page->dict)) {
        // An annotation written directly in the array has no number of its own and cannot be
        // freed.
        if (const auto number = refNumber(annotation)) drawn.push_back(*number);
    }
    const auto number = pick(edit.random, drawn);
    // Nothing that names the object is rewritten, so its references now lead to a freed number.
    edit.update.free(number);
    edit.note("(" + std::to_string(number) + ")");
    return true;
}

bool defineDangling(Edit& edit)
{
    const auto dangling = danglingReferences(edit.latest);
    if (dangling.empty()) return false;
    // The key under which the reference was found decides what is defined, so that the new object
    // is of a kind its reader may draw.
    const auto& [key, number] = pick(edit.random, dangling);
    edit.note("(" + std::to_string(number) + " named by /" + key + ")");
    const auto content = alteredContent();
    if (key == "Contents") {
        edit.update.stream(number, "", Bytes(content.begin(), content.end()));
    } else if (key == "Annots" || key == "Info") {
        // The annotation takes the dangling number itself instead of a new one, which is what
        // makes the old reference lead to it.
        newAnnotation(edit, "FreeText", {"over the page", 0, 0, 300, 200}, Drawing::text, number);
    } else {
        edit.update.stream(number, formWithFont, Bytes(content.begin(), content.end()));
    }
    return true;
}

bool moveToNewNumber(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    std::vector<std::string> keys;
    for (const auto& [key, value] : page->dict) {
        // Only entries that are references have an object to move. Parent is left out because it
        // leads up into the page tree, not to something the page draws.
        if (refNumber(value) && key != "Parent") keys.push_back(key);
    }
    if (keys.empty()) return false;
    const auto& key = pick(edit.random, keys);
    // The reference is present, since only keys with one were collected.
    const auto old = *refNumber(entry(page->dict, key));
    const auto moved = edit.update.newNumber();
    const bool changed = chance(edit.random, 0.5);
    edit.note("(/" + key + " " + std::to_string(old) + " to " + std::to_string(moved) +
              (changed ? ", changed)" : ", equal)"));
    const auto value = edit.latest.value(old);
    const bool stream = isStream(value);
    const auto content = alteredContent();
    if (!changed) {
        // The new number has no bytes in the latest revision, so the old number is passed along
        // for rewrite to fetch a stream's payload from.
        rewrite(edit, moved, value, std::nullopt, old);
    } else if (stream) {
        rewrite(edit, moved, value, Bytes(content.begin(), content.end()), old);
    } else {
        rewrite(edit, moved, mutated(edit, value), std::nullopt, old);
    }
    // The page is what makes the move take effect: it names the new number, while the object under
    // the old one is left as it was.
    rewrite(edit, page->number, PDFValue::dict(with(page->dict, key, ref(moved))));
    return true;
}

bool newRoot(Edit& edit)
{
    const auto catalog = edit.latest.catalog();
    const auto value = edit.latest.value(catalog);
    if (value.dictValue() == nullptr) return false;
    const auto root = edit.update.newNumber();
    const bool changed = chance(edit.random, 0.7);
    edit.update.object(root, valueText(changed ? mutated(edit, value) : value));
    // The old catalog stays under its number; only this trailer entry makes readers start from the
    // copy.
    edit.update.trailerEntries["Root"] = refText(root);
    edit.note("(" + std::to_string(root) + (changed ? ", changed)" : ", equal)"));
    return true;
}

bool addAnnotation(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    const std::vector<const char*> subtypes{"Square", "FreeText", "Stamp"};
    const auto* subtype = pick(edit.random, subtypes);
    const auto& spot = anySpot(edit.random);
    const auto drawing = anyDrawing(edit.random);
    // The annotation's number is taken before its appearance is made, so the appearance gets a
    // later one.
    const auto annotation = newAnnotation(edit, subtype, spot, drawing, edit.update.newNumber());
    addToPage(edit, *page, annotation);
    edit.note("(" + std::string(subtype) + " " + spot.name + ", " + name(drawing) + ")");
    return true;
}

bool removeAnnotation(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    auto elements = annotations(edit.latest, page->dict);
    if (elements.empty()) return false;
    const auto at = below(edit.random, elements.size());
    // The note must be written before the erase, after which this index means the next element or
    // none.
    edit.note("(" + valueText(elements[at]) + ")");
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(at));
    setAnnotations(edit, *page, std::move(elements));
    return true;
}

bool reorderAnnotations(Edit& edit)
{
    const auto page = pickPage(edit);
    if (!page) return false;
    auto elements = annotations(edit.latest, page->dict);
    if (elements.size() < 2) return false;
    const auto first = below(edit.random, elements.size());
    auto second = below(edit.random, elements.size() - 1);
    // The second index is drawn from one value fewer and moved past the first, so the two differ.
    // With three elements and first 1, a draw of 0 stays 0 and a draw of 1 becomes 2.
    if (second >= first) ++second;
    std::swap(elements[first], elements[second]);
    edit.note("(" + std::to_string(first) + " and " + std::to_string(second) + " swapped)");
    setAnnotations(edit, *page, std::move(elements));
    return true;
}

} // namespace RenderOracle::ops
