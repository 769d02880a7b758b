#include <string.h>

#include <algorithm>
#include <array>
#include <limits>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReaderSections.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/SubFilter.hpp"

namespace ZodivevErov::SignatureInspector::detail {

namespace {

using PDFByteUtilities::isNameContinuation;
using PDFByteUtilities::isWhitespace;

constexpr std::string_view contentsKey = "/Contents";

using ByteText::byteAt;
using ByteText::bytesOf;
using ByteText::count;
using ByteText::textOf;

// Start of the next occurrence of the pattern at or after `from`.
[[nodiscard]] std::optional<std::int64_t> find(std::string_view pattern, ByteView data,
                                               std::int64_t from)
{
    if (from >= count(data)) return std::nullopt;
    const auto* start = data.data() + from;
    const auto* hit =
        memmem(start, data.size() - static_cast<std::size_t>(from), pattern.data(), pattern.size());
    if (!hit) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<const std::uint8_t*>(hit) - data.data());
}

// Bytes the scan may visit: its backward walks step over and its dictionary matcher reads. A
// hostile file makes every "<<" of the window before every key run to the end of the file; the
// budget turns that quadratic cost into an early, reported stop.
class WorkBudget {
public:
    explicit WorkBudget(std::int64_t fileSize)
        : limit_(16 * fileSize + 16 * 1024 * 1024), remaining_(limit_)
    {
    }

    [[nodiscard]] std::int64_t remaining() const { return remaining_; }
    [[nodiscard]] std::int64_t spent() const { return limit_ - remaining_; }
    // False, with nothing charged, when the amount is not left.
    [[nodiscard]] bool charge(std::int64_t amount)
    {
        if (amount > remaining_) return false;
        remaining_ -= amount;
        return true;
    }

private:
    std::int64_t limit_;
    std::int64_t remaining_;
};

// Matcher results by start offset. Keys come in ascending order, so a start below the current
// key's window is never asked again: a ring wider than the window keeps every live entry and
// lets older ones be overwritten.
class DictEndMemo {
public:
    explicit DictEndMemo(std::int64_t fileSize)
        : slots_(static_cast<std::size_t>(std::min<std::int64_t>(fileSize, ringSize)))
    {
    }

    // Absent when not known; a known result may itself be absent (no matching ">>").
    [[nodiscard]] std::optional<std::optional<std::int64_t>> find(std::int64_t from) const
    {
        const auto& slot = slots_[slotIndex(from)];
        if (slot.from != from) return std::nullopt;
        if (slot.end < 0) return std::optional<std::int64_t>{};
        return std::optional<std::int64_t>{slot.end};
    }

    void store(std::int64_t from, std::optional<std::int64_t> end)
    {
        slots_[slotIndex(from)] = {from, end.value_or(-1)};
    }

private:
    static constexpr std::int64_t ringSize = std::int64_t{1} << 18; // > 2 x the window

    struct Slot {
        std::int64_t from = -1;
        std::int64_t end = -1;
    };

    [[nodiscard]] std::size_t slotIndex(std::int64_t from) const
    {
        return static_cast<std::size_t>(from) % slots_.size();
    }

    std::vector<Slot> slots_;
};

struct EnclosingSearch {
    std::optional<std::pair<std::int64_t, std::int64_t>> dict;
    bool budgetSpent = false;
};

// The matcher at `from`, within what the budget leaves. It reads forward only and every failure
// runs to the end of its data, so on a prefix it gives the full result or, when the prefix was
// too short, nothing.
[[nodiscard]] std::optional<std::optional<std::int64_t>>
boundedDictEnd(std::int64_t from, ByteView bytes, WorkBudget& budget, DictEndMemo& memo)
{
    if (auto known = memo.find(from)) return *known;
    const auto limit = std::min(count(bytes), from + budget.remaining());
    const auto end = PDFReader::dictionaryEnd(bytes.first(static_cast<std::size_t>(limit)), from);
    if (!end && limit < count(bytes)) return std::nullopt;
    if (!budget.charge(end.value_or(limit) - from)) return std::nullopt;
    memo.store(from, end);
    return end;
}

template <class Match>
[[nodiscard]] EnclosingSearch searchEnclosing(std::int64_t keyOffset, std::int64_t mustContainEnd,
                                              ByteView bytes, WorkBudget* budget, Match match)
{
    const auto lower = std::max<std::int64_t>(0, keyOffset - enclosingDictWindow);
    for (auto i = std::min(count(bytes) - 2, keyOffset); i >= lower; --i) {
        if (budget && !budget->charge(1)) return {std::nullopt, true};
        if (byteAt(bytes, i) != '<' || byteAt(bytes, i + 1) != '<') continue;
        const auto end = match(i);
        if (!end) return {std::nullopt, true};
        if (*end && **end >= mustContainEnd) return {std::pair{i, **end}, false};
    }
    return {};
}

// Offset just after the string value at `k`; absent for any other value. Sets `isHex`.
[[nodiscard]] std::optional<std::int64_t> stringValueEnd(std::int64_t k, ByteView file, bool& isHex)
{
    if (byteAt(file, k) == '(') {
        isHex = false;
        const auto close = findMatchingLiteralStringEnd(k, file);
        if (!close) return std::nullopt;
        return *close + 1;
    }
    if (byteAt(file, k) == '<' && k + 1 < count(file) && byteAt(file, k + 1) != '<') {
        isHex = true;
        for (auto j = k + 1; j < count(file); ++j) {
            if (byteAt(file, j) == '>') return j + 1;
        }
    }
    return std::nullopt;
}

} // namespace

SignatureScan locateSignatureDicts(ByteView file)
{
    SignatureScan scan;
    const auto size = count(file);
    if (size < static_cast<std::int64_t>(contentsKey.size())) return scan;
    WorkBudget budget(size);
    DictEndMemo memo(size);
    const auto stop = [&](std::int64_t at) {
        scan.complete = false;
        scan.stoppedAt = at;
    };

    std::int64_t s = 0;
    while (const auto i = find(contentsKey, file, s)) {
        const auto e = *i + static_cast<std::int64_t>(contentsKey.size());
        s = e;
        if (e < size && isNameContinuation(byteAt(file, e))) continue;
        if (scan.signatures.size() == maximumScanEntries) {
            stop(*i);
            break;
        }
        auto k = e;
        while (k < size && isWhitespace(byteAt(file, k)))
            ++k;
        if (k == size) continue;
        bool isHex = false;
        const auto outerEnd = stringValueEnd(k, file, isHex);
        if (!outerEnd) continue;

        const auto search = searchEnclosing(*i, *outerEnd, file, &budget, [&](std::int64_t from) {
            return boundedDictEnd(from, file, budget, memo);
        });
        if (search.budgetSpent) {
            stop(*i);
            break;
        }
        if (!search.dict) continue;
        const auto [start, end] = *search.dict;
        // Every test is on ASCII keys, which UTF-8 repair leaves as they are, so the raw bytes
        // answer as the repaired text would.
        const auto dict =
            file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        // Both tests read the dictionary a bounded number of times over; one dictionary holding
        // many /Contents keys would be read once per key without this charge.
        if (!budget.charge(end - start)) {
            stop(*i);
            break;
        }
        if (!isSignatureDict(textOf(dict)) || isUsageRightsDict(dict)) continue;
        scan.signatures.push_back({start, end, k, *outerEnd, k + 1, *outerEnd - 1, isHex});
        s = *outerEnd;
    }
    scan.work = budget.spent();
    return scan;
}

std::optional<std::pair<std::int64_t, std::int64_t>>
enclosingDict(std::int64_t keyOffset, std::int64_t mustContainEnd, ByteView bytes)
{
    return searchEnclosing(keyOffset, mustContainEnd, bytes, nullptr,
                           [&](std::int64_t from) {
                               return std::optional<std::optional<std::int64_t>>{
                                   matchDictEnd(from, bytes)};
                           })
        .dict;
}

std::optional<std::int64_t> matchDictEnd(std::int64_t from, ByteView bytes)
{
    return PDFReader::dictionaryEnd(bytes, from);
}

// literal-string skip: "(" raises the depth, ")" closes at depth 0, "\" takes the next byte
std::optional<std::int64_t> findMatchingLiteralStringEnd(std::int64_t openingParen, ByteView bytes)
{
    if (openingParen < 0) return std::nullopt;
    std::int64_t depth = 0;
    for (auto p = openingParen + 1; p < count(bytes); ++p) {
        switch (byteAt(bytes, p)) {
        case '\\': ++p; break;
        case '(': ++depth; break;
        case ')':
            if (depth == 0) return p;
            --depth;
            break;
        default: break;
        }
    }
    return std::nullopt;
}

bool isSignatureDict(std::string_view dictText)
{
    for (const std::string_view marker :
         {"/Type /Sig", "/Type/Sig", "/Type /DocTimeStamp", "/Type/DocTimeStamp"}) {
        if (dictText.find(marker) != std::string_view::npos) return true;
    }
    const auto subFilter = parseName("/SubFilter", dictText);
    if (!subFilter) return false;
    return std::find(SubFilter::all.begin(), SubFilter::all.end(), *subFilter) !=
           SubFilter::all.end();
}

std::set<std::int64_t> usageRightsObjectNumbers(PDFTextView rootDict, const PDFReader& reader)
{
    std::optional<PDFText> perms;
    if (const auto permsObject = PDFReader::topLevelObjectRef("/Perms", rootDict)) {
        try {
            perms = PDFReader::dictionaryBody(bytesOf(reader.objectBodyView(*permsObject)), 0);
        } catch (const SigningError&) {
        }
    }
    if (!perms) {
        try {
            perms = PDFStructure::inlineDictValue("/Perms", rootDict);
        } catch (const SigningError&) {
            return {};
        }
    }
    std::set<std::int64_t> numbers;
    for (const std::string_view key : {"/UR3", "/UR"}) {
        if (const auto number = PDFReader::topLevelObjectRef(key, *perms)) numbers.insert(*number);
    }
    return numbers;
}

} // namespace ZodivevErov::SignatureInspector::detail
