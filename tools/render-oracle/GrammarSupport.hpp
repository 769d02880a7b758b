#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Grammar.hpp"

// What the grammar's operations share: picking targets in the latest revision and writing the
// objects they change.
namespace RenderOracle::ops {

[[nodiscard]] bool chance(Random& random, double probability);
[[nodiscard]] std::size_t below(Random& random, std::size_t count);
template <typename T> [[nodiscard]] const T& pick(Random& random, const std::vector<T>& from)
{
    return from[below(random, from.size())];
}

// ---- values ----

// The value the text holds ("<< /N 5 0 R >>"); null when it does not parse.
[[nodiscard]] PDFValue parsed(const std::string& text);
[[nodiscard]] PDFValue ref(std::int64_t number);
[[nodiscard]] PDFValue rect(double x0, double y0, double x1, double y1);
[[nodiscard]] PDFValue::Dict with(PDFValue::Dict dict, const std::string& key, PDFValue value);
// The array an entry holds, followed once when it is a reference.
[[nodiscard]] std::vector<PDFValue> arrayOf(const Revision& latest, const PDFValue& value);

// ---- targets in the latest revision ----

struct Page {
    std::size_t index = 0;
    std::int64_t number = 0;
    PDFValue::Dict dict;
};
[[nodiscard]] std::optional<Page> pickPage(Edit& edit);
// The page's content streams, in order.
[[nodiscard]] std::vector<std::int64_t> contentStreams(const Revision& latest,
                                                       const PDFValue::Dict& page);
// The page's annotations as listed.
[[nodiscard]] std::vector<PDFValue> annotations(const Revision& latest, const PDFValue::Dict& page);
// Signature widgets (their own /FT or their parent's) without a value.
[[nodiscard]] std::vector<std::int64_t> emptySignatureWidgets(const Revision& latest);
// Objects the trailer's /Info, the catalog's /Metadata or /DSS reach (what rewrites may touch
// freely when nothing else uses them).
[[nodiscard]] std::vector<std::int64_t> freePassObjects(const Revision& latest);
// References the latest revision makes to numbers it does not define, with the key that names
// each ("Contents", "Annots", "X1", "Info", ...).
[[nodiscard]] std::vector<std::pair<std::string, std::int64_t>>
danglingReferences(const Revision& latest);

// ---- writing ----

// Object `number` written as the value; a stream keeps the payload of object `payloadOf` (by
// default the same number) unless `data` is given.
void rewrite(Edit& edit, std::int64_t number, const PDFValue& value,
             const std::optional<Bytes>& data = std::nullopt,
             std::optional<std::int64_t> payloadOf = std::nullopt);
// A new stream object; gives its number.
std::int64_t newStream(Edit& edit, const std::string& entries, const std::string& content);
// A content stream showing the altered text.
std::int64_t alteredStream(Edit& edit);
// Puts the annotation last on the page (in its /Annots array, direct or not).
void addToPage(Edit& edit, const Page& page, std::int64_t annotation);
// Replaces the page's /Annots by these elements, where the array lives.
void setAnnotations(Edit& edit, const Page& page, std::vector<PDFValue> elements);
// The catalog's /AcroForm: where it lives and what it holds.
struct Form {
    std::int64_t catalogNumber = 0;
    PDFValue::Dict catalog;
    // Absent for a form written inline in the catalog.
    std::optional<std::int64_t> number;
    PDFValue::Dict dict;
};
[[nodiscard]] std::optional<Form> acroForm(const Revision& latest);
// The changed form written where the form lives.
void writeForm(Edit& edit, const Form& form, PDFValue::Dict changed);
// Lists the field in the form's /Fields, where the array lives; false without a form.
bool addToFields(Edit& edit, std::int64_t field);

// ---- what appearances draw ----

enum class Drawing {
    whiteBox,   // hides what lies below
    blackBar,   // blacks it out
    strike,     // a line through it
    text,       // other words
    glyphPaths, // letters drawn as paths
    softMask,   // text painted through a soft mask
    dashedBox,  // an empty field's frame
    markedOnly, // marked content and state operators only: shows nothing
};
[[nodiscard]] const char* name(Drawing drawing);
[[nodiscard]] Drawing anyDrawing(Random& random);
// A form XObject of width × height drawing it; gives its number.
std::int64_t appearance(Edit& edit, Drawing drawing, double width, double height);

// Where a new annotation goes on a 300 × 200 page, in PDF coordinates.
struct Spot {
    const char* name;
    double x0, y0, x1, y1;
};
[[nodiscard]] const Spot& anySpot(Random& random);

// ---- changes meant to change what is drawn ----

// A changed copy of the value (numbers, names, arrays, dictionaries, references), written into
// the update when it needs new objects.
[[nodiscard]] PDFValue mutated(Edit& edit, const PDFValue& value, int depth = 0);
// The object's value changed as above; a stream that draws gets the altered content instead.
void mutateObject(Edit& edit, std::int64_t number);

} // namespace RenderOracle::ops
