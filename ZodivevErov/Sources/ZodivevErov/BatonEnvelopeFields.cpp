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

class FieldWalk {
public:
    explicit FieldWalk(const PDFReader& reader) : reader_(reader) {}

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
        // /Fields lists most fields of a large form: room for them at once spares the tables
        // their rehashing as the walk grows them.
        const auto listed = std::min(stack_.size(), fieldVisitLimit);
        visited_ = VisitedNumbers(listed);
        states_.byName.reserve(listed);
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
    // A node still to read, with the nearest named node above it (an index into names_).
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
        std::optional<std::string> name;
        if (auto own = ownName(*node, n)) name = qualifiedName(pending.parent, std::move(*own));
        if (contains(*node, "/Kids")) {
            auto parent = pending.parent;
            if (name) {
                parent = names_.size();
                names_.push_back(*name);
            }
            if (!pushArray("/Kids", *node, parent)) return false;
        }
        if (!name) return true;
        // Two nodes of one full name: which of them a viewer shows as the slot is not ours
        // to choose, so the reader must not trust either.
        const auto [at, fresh] = states_.byName.insert_or_assign(std::move(*name), stateOf(*node));
        if (!fresh) states_.repeated.insert(at->first);
        return true;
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

    // The field's full name: its parent's, a period, and its own decoded /T.
    std::string qualifiedName(std::size_t parent, std::string own) const
    {
        if (parent == topLevel) return own;
        return names_[parent] + "." + own;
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
    // The full names of the named nodes whose kids were pushed; the first stands for /Fields.
    std::vector<std::string> names_{std::string()};
    VisitedNumbers visited_{0};
    // Array object to its references; absent when it does not read.
    std::unordered_map<std::int64_t, std::optional<std::vector<std::int64_t>>> arrays_;
    // Value object to whether it is a real signature dictionary.
    std::unordered_map<std::int64_t, bool> verdicts_;
};

} // namespace

FieldStates readSignatureFieldStates(PDFTextView rootDict, const PDFReader& reader)
{
    const auto form = formDictionary(rootDict, reader);
    if (!form) return {};
    FieldWalk walk(reader);
    if (!walk.pushArray("/Fields", *form, FieldWalk::topLevel)) {
        auto states = walk.take();
        states.stoppedEarly = true;
        return states;
    }
    walk.run();
    return walk.take();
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
