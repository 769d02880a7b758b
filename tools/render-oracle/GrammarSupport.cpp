/*
 * Supplies what the operations share: random choices, views of the latest revision, and the
 * writing of changed objects. Values are read from edit.latest, copied, changed and put into
 * edit.update, so the revision read is not altered in place. Objects that already have a number go
 * out through rewrite, added streams through newStream. The readers give back an empty result when
 * the document lacks the part asked for, which lets an operation decline. Choices draw from one
 * random engine, so the order of the draws is part of what makes a case repeatable.
 */
#include "GrammarSupport.hpp"

#include <algorithm>
#include <set>

#include "ValueText.hpp"

namespace RenderOracle::ops {

namespace {

using ZodivevErov::PDFValueParser;

// The text includes the Resources key itself, so it can be appended to a form's other entries as
// it stands.
const std::string directFont =
    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// Numbers in content streams are spelled by the same writer as those in objects.
std::string number(double value)
{
    return valueText(PDFValue::number(value));
}

// The value's references, to a bounded depth and count, each once.
void collectRefs(const Revision& latest, const PDFValue& value, int depth,
                 std::set<std::int64_t>& found)
{
    // References and containers each cost a level. From Info, the reference is at depth 0, its
    // dictionary at 1, the entries at 2 and what they refer to at 3; anything inside that is cut
    // off.
    if (depth > 3 || found.size() > 200) return;
    if (const auto number = refNumber(value)) {
        // A number seen before ends the walk here, which also stops objects that refer to each
        // other in a circle.
        if (!found.insert(*number).second) return;
        collectRefs(latest, latest.value(*number), depth + 1, found);
    } else if (const auto* array = value.arrayValue()) {
        for (const auto& element : *array)
            collectRefs(latest, element, depth + 1, found);
    } else if (const auto* dict = value.dictValue()) {
        for (const auto& [key, entry] : *dict)
            collectRefs(latest, entry, depth + 1, found);
    }
}

void collectDangling(const Revision& latest, const std::string& key, const PDFValue& value,
                     int depth, std::vector<std::pair<std::string, std::int64_t>>& found)
{
    if (depth > 6) return;
    if (const auto number = refNumber(value)) {
        // A reference is recorded or passed over but not followed, so circles cannot arise;
        // danglingReferences starts from each object in turn instead.
        if (!latest.reader().locations.contains(*number)) found.emplace_back(key, *number);
    } else if (const auto* array = value.arrayValue()) {
        // The elements keep the key of their array, so a missing object in /Annots [9 0 R] is
        // reported under Annots.
        for (const auto& element : *array)
            collectDangling(latest, key, element, depth + 1, found);
    } else if (const auto* dict = value.dictValue()) {
        for (const auto& [entryKey, entry] : *dict)
            collectDangling(latest, entryKey, entry, depth + 1, found);
    }
}

// A new value for the key, of the kind a viewer reads there.
PDFValue freshEntry(Edit& edit, const std::string& key)
{
    if (key == "Rotate") return PDFValue::number(90);
    // This is the 300 by 200 area of the "over the page" spot turned on its side.
    if (key == "MediaBox") return rect(0, 0, 200, 300);
    if (key == "CropBox") return rect(0, 0, 150, 100);
    // The last choice is not an integer, though annotation flags are, so it also tries how readers
    // treat such a number.
    if (key == "F")
        return PDFValue::number(pick(edit.random, std::vector<double>{2, 4, 32, 36, 2.5}));
    if (key == "OFF" || key == "Order") return PDFValue::array({});
    if (key == "BaseState") return PDFValue::name(chance(edit.random, 0.5) ? "OFF" : "ON");
    // The value is a reference to a stream added here, so asking for this key also puts an object
    // into the update.
    if (key == "Contents") return ref(alteredStream(edit));
    if (key == "AP") {
        PDFValue::Dict ap{{"N", ref(appearance(edit, anyDrawing(edit.random), 300, 200))}};
        return PDFValue::dict(std::move(ap));
    }
    if (key == "Rect") return rect(0, 0, 300, 200);
    if (key == "NeedAppearances") return PDFValue::boolean(true);
    // The matrix turns the content upside down within a height of 200: a point at y 50 lands at
    // 200 - 50 = 150.
    if (key == "Matrix") return parsed("[1 0 0 -1 0 200]");
    if (key == "BBox") return rect(0, 0, 10, 10);
    if (key == "BaseFont") return PDFValue::name("Courier");
    if (key == "Count") return PDFValue::number(2);
    return PDFValue::dict({});
}

// A key added here needs its own branch in freshEntry, or it falls through to the empty dictionary
// at the end.
const std::vector<std::string> freshKeys{
    "Rotate", "MediaBox",        "CropBox", "F",    "OFF",      "BaseState", "Contents", "AP",
    "Rect",   "NeedAppearances", "Matrix",  "BBox", "BaseFont", "Count",     "Order"};

} // namespace

bool chance(Random& random, double probability)
{
    // The draw is at least 0 and below 1, so a probability of 0 is never met. A number is used up
    // in either case.
    return std::uniform_real_distribution<double>(0, 1)(random) < probability;
}

std::size_t below(Random& random, std::size_t count)
{
    // The distribution includes both ends, hence count - 1, which would wrap around for 0. For an
    // empty range the result is 0 without a draw, so callers that index with it must rule out an
    // empty list first.
    return count == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
}

PDFValue parsed(const std::string& text)
{
    PDFValueParser parser(Bytes(text.begin(), text.end()));
    // Text that does not parse gives a default value instead of an error.
    return parser.parseValue(0).value_or(PDFValue());
}

PDFValue ref(std::int64_t number)
{
    return PDFValue::ref(number, 0);
}

PDFValue rect(double x0, double y0, double x1, double y1)
{
    // The four numbers are two corners, not a corner and a size.
    return PDFValue::array(
        {PDFValue::number(x0), PDFValue::number(y0), PDFValue::number(x1), PDFValue::number(y1)});
}

PDFValue::Dict with(PDFValue::Dict dict, const std::string& key, PDFValue value)
{
    // In PDF a null entry means the same as a missing one, so null serves here as the way to
    // remove a key. The dictionary came in by value, and the caller's own is untouched.
    if (value.isNull()) {
        dict.erase(key);
    } else {
        dict[key] = std::move(value);
    }
    return dict;
}

std::vector<PDFValue> arrayOf(const Revision& latest, const PDFValue& value)
{
    // The array may be written in place or stand in an object of its own. Anything else gives the
    // same empty list as an empty array, and the result is a copy the caller may change.
    const auto resolved = latest.resolved(value);
    if (const auto* array = resolved.arrayValue()) return *array;
    return {};
}

std::optional<Page> pickPage(Edit& edit)
{
    const auto pages = edit.latest.pages();
    if (pages.empty()) return std::nullopt;
    const auto index = below(edit.random, pages.size());
    const auto* dict = edit.latest.dict(pages[index]);
    // Only the picked page is tried; if it has no dictionary the operation is declined and no
    // other page is looked for.
    if (dict == nullptr) return std::nullopt;
    return Page{index, pages[index], *dict};
}

std::vector<std::int64_t> contentStreams(const Revision& latest, const PDFValue::Dict& page)
{
    const auto contents = entry(page, "Contents");
    std::vector<std::int64_t> streams;
    // Contents may name one stream or a list of them. A reference that does not lead to a stream
    // falls through, since it may lead to the array.
    if (const auto number = refNumber(contents); number && isStream(latest.value(*number))) {
        streams.push_back(*number);
        return streams;
    }
    for (const auto& element : arrayOf(latest, contents)) {
        // Elements written in place have no number to rewrite and are passed over. Whether a
        // listed number really is a stream is not checked here.
        if (const auto number = refNumber(element)) streams.push_back(*number);
    }
    return streams;
}

std::vector<PDFValue> annotations(const Revision& latest, const PDFValue::Dict& page)
{
    return arrayOf(latest, entry(page, "Annots"));
}

std::vector<std::int64_t> emptySignatureWidgets(const Revision& latest)
{
    std::vector<std::int64_t> widgets;
    for (const auto pageNumber : latest.pages()) {
        const auto* page = latest.dict(pageNumber);
        if (page == nullptr) continue;
        for (const auto& annotation : annotations(latest, *page)) {
            const auto number = refNumber(annotation);
            // The widget must be an object of its own, because its number is what the caller gets.
            const auto* widget = number ? latest.dict(*number) : nullptr;
            if (widget == nullptr) continue;
            const auto parent = latest.resolved(entry(*widget, "Parent"));
            const auto* parentDict = parent.dictValue();
            const auto inherited = [&](const std::string& key) {
                const auto own = entry(*widget, key);
                // A field and its widget may be split, with the type and value held by the parent.
                // The widget's own entry wins, and only one level up is looked at.
                return own.isNull() && parentDict != nullptr ? entry(*parentDict, key) : own;
            };
            const auto type = inherited("FT");
            // A signature field counts as empty while neither the widget nor its parent has a
            // value.
            if (type.nameValue() != nullptr && *type.nameValue() == "Sig" &&
                inherited("V").isNull())
                widgets.push_back(*number);
        }
    }
    return widgets;
}

std::vector<std::int64_t> freePassObjects(const Revision& latest)
{
    // The set drops repeats and gives the numbers in ascending order, so the same document gives
    // the same list to pick from.
    std::set<std::int64_t> found;
    collectRefs(latest, entry(latest.trailer(), "Info"), 0, found);
    if (const auto* catalog = latest.dict(latest.catalog())) {
        collectRefs(latest, entry(*catalog, "Metadata"), 0, found);
        collectRefs(latest, entry(*catalog, "DSS"), 0, found);
    }
    return {found.begin(), found.end()};
}

std::vector<std::pair<std::string, std::int64_t>> danglingReferences(const Revision& latest)
{
    std::vector<std::pair<std::string, std::int64_t>> found;
    // The trailer is no numbered object and has to be walked on its own; this is where a missing
    // Info is found.
    collectDangling(latest, "", PDFValue::dict(latest.trailer()), 0, found);
    for (const auto number : latest.objects())
        collectDangling(latest, "", latest.value(number), 0, found);
    // A number that is referred to more than once is listed as often, which makes it more likely
    // to be picked.
    return found;
}

void rewrite(Edit& edit, std::int64_t number, const PDFValue& value,
             const std::optional<Bytes>& data, std::optional<std::int64_t> payloadOf)
{
    // A redefined object keeps the generation that existing references to it may carry; a number
    // new to the document starts at 0.
    const auto generation = edit.latest.reader().locations.contains(number)
                                ? edit.latest.reader().generation(number).value_or(0)
                                : 0;
    const auto* dict = value.dictValue();
    // Given bytes come first, then the stream's present payload, taken from payloadOf when the
    // value moves to another number. A value that is not a stream has neither.
    const auto payload = data              ? data
                         : isStream(value) ? edit.latest.payload(payloadOf.value_or(number))
                                           : std::nullopt;
    // Only a dictionary with a payload can be a stream, so for any other value the given bytes are
    // not used.
    if (dict == nullptr || !payload) {
        edit.update.object(number, valueText(value), generation);
        return;
    }
    std::string entries;
    for (const auto& [key, entry] : *dict) {
        // The mark only tells streams apart in memory and does not belong in the file. Length goes
        // with the bytes, which may be new.
        if (key == streamMark || key == "Length") continue;
        // New bytes are plain, and a reader would try to decode them if the old filter stayed. A
        // payload carried over is still encoded and needs both entries.
        if (data && (key == "Filter" || key == "DecodeParms")) continue;
        entries += " /" + key + " " + valueText(entry);
    }
    edit.update.stream(number, entries, *payload, generation);
}

std::int64_t newStream(Edit& edit, const std::string& entries, const std::string& content)
{
    const auto number = edit.update.newNumber();
    edit.update.stream(number, entries, Bytes(content.begin(), content.end()));
    return number;
}

std::int64_t alteredStream(Edit& edit)
{
    return newStream(edit, "", alteredContent());
}

void setAnnotations(Edit& edit, const Page& page, std::vector<PDFValue> elements)
{
    const auto listed = entry(page.dict, "Annots");
    // An array with its own number is replaced there and the page stays as it is, so another page
    // that names the same array changes too.
    if (const auto number = refNumber(listed)) {
        rewrite(edit, *number, PDFValue::array(std::move(elements)));
    } else {
        // The new version starts from the copy taken by pickPage, so entries written to the page
        // since then are not in it.
        rewrite(edit, page.number,
                PDFValue::dict(with(page.dict, "Annots", PDFValue::array(std::move(elements)))));
    }
}

void addToPage(Edit& edit, const Page& page, std::int64_t annotation)
{
    auto elements = annotations(edit.latest, page.dict);
    // A page without annotations gives an empty list here, so the array is made with this one
    // element.
    elements.push_back(ref(annotation));
    setAnnotations(edit, page, std::move(elements));
}

std::optional<Form> acroForm(const Revision& latest)
{
    Form form;
    form.catalogNumber = latest.catalog();
    const auto* catalog = latest.dict(form.catalogNumber);
    if (catalog == nullptr) return std::nullopt;
    form.catalog = *catalog;
    const auto& formEntry = entry(form.catalog, "AcroForm");
    const auto resolved = latest.resolved(formEntry);
    // A missing form and one that is not a dictionary are treated alike.
    if (resolved.dictValue() == nullptr) return std::nullopt;
    // The number stays empty when the form is written inside the catalog, and writeForm goes by
    // that to choose which object to replace.
    form.number = refNumber(formEntry);
    form.dict = *resolved.dictValue();
    return form;
}

void writeForm(Edit& edit, const Form& form, PDFValue::Dict changed)
{
    auto value = PDFValue::dict(std::move(changed));
    if (form.number) {
        rewrite(edit, *form.number, value);
    } else {
        // A form inside the catalog has no object of its own, so the whole catalog is written
        // again around it.
        rewrite(edit, form.catalogNumber, PDFValue::dict(with(form.catalog, "AcroForm", value)));
    }
}

bool addToFields(Edit& edit, std::int64_t field)
{
    const auto form = acroForm(edit.latest);
    if (!form) return false;
    const auto& fieldsEntry = entry(form->dict, "Fields");
    auto fields = arrayOf(edit.latest, fieldsEntry);
    fields.push_back(ref(field));
    // The smallest object that holds the list is replaced: the array if it has a number, else the
    // form, and through writeForm the catalog if the form stands inside it.
    if (const auto array = refNumber(fieldsEntry)) {
        rewrite(edit, *array, PDFValue::array(std::move(fields)));
    } else {
        writeForm(edit, *form, with(form->dict, "Fields", PDFValue::array(std::move(fields))));
    }
    return true;
}

const char* name(Drawing drawing)
{
    switch (drawing) {
    case Drawing::whiteBox: return "white box";
    case Drawing::blackBar: return "black bar";
    case Drawing::strike: return "strike-through";
    case Drawing::text: return "text";
    case Drawing::glyphPaths: return "glyph paths";
    case Drawing::softMask: return "soft mask";
    case Drawing::dashedBox: return "dashed box";
    case Drawing::markedOnly: return "marked content only";
    }
    // The switch has no default, so a compiler can warn about a drawing without a name; this line
    // covers values outside the enumeration.
    return "";
}

Drawing anyDrawing(Random& random)
{
    // The count must match the eight drawings, whose values must run from 0 to 7 for the cast to
    // hold.
    return static_cast<Drawing>(below(random, 8));
}

std::int64_t appearance(Edit& edit, Drawing drawing, double width, double height)
{
    const auto w = number(width);
    const auto h = number(height);
    // The text follows the height within limits: a height of 20 gives size 14, one of 35 gives
    // 24.5 and is cut to 20, and one of 5 is raised to 4.
    const auto size = number(std::clamp(height * 0.7, 4.0, 20.0));
    const auto words = "BT /F1 " + size + " Tf 2 " + number(height * 0.25) + " Td (999999) Tj ET";
    // The box has the size of the annotation's rectangle, so the viewer only has to shift the
    // drawing and not to scale it.
    const auto form = "/Type /XObject /Subtype /Form /BBox [0 0 " + w + " " + h + "] ";
    std::string content;
    std::string resources;
    switch (drawing) {
    case Drawing::whiteBox: content = "1 g 0 0 " + w + " " + h + " re f"; break;
    case Drawing::blackBar: content = "0 g 0 0 " + w + " " + h + " re f"; break;
    case Drawing::strike:
        content =
            "0 G 1.5 w 0 " + number(height / 2) + " m " + w + " " + number(height / 2) + " l S";
        break;
    case Drawing::text:
        content = words;
        // The words select F1, so the font must come along in the form itself; the drawings made
        // of plain paths need no resources.
        resources = directFont;
        break;
    case Drawing::glyphPaths:
        // Despite the name this is one filled triangle. At 150 by 35 its corners are 2, 2 then 60,
        // 33 then 120, 2.
        content = "0 g 2 2 m " + number(width * 0.4) + " " + number(height - 2) + " l " +
                  number(width * 0.8) + " 2 l h f";
        break;
    case Drawing::softMask: {
        // The mask is made first because the graphics state has to name its number. Black in it
        // hides and white lets through, so the black box drawn under it shows only in the shape of
        // the words.
        const auto mask =
            newStream(edit, form + "/Group << /S /Transparency /CS /DeviceGray >> " + directFont,
                      "0 g 0 0 " + w + " " + h + " re f 1 g " + words);
        content = "/GS1 gs 0 g 0 0 " + w + " " + h + " re f";
        resources = "/Resources << /ExtGState << /GS1 << /Type /ExtGState /SMask << /Type /Mask "
                    "/S /Luminosity /G " +
                    refText(mask) + " >> >> >> >>";
        break;
    }
    case Drawing::dashedBox:
        // The box is drawn one unit inside the edges so that its line is not cut off by the form's
        // box: a width of 150 leaves 148.
        content =
            "q 0.5 G 1 w [3 3] 0 d 1 1 " + number(width - 2) + " " + number(height - 2) + " re S Q";
        break;
    // Nothing here paints, so the annotation has an appearance stream that leaves no mark on the
    // page.
    case Drawing::markedOnly: content = "q /Sig BMC EMC 1 0 0 1 0 0 cm Q"; break;
    }
    return newStream(edit, form + resources, content);
}

const Spot& anySpot(Random& random)
{
    // The list is static because a reference into it is returned. The numbers are two corners, and
    // the last spot has equal x values and so no width.
    static const std::vector<Spot> spots{
        {"over the amount", 20, 140, 170, 175}, {"over \"not\"", 48, 105, 75, 125},
        {"over the page", 0, 0, 300, 200},      {"in an empty corner", 220, 10, 290, 50},
        {"without area", 50, 50, 50, 90},
    };
    return pick(random, spots);
}

PDFValue mutated(Edit& edit, const PDFValue& value, int depth)
{
    auto& random = edit.random;
    switch (value.kind()) {
    case PDFValue::Kind::number: {
        const std::vector<double> choices{90, 0, 2.0, 36, 4, 2, -1, 1000};
        auto choice = pick(random, choices);
        // The result must differ from the old value. A 90 that draws 90 becomes 270, which is not
        // among the choices.
        if (choice == *value.numberValue()) choice = 270;
        return PDFValue::number(choice);
    }
    case PDFValue::Kind::boolean: return PDFValue::boolean(!*value.boolValue());
    case PDFValue::Kind::name: {
        const std::vector<std::string> choices{"ON", "OFF", "Off", "On", "Courier", "Hidden"};
        auto choice = pick(random, choices);
        // The stand-by name is not among the choices either, so a name that draws itself still
        // changes.
        if (choice == *value.nameValue()) choice = "Unchanged";
        return PDFValue::name(choice);
    }
    case PDFValue::Kind::string: return PDFValue::string({'9', '9', '9', '9', '9', '9'});
    case PDFValue::Kind::array: {
        auto elements = *value.arrayValue();
        // A way that does not fit falls through to a later branch: reversing an array of one
        // element at depth 0 ends up changing that element instead.
        const auto way = below(random, 4);
        if (way == 0 && elements.size() > 1) {
            std::reverse(elements.begin(), elements.end());
        } else if (way == 1 && !elements.empty()) {
            elements.erase(elements.begin());
        } else if (way == 2 || elements.empty() || depth > 2) {
            // An empty array has no element to take after, so it gets a reference to a new stream.
            // Otherwise a changed copy of the first element is added and the old elements stay.
            elements.push_back(elements.empty() ? ref(alteredStream(edit))
                                                : mutated(edit, elements.front(), depth + 1));
        } else {
            auto& element = elements[below(random, elements.size())];
            element = mutated(edit, element, depth + 1);
        }
        return PDFValue::array(std::move(elements));
    }
    case PDFValue::Kind::dict: {
        const auto& dict = *value.dictValue();
        std::vector<std::string> keys;
        for (const auto& [key, entry] : dict) {
            // The mark must survive, or rewrite would no longer take the value for a stream and
            // would leave out its bytes. Type stays so that the object is still read as what it
            // was.
            if (key != streamMark && key != "Length" && key != "Type") keys.push_back(key);
        }
        // Three in ten dictionaries get an entry from the fresh list, as do those with no key to
        // change and those nested too deep. The entry may replace one that is already there.
        if (keys.empty() || depth > 2 || chance(random, 0.3)) {
            const auto& key = pick(random, freshKeys);
            return PDFValue::dict(with(dict, key, freshEntry(edit, key)));
        }
        const auto& key = pick(random, keys);
        // This applies to what the test above left over: 0.7 times 0.15, or about one dictionary
        // in ten, loses a key. The other six in ten have one entry changed in place.
        if (chance(random, 0.15)) return PDFValue::dict(with(dict, key, PDFValue()));
        return PDFValue::dict(with(dict, key, mutated(edit, entry(dict, key), depth + 1)));
    }
    case PDFValue::Kind::ref: {
        // Half the references lead to new content, the others to some object of the document,
        // whatever its kind. The target is not followed, so the recursion goes only as deep as the
        // value itself.
        if (chance(random, 0.5)) return ref(alteredStream(edit));
        const auto objects = edit.latest.objects();
        return objects.empty() ? PDFValue::null() : ref(pick(random, objects));
    }
    case PDFValue::Kind::null: break;
    }
    // Only null gets here, and it becomes a number so that the value still changes.
    return PDFValue::number(0);
}

void mutateObject(Edit& edit, std::int64_t number)
{
    const auto value = edit.latest.value(number);
    const auto content = alteredContent();
    const Bytes altered(content.begin(), content.end());
    // A number that reads as null has nothing to change, so it is defined as a stream instead.
    if (value.isNull()) {
        edit.update.stream(number, "", altered);
        edit.note(" as altered content");
        return;
    }
    // Three in ten streams go on to the last step, where their dictionary changes and their bytes
    // are kept.
    if (isStream(value) && chance(edit.random, 0.7)) {
        rewrite(edit, number, value, altered);
        edit.note(" with altered content");
        return;
    }
    // No bytes are passed, so rewrite fetches a stream's present payload under the same number.
    rewrite(edit, number, mutated(edit, value));
    edit.note(" changed");
}

} // namespace RenderOracle::ops
