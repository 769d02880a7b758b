#include "ZodivevErov/BatonEnvelopeDetail.hpp"

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/PDFStructureDetail.hpp"
#include "ZodivevErov/PDFValue.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <utility>

namespace ZodivevErov::detail {
namespace {

using ByteText::bytesOf;

bool contains(PDFTextView text, std::string_view part)
{
    return text.find(part) != PDFTextView::npos;
}

// The first dictionary of object n; absent when it cannot be read.
std::optional<PDFTextView> readableDictionary(const PDFReader& reader, std::int64_t n)
{
    try {
        return reader.objectDictionaryView(n);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The form dictionary: the object a reference names (anywhere in the catalog), else the
// dictionary written after /AcroForm. A view: a large form's /Fields array is not copied.
std::optional<PDFTextView> formDictionary(PDFTextView rootDict, const PDFReader& reader)
{
    if (const auto ref = PDFReader::objectRef("/AcroForm", rootDict))
        return readableDictionary(reader, *ref);
    if (!contains(rootDict, "/AcroForm")) return std::nullopt;
    try {
        return PDFStructure::inlineDictView("/AcroForm", rootDict);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The dictionary that is the value of /V, written in the node: absent when /V holds anything
// else (a string, a name, null), even when some other dictionary follows it in the node.
std::optional<PDFText> inlineValueDictionary(PDFTextView node, std::int64_t afterName)
{
    const auto bytes = bytesOf(node);
    const auto open = PDFReader::skippingWhitespace(bytes, afterName);
    if (!PDFReader::matches("<<", bytes, open)) return std::nullopt;
    try {
        return PDFReader::dictionaryBody(bytes, open);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The object numbers one walk has visited: never more than fieldVisitLimit, so open slots in
// one table hold them, and a visit costs no allocation as a node of a hash set would.
class VisitedNumbers {
public:
    explicit VisitedNumbers(std::size_t expected)
    {
        resize(std::max<std::size_t>(16, expected * 2));
    }

    [[nodiscard]] std::size_t size() const { return count_; }

    [[nodiscard]] bool contains(std::int64_t n) const { return slots_[slotOf(n)].used; }

    void insert(std::int64_t n)
    {
        if ((count_ + 1) * 2 > slots_.size()) resize(slots_.size() * 2);
        auto& slot = slots_[slotOf(n)];
        if (slot.used) return;
        slot = {n, true};
        ++count_;
    }

private:
    struct Slot {
        std::int64_t number = 0;
        bool used = false;
    };

    // The slot that holds n, or the free one where it would go (linear probing; the table is
    // never more than half full).
    [[nodiscard]] std::size_t slotOf(std::int64_t n) const
    {
        const auto mask = slots_.size() - 1;
        // Fibonacci hashing spreads the consecutive numbers of a form over the whole table.
        auto at = static_cast<std::size_t>((static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15u) >>
                                           (64 - bits_));
        while (slots_[at].used && slots_[at].number != n)
            at = (at + 1) & mask;
        return at;
    }

    void resize(std::size_t atLeast)
    {
        bits_ = 4;
        while ((std::size_t{1} << bits_) < atLeast)
            ++bits_;
        auto old = std::exchange(slots_, std::vector<Slot>(std::size_t{1} << bits_));
        for (const auto& slot : old)
            if (slot.used) slots_[slotOf(slot.number)] = slot;
    }

    std::vector<Slot> slots_;
    unsigned bits_ = 0;
    std::size_t count_ = 0;
};

// The names a walk looks for, sorted. A field's full name is its parent's, a period and its own
// /T, so in a chain of thousands of nested fields with long names the full names together grow
// with the square of the chain: they are never built. Each node instead narrows its parent's
// range of the sorted names to those that go on with its own part, and so knows in the time of
// its own name which wanted name, if any, it is.
class WantedNames {
public:
    // The names that begin with one node's full name, which is their first `length` bytes.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t length = 0;
    };

    explicit WantedNames(std::span<const std::string_view> names)
        : sorted_(names.begin(), names.end())
    {
        std::sort(sorted_.begin(), sorted_.end());
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
    }

    [[nodiscard]] Range all() const { return {0, sorted_.size(), 0}; }

    // The names of the range that go on with the separator and then the part.
    [[nodiscard]] Range narrowed(Range within, std::string_view separator,
                                 std::string_view part) const
    {
        if (within.begin == within.end) return within;
        // The names of a range share their first `length` bytes, so what follows orders them.
        const auto order = [&](std::string_view name) {
            auto tail = name.substr(within.length);
            const auto head = tail.substr(0, separator.size());
            if (const auto c = head.compare(separator); c != 0) return c;
            return tail.substr(head.size(), part.size()).compare(part);
        };
        const auto first = sorted_.begin() + static_cast<std::ptrdiff_t>(within.begin);
        const auto last = sorted_.begin() + static_cast<std::ptrdiff_t>(within.end);
        const auto begin =
            std::partition_point(first, last, [&](std::string_view n) { return order(n) < 0; });
        const auto end =
            std::partition_point(begin, last, [&](std::string_view n) { return order(n) == 0; });
        return {static_cast<std::size_t>(begin - sorted_.begin()),
                static_cast<std::size_t>(end - sorted_.begin()),
                within.length + separator.size() + part.size()};
    }

    // The wanted name that is the range's full name: the shortest of the range, so its first.
    [[nodiscard]] std::optional<std::string_view> exact(Range range) const
    {
        if (range.begin == range.end || sorted_[range.begin].size() != range.length)
            return std::nullopt;
        return sorted_[range.begin];
    }

    [[nodiscard]] bool contains(std::string_view name) const
    {
        return std::binary_search(sorted_.begin(), sorted_.end(), name);
    }

private:
    std::vector<std::string_view> sorted_;
};

class FieldWalk {
public:
    FieldWalk(const PDFReader& reader, std::span<const std::string_view> names)
        : reader_(reader), wanted_(names), ranges_{wanted_.all()}
    {
    }

    // Pushes the references of the array under the key, as kids of the named node `parent`
    // (topLevel for /Fields); false when the budget ran out first.
    bool pushArray(std::string_view key, PDFTextView text, std::size_t parent)
    {
        if (const auto ref = PDFReader::objectRef(key, text)) {
            // Many nodes may name one array object: its references are read once.
            auto [at, fresh] = arrays_.try_emplace(*ref);
            if (fresh) {
                try {
                    at->second =
                        PDFStructure::arrayRefs(reader_.objectBodyView(*ref), fieldPushBudget + 1);
                } catch (const std::exception&) {
                }
            }
            if (at->second) return push(*at->second, parent);
        }
        return push(PDFStructure::refs(key, text, fieldPushBudget - states_.pushes + 1), parent);
    }

    void run()
    {
        // /Fields lists most fields of a large form: room for them at once spares the table
        // its rehashing as the walk grows it.
        visited_ = VisitedNumbers(std::min(stack_.size(), fieldVisitLimit));
        while (!stack_.empty()) {
            const auto pending = stack_.back();
            stack_.pop_back();
            if (visited_.contains(pending.number)) continue;
            if (visited_.size() == fieldVisitLimit || !visit(pending)) {
                states_.stoppedEarly = true;
                return;
            }
        }
    }

    FieldStates take() { return std::move(states_); }

    // The parent of the nodes /Fields lists: their names stand alone.
    static constexpr std::size_t topLevel = 0;

private:
    // A node still to read, with the nearest named node above it (an index into ranges_).
    struct Pending {
        std::int64_t number;
        std::size_t parent;
    };

    bool push(const std::vector<std::int64_t>& numbers, std::size_t parent)
    {
        for (const auto n : numbers) {
            if (states_.pushes == fieldPushBudget) return false;
            ++states_.pushes;
            stack_.push_back({n, parent});
        }
        return true;
    }

    // Reads one node; false when the budget ran out on its kids.
    bool visit(Pending pending)
    {
        const auto n = pending.number;
        visited_.insert(n);
        const auto node = readableDictionary(reader_, n);
        if (!node) return true;
        // A node without a name only groups its kids: they keep the names above it.
        auto parent = pending.parent;
        if (const auto own = ownName(*node, n)) {
            const auto range =
                wanted_.narrowed(ranges_[parent], parent == topLevel ? "" : ".", *own);
            noteLastPart(*own);
            if (const auto name = wanted_.exact(range)) {
                // Two nodes of one full name: which of them a viewer shows as the slot is not
                // ours to choose, so the reader must not trust either.
                const auto [at, fresh] =
                    states_.byName.insert_or_assign(std::string(*name), stateOf(*node));
                if (!fresh) states_.repeated.insert(at->first);
            }
            parent = ranges_.size();
            ranges_.push_back(range);
        }
        return !contains(*node, "/Kids") || pushArray("/Kids", *node, parent);
    }

    // The part of a full name after its last period lies in the node's own name.
    void noteLastPart(std::string_view own)
    {
        const auto period = own.rfind('.');
        const auto part = period == std::string_view::npos ? own : own.substr(period + 1);
        if (wanted_.contains(part)) states_.lastParts.emplace(part);
    }

    // The node's decoded /T. Most names are literal strings with no escape and no parenthesis:
    // their bytes as they stand are the string, so they are decoded from the node itself
    // without the string reader's copy; any other shape, or an encrypted one, takes that reader.
    std::optional<std::string> ownName(PDFTextView node, std::int64_t n) const
    {
        const auto bytes = bytesOf(node);
        const auto after = PDFCrypt::indexAfterKey("/T", bytes);
        if (!after) return std::nullopt;
        const auto open = static_cast<std::size_t>(PDFReader::skippingWhitespace(bytes, *after));
        if (open < node.size() && node[open] == '(' && !stringsNeedDecryption(reader_, n)) {
            const auto body = node.substr(open + 1);
            const auto end = std::find_if(body.begin(), body.end(),
                                          [](char c) { return c == '(' || c == ')' || c == '\\'; });
            if (end != body.end() && *end == ')')
                return PDFStructure::decodeTextString(
                    bytesOf(body.substr(0, static_cast<std::size_t>(end - body.begin()))));
        }
        auto stored = PDFCrypt::stringValue("/T", bytes, false);
        if (!stored) return std::nullopt;
        return PDFStructure::decodeTextString(plainString(std::move(*stored), n, reader_));
    }

    SlotFieldState stateOf(PDFTextView node)
    {
        // Most fields of a large form are unsigned: one search settles them.
        const auto after = PDFByteUtilities::indexAfterName("/V", node);
        if (!after) return SlotFieldState::unsignedField;
        if (const auto value = PDFReader::objectRef("/V", node)) {
            // One large value named by every field is judged once.
            auto [at, fresh] = verdicts_.try_emplace(*value, false);
            if (fresh) {
                const auto dict = readableDictionary(reader_, *value);
                at->second = dict && isRealSignatureDict(*dict);
            }
            return at->second ? SlotFieldState::signedField : SlotFieldState::forgedValue;
        }
        const auto dict = inlineValueDictionary(node, *after);
        return dict && isRealSignatureDict(*dict) ? SlotFieldState::signedField
                                                  : SlotFieldState::forgedValue;
    }

    const PDFReader& reader_;
    FieldStates states_;
    std::vector<Pending> stack_;
    WantedNames wanted_;
    // For each named node read, the wanted names that begin with its full name; the first
    // stands for /Fields.
    std::vector<WantedNames::Range> ranges_;
    VisitedNumbers visited_{0};
    // Array object to its references; absent when it does not read.
    std::unordered_map<std::int64_t, std::optional<std::vector<std::int64_t>>> arrays_;
    // Value object to whether it is a real signature dictionary.
    std::unordered_map<std::int64_t, bool> verdicts_;
};

} // namespace

FieldStates readSignatureFieldStates(PDFTextView rootDict, const PDFReader& reader,
                                     std::span<const std::string_view> names)
{
    const auto form = formDictionary(rootDict, reader);
    if (!form) return {};
    FieldWalk walk(reader, names);
    if (!walk.pushArray("/Fields", *form, FieldWalk::topLevel)) {
        auto states = walk.take();
        states.stoppedEarly = true;
        return states;
    }
    walk.run();
    return walk.take();
}

std::vector<std::string_view> slotFieldNames(const BatonEnvelope& envelope)
{
    std::vector<std::string_view> names;
    names.reserve(envelope.slots().size());
    for (const auto& slot : envelope.slots())
        names.emplace_back(slot.fieldName());
    return names;
}

bool isRealSignatureDict(PDFTextView dict)
{
    if (!contains(dict, "/ByteRange") || !contains(dict, "/Contents")) return false;
    PDFValueParser parser(bytesOf(dict));
    const auto value = parser.parseValue(0);
    const auto* entries = value ? value->dictValue() : nullptr;
    if (!entries) return false;
    const auto range = entries->find("ByteRange");
    const auto* elements = range != entries->end() ? range->second.arrayValue() : nullptr;
    if (!elements || elements->size() != 4) return false;
    const auto contents = entries->find("Contents");
    const auto* bytes = contents != entries->end() ? contents->second.stringValue() : nullptr;
    return bytes && std::any_of(bytes->begin(), bytes->end(), [](auto b) { return b != 0; });
}

} // namespace ZodivevErov::detail
