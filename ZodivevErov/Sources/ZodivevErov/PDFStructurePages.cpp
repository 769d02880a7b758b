#include "ZodivevErov/PDFStructure.hpp"

#include "ZodivevErov/PDFStructureMatchers.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace ZodivevErov {

namespace {

using PDFStructureMatchers::contains;

constexpr Rect usLetter{0, 0, 612, 792};

std::optional<Rect> rectOfFour(const std::optional<std::vector<double>>& numbers)
{
    if (!numbers || numbers->size() != 4) return std::nullopt;
    const auto& n = *numbers;
    return Rect::spanning(n[0], n[1], n[2], n[3]);
}

// A NaN side compares false, so it counts as not positive.
bool hasPositiveArea(const Rect& r)
{
    return r.width > 0 && r.height > 0;
}

// The sign and digits the text begins with: all that an integer value reads of it.
PDFTextView signedDigits(PDFTextView text)
{
    const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return text.substr(0, text.find_first_not_of("0123456789", sign));
}

// The objects that a node's /Kids, /MediaBox, /CropBox and /Rotate name, read once per walk: a
// hostile tree of many nodes that all name one large object would otherwise read it once per
// node. An answer depends only on the object named, so a repeat gives what a new read would.
class SharedValues {
public:
    explicit SharedValues(const PDFReader& source) : reader(source) {}

    // The numbers of the depth-1 key, inline or through a reference.
    std::optional<std::vector<double>> box(std::string_view key, PDFTextView node)
    {
        const auto ref = PDFReader::topLevelObjectRef(key, node);
        if (!ref) return reader.numberArray(key, node);
        auto [at, fresh] = boxes.try_emplace(*ref);
        if (fresh) at->second = reader.numberArray(key, node);
        return at->second;
    }

    // The node's own /Rotate, direct or through a reference; absent when missing or unreadable.
    std::optional<std::int64_t> rotation(PDFTextView node)
    {
        const auto ref = PDFReader::topLevelObjectRef("/Rotate", node);
        if (!ref) return PDFReader::topLevelIntValue("/Rotate", node);
        auto [at, fresh] = rotations.try_emplace(*ref);
        if (fresh) {
            try {
                at->second = PDFReader::topLevelIntValue(
                    "/X", "<< /X " + PDFText(signedDigits(reader.objectBodyView(*ref))) + " >>");
            } catch (const SigningError&) {
            }
        }
        return at->second;
    }

    // The references of the array object that /Kids names; throws the reader's errors.
    const std::vector<std::int64_t>& kids(std::int64_t kidsArray)
    {
        const auto found = kidsArrays.find(kidsArray);
        if (found != kidsArrays.end()) return found->second;
        auto kids = PDFStructure::arrayRefs(reader.objectBodyView(kidsArray));
        return kidsArrays.emplace(kidsArray, std::move(kids)).first->second;
    }

private:
    const PDFReader& reader;
    std::unordered_map<std::int64_t, std::optional<std::vector<double>>> boxes;
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> rotations;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> kidsArrays;
};

} // namespace

PDFStructure::PageWalk PDFStructure::walkPages(std::int64_t startingAt, const PDFReader& reader,
                                               const PageVisitor& visit)
{
    // Each node with kids stores what it passes down once; the stack holds indices into that
    // table, so a long /Kids array costs a number per kid, not a copy of the attributes.
    std::vector<Inherited> passedDown{Inherited{}};
    std::vector<std::pair<std::int64_t, std::size_t>> stack{{startingAt, 0}};
    std::unordered_set<std::int64_t> visited;
    std::int64_t budget = pageTreeBudget;
    PageWalk walk;
    SharedValues shared(reader);

    while (!stack.empty()) {
        const auto [n, from] = stack.back();
        stack.pop_back();
        if (--budget < 0) throw SigningError::pdf("page tree too deep / cyclic");
        if (!visited.insert(n).second)
            throw SigningError::pdf("page tree is cyclic at object " + std::to_string(n));

        auto text = objectDictionary(reader, n);
        Inherited inherited = passedDown[from];
        if (auto box = shared.box("/MediaBox", text); box && box->size() == 4)
            inherited.mediaBox = std::move(box);
        if (auto box = shared.box("/CropBox", text); box && box->size() == 4)
            inherited.cropBox = std::move(box);
        if (const auto rotate = shared.rotation(text)) inherited.rotate = rotate;

        const auto type = PDFReader::nameValue("/Type", text);
        bool isLeaf = type == "Page";
        if (!isLeaf) {
            auto kids = refs("/Kids", text);
            if (kids.empty()) {
                if (const auto kidsArray = PDFReader::objectRef("/Kids", text))
                    kids = shared.kids(*kidsArray);
            }
            if (!kids.empty()) {
                passedDown.push_back(std::move(inherited));
                // Pushed last to first, so the first kid is popped next: document order.
                for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid)
                    stack.emplace_back(*kid, passedDown.size() - 1);
                continue;
            }
            isLeaf = !type && (contains(text, "/Contents") || contains(text, "/MediaBox"));
            if (!isLeaf) {
                if (!walk.firstPassedOver) walk.firstPassedOver = n;
                continue;
            }
        }
        if (visit(walk.pages, n, text, inherited)) return walk;
        ++walk.pages;
    }
    return walk;
}

PDFStructure::Leaf PDFStructure::pageLeaf(std::int64_t index, std::int64_t startingAt,
                                          const PDFReader& reader)
{
    if (index < 0) throw SigningError::pdf("page index " + std::to_string(index) + " out of range");
    std::optional<Leaf> found;
    const auto walk =
        walkPages(startingAt, reader,
                  [&](std::int64_t at, std::int64_t n, PDFText& text, const Inherited& inherited) {
                      if (at != index) return false;
                      found = Leaf{n, std::move(text), geometry(inherited)};
                      return true;
                  });
    if (found) return std::move(*found);
    if (walk.pages > 0)
        throw SigningError::pdf("page index " + std::to_string(index) + " out of range (0..<" +
                                std::to_string(walk.pages) + ")");
    throw SigningError::pdf("/Pages object " +
                            std::to_string(walk.firstPassedOver.value_or(startingAt)) +
                            " has no /Kids");
}

std::optional<std::int64_t> PDFStructure::widgetPageIndex(const NumberedText& widget,
                                                          PDFTextView rootDict,
                                                          const PDFReader& reader)
{
    const auto named = PDFReader::topLevelObjectRef("/P", widget.body);
    std::optional<std::int64_t> namedAt;
    std::optional<std::int64_t> listedAt;
    // An /Annots array object that many pages share is read once: it did not list the widget.
    std::unordered_set<std::int64_t> arraysRead;
    const auto lists = [&](PDFTextView page) {
        auto annots = refs("/Annots", page);
        if (annots.empty()) {
            const auto array = PDFReader::objectRef("/Annots", page);
            if (!array || !arraysRead.insert(*array).second) return false;
            try {
                annots = arrayRefs(reader.objectBodyView(*array));
            } catch (const SigningError&) {
                return false;
            }
        }
        return std::find(annots.begin(), annots.end(), widget.objectNumber) != annots.end();
    };
    walkPages(pagesRoot(rootDict), reader,
              [&](std::int64_t at, std::int64_t n, PDFText& text, const Inherited&) {
                  if (named == n) {
                      namedAt = at;
                      return true;
                  }
                  if (!listedAt && lists(text)) listedAt = at;
                  // Without /P the first page that lists the widget is the answer.
                  return listedAt && !named;
              });
    return namedAt ? namedAt : listedAt;
}

PDFStructure::PageGeometry PDFStructure::geometry(const Inherited& inherited)
{
    PageGeometry result;
    const auto media = rectOfFour(inherited.mediaBox);
    result.mediaBox = media && hasPositiveArea(*media) ? *media : usLetter;

    result.cropBox = result.mediaBox;
    if (const auto crop = rectOfFour(inherited.cropBox)) {
        const auto clipped = crop->intersection(result.mediaBox);
        if (clipped && hasPositiveArea(*clipped)) result.cropBox = *clipped;
    }

    if (inherited.rotate) {
        // C++ % keeps the sign of the dividend, so -90 % 360 is -90 and becomes 270.
        std::int64_t r = *inherited.rotate % 360;
        if (r < 0) r += 360;
        result.rotation = r % 90 == 0 ? static_cast<int>(r) : 0;
    }
    return result;
}

Rect PDFStructure::PageGeometry::displaySpaceRect(const Rect& pageRect) const
{
    const double w = cropBox.width;
    const double h = cropBox.height;
    const auto display = [&](double x, double y) -> std::pair<double, double> {
        const double u = x - cropBox.minX();
        const double v = y - cropBox.minY();
        switch (rotation) {
        case 90: return {v, w - u};
        case 180: return {w - u, h - v};
        case 270: return {h - v, u};
        default: return {u, v};
        }
    };
    const auto [x0, y0] = display(pageRect.minX(), pageRect.minY());
    const auto [x1, y1] = display(pageRect.maxX(), pageRect.maxY());
    return Rect::spanning(x0, y0, x1, y1);
}

bool PDFStructure::PageGeometry::pdfKitDrawsSignatureWidget(const Rect& pageRect) const
{
    const Rect d = displaySpaceRect(pageRect);
    const double overlapX =
        std::min(pageRect.maxX(), d.maxX()) - std::max(pageRect.minX(), d.minX());
    const double overlapY =
        std::min(pageRect.maxY(), d.maxY()) - std::max(pageRect.minY(), d.minY());
    return overlapX > 1 && overlapY > 1;
}

} // namespace ZodivevErov
