#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/ByteText.hpp"

#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReaderListing.hpp"
#include "ZodivevErov/PDFReaderSections.hpp"
#include "ZodivevErov/UTF8.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <set>
#include <string.h>

namespace ZodivevErov {

using PDFByteUtilities::isWhitespace;
using PDFReaderSections::checkedSum;
using PDFReaderSections::count;
using PDFReaderSections::inside;

struct PDFReader::ObjStmCache {
    std::mutex mutex;
    std::map<std::int64_t, std::shared_ptr<const ObjStm>> byStream;
    // Decoding is a pure function of the file and the budget only grows, so a stream that
    // failed fails again: its failure is kept instead of decoding it once per member asked for.
    std::map<std::int64_t, SigningError> failed;
    PDFReaderSections::DecodeBudget budget;
    // The "endobj" words found so far and the stretches of the file searched for them: every
    // word that starts inside a searched stretch is in `endobjs`. Reading an object searches only
    // what no earlier read searched, so a few objects of a large file cost a few short searches,
    // and every object of a hostile one (many headers, one "endobj" at the end) still costs one
    // pass over the file in all.
    std::mutex endobjMutex;
    std::set<std::int64_t> endobjs;
    std::map<std::int64_t, std::int64_t> searchedForEndobj; // begin to end
};

namespace {

constexpr std::string_view endobjKeyword = "endobj";

// Offset of the first "%PDF-" within the first 1024 bytes.
std::optional<std::int64_t> headerOffset(ByteView data)
{
    return PDFReader::firstRange("%PDF-", data.first(std::min<std::size_t>(data.size(), 1024)), 0);
}

// The offset objects move by, and whether offsets are also looked up in the file's object
// headers; together they decide which repair runs.
struct Repair {
    std::int64_t shift = 0;
    // Some section of the chain had to be searched for, or the map was filled from the headers.
    bool byHeaders = false;
};

// The file's object headers, scanned at most once per parse and only when needed.
class HeaderScan {
public:
    explicit HeaderScan(ByteView data) : data_(data) {}

    const std::map<std::int64_t, std::int64_t>& headers()
    {
        if (!headers_) headers_ = PDFReader::scanObjectHeaders(data_);
        return *headers_;
    }

private:
    ByteView data_;
    std::optional<std::map<std::int64_t, std::int64_t>> headers_;
};

// Junk before the header moves every object by the same shift, so that is tried first; what the
// shift does not explain, and every offset of a chain that had to be searched for, is looked up
// among the file's object headers. Offsets whose header fits are left alone, so an intact file
// is never touched.
void repairOffsets(ByteView data, const Repair& repair, HeaderScan& scan,
                   std::map<std::int64_t, PDFReader::Location>& locations,
                   std::map<std::int64_t, std::int64_t>& repaired, bool& recovered)
{
    const bool byShift = repair.shift != 0;
    if (!byShift && !repair.byHeaders) return;
    const auto move = [&](std::int64_t objNum, PDFReader::Location& location, std::int64_t to) {
        location.offset = to;
        repaired[objNum] = to;
        recovered = true;
    };
    if (byShift) {
        for (auto& [objNum, location] : locations) {
            if (location.kind != PDFReader::Location::Kind::offset) continue;
            if (PDFReader::headerStandsAt(data, location.offset, objNum)) continue;
            const auto moved = checkedSum(location.offset, repair.shift);
            if (moved && PDFReader::headerStandsAt(data, *moved, objNum))
                move(objNum, location, *moved);
        }
    }
    for (auto& [objNum, location] : locations) {
        if (location.kind != PDFReader::Location::Kind::offset) continue;
        if (PDFReader::headerStandsAt(data, location.offset, objNum)) continue;
        const auto& headers = scan.headers();
        if (const auto found = headers.find(objNum); found != headers.end()) {
            move(objNum, location, found->second);
        }
    }
}

// The shift offsets are repaired by: the chain's, else the junk before the header. A writer that
// appends to such a file lists its own objects and sections where they are, so the chain reads
// without a shift while the first revision's objects still stand the junk further on.
std::int64_t repairShift(std::int64_t chainShift, std::int64_t h)
{
    return chainShift != 0 ? chainShift : h;
}

// Why a file without any startxref value cannot be read.
SigningError missingStartxref(ByteView data, std::optional<std::int64_t> header)
{
    if (data.empty()) return SigningError::pdf("source is empty, 0 bytes");
    if (!header) {
        return SigningError::pdf("source is not a PDF, no %PDF- header in the first 1024 bytes");
    }
    return SigningError::pdf("no startxref in source PDF");
}

// Where the newest section was found, and what finding it there says about the file.
struct NewestSection {
    std::int64_t offset = 0;
    // How far the file's offsets are off: the junk before the header, or the distance from the
    // last startxref value to the section the backward search found.
    std::int64_t shift = 0;
    bool located = false;
    bool recovered = false;
};

// The last startxref value, else that value moved by the junk before the header, else the
// nearest section the backward search finds from the end. Older startxref values name older
// revisions, so they come last: a newest revision that only the search finds (often the one
// holding a signature) must not be dropped for an older one.
NewestSection findNewestSection(ByteView data, std::int64_t last, std::int64_t h,
                                PDFReaderSections::SectionReader& sections)
{
    std::optional<SigningError> firstFailure;
    bool firstTriedWasLast = false;
    const auto reads = [&](std::int64_t value, bool isLast) {
        if (!inside(data, value)) return false;
        try {
            (void)sections.read(value);
            return true;
        } catch (const SigningError& failure) {
            if (!firstFailure) {
                firstFailure = failure;
                firstTriedWasLast = isLast;
            }
            return false;
        }
    };
    if (reads(last, true)) return {last};
    if (const auto shifted = h > 0 ? checkedSum(last, h) : std::nullopt;
        shifted && inside(data, *shifted)) {
        try {
            (void)sections.read(*shifted);
            return {*shifted, h, false, true};
        } catch (const SigningError&) {
        }
    }
    if (const auto found = sections.locate(std::nullopt)) {
        return {*found, PDFReader::skippingWhitespace(data, *found) - last, true, true};
    }
    // A section starts, after white space, with "xref" or an object number. An older value
    // where neither stands is passed over unread: only the last value's failure is ever
    // reported, and a file can hold a million such values.
    const auto couldStart = [&](std::int64_t at) {
        const auto start = PDFReader::skippingWhitespace(data, at);
        return PDFReader::matches("xref", data, start) ||
               (start < count(data) && data[static_cast<std::size_t>(start)] >= '0' &&
                data[static_cast<std::size_t>(start)] <= '9');
    };
    // Only a damaged file gets here: the older values need a pass over the whole file.
    const auto values = PDFReader::startxrefValues(data);
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (inside(data, values[i]) && couldStart(values[i]) && reads(values[i], false))
            return {values[i], 0, false, true};
    }
    if (firstTriedWasLast) throw *firstFailure;
    throw SigningError::pdf("startxref offset " + std::to_string(last) +
                            " out of bounds, file is " + std::to_string(count(data)) + " bytes");
}

// An update whose newest table lists nothing leaves even the catalog unplaced: the file's object
// headers are then the only record of where its objects live, and they place every number the
// map lacks. True when that was needed.
bool placeFromHeaders(std::map<std::int64_t, PDFReader::Location>& locations,
                      std::string_view trailerDict, HeaderScan& scan,
                      PDFReaderSections::SectionReader& sections)
{
    const auto root = PDFReader::objectRef("/Root", trailerDict);
    if (!root || locations.contains(*root)) return false;
    for (const auto& [objNum, offset] : scan.headers()) {
        if (locations.try_emplace(objNum, PDFReader::Location::atOffset(offset)).second) {
            sections.countEntry();
        }
    }
    return true;
}

// The security handler's state for the newest trailer, whose /Encrypt reference must name an
// object at a byte offset.
std::optional<PDFCrypt> cryptOf(const PDFReader& reader, ByteView data)
{
    return PDFCrypt::make(reader.trailerDictBytes, [&](std::int64_t objNum) {
        const auto found = reader.locations.find(objNum);
        if (found == reader.locations.end() ||
            found->second.kind != PDFReader::Location::Kind::offset) {
            throw SigningError::pdf("/Encrypt object " + std::to_string(objNum) +
                                    " is not at a byte offset");
        }
        return PDFReader::dictBodyBytesAtOffset(objNum, found->second.offset, data);
    });
}

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A whole token as the C library reads a floating-point number in the C locale: sign, decimal
// or hexadecimal forms, inf, infinity and nan included.
std::optional<double> parseNumber(const std::string& token)
{
    // The C library would skip a leading vertical tab, which is not PDF white space.
    if (token.empty() || token.front() == '\v') return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(token.c_str(), &end, cLocale());
    if (end != token.c_str() + token.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<double>> numbersOfArray(PDFTextView text, std::size_t position)
{
    const auto isWhite = [](char c) { return isWhitespace(static_cast<std::uint8_t>(c)); };
    std::vector<double> numbers;
    for (;;) {
        while (position < text.size() && isWhite(text[position]))
            ++position;
        if (position >= text.size() || text[position] == ']') return numbers;
        auto end = position;
        while (end < text.size() && !isWhite(text[end]) && text[end] != ']')
            ++end;
        const auto value = parseNumber(std::string(text.substr(position, end - position)));
        if (!value) return std::nullopt;
        numbers.push_back(*value);
        position = end;
    }
}

// Text just after "[" when the text from `position` on starts, after full white space, with one.
std::optional<std::size_t> afterArrayOpen(PDFTextView text, std::size_t position)
{
    while (position < text.size() && isWhitespace(static_cast<std::uint8_t>(text[position]))) {
        ++position;
    }
    if (position >= text.size() || text[position] != '[') return std::nullopt;
    return position + 1;
}

} // namespace

bool PDFReader::headerStandsAt(ByteView data, std::int64_t at, std::int64_t objNum)
{
    if (!inside(data, at)) return false;
    auto position = skippingWhitespace(data, at);
    if (readInt(data, position) != objNum) return false;
    position = skipWhitespace(data, position);
    if (!readInt(data, position)) return false;
    position = skipWhitespace(data, position);
    return matches("obj", data, position);
}

PDFReader::Location PDFReader::Location::atOffset(std::int64_t offset)
{
    Location location;
    location.offset = offset;
    return location;
}

PDFReader::Location PDFReader::Location::inObjectStream(std::int64_t stream, std::int64_t index)
{
    Location location;
    location.kind = Kind::inStream;
    location.stream = stream;
    location.index = index;
    return location;
}

PDFReader PDFReader::parse(std::shared_ptr<const Bytes> file)
{
    const auto length = file ? file->size() : 0;
    return parse(std::move(file), length);
}

PDFReader PDFReader::parse(std::shared_ptr<const Bytes> file, std::size_t length)
{
    if (!file) file = std::make_shared<const Bytes>();
    const ByteView view(file->data(), std::min(length, file->size()));
    return parseView(view, std::move(file));
}

PDFReader PDFReader::parse(Bytes file)
{
    return parse(std::make_shared<const Bytes>(std::move(file)));
}

PDFReader PDFReader::parseView(ByteView data, std::shared_ptr<const Bytes> owner)
{
    try {
        return readChain(data, std::move(owner));
    } catch (const PDFReaderSections::ParseBudgetExceeded& exceeded) {
        throw exceeded.error();
    }
}

PDFReader PDFReader::readChain(ByteView data, std::shared_ptr<const Bytes> owner)
{
    const auto last = lastStartxrefValue(data);
    const auto header = headerOffset(data);
    if (!last) throw missingStartxref(data, header);
    const std::int64_t h = header.value_or(0);

    PDFReaderSections::SectionReader sections(data);
    const auto newest = findNewestSection(data, *last, h, sections);
    auto chain = sections.followChain(newest.offset, h, newest.shift);
    if (!chain.trailer) throw SigningError::pdf("no usable trailer in xref chain");

    PDFReader reader;
    reader.sectionOffset = skippingWhitespace(data, newest.offset);
    reader.usesXRefStream = !matches("xref", data, reader.sectionOffset);
    reader.recovered = newest.recovered || chain.recovered;
    reader.locations = std::move(chain.locations);
    reader.trailerDictBytes = std::move(*chain.trailer);
    reader.trailerDict = utf8Repaired(reader.trailerDictBytes);

    HeaderScan scan(data);
    const bool placed = placeFromHeaders(reader.locations, reader.trailerDict, scan, sections);
    if (placed) reader.recovered = true;
    const Repair repair{repairShift(chain.shift, h), newest.located || chain.located || placed};
    repairOffsets(data, repair, scan, reader.locations, reader.repairedOffsets, reader.recovered);
    if (h > 0 && chain.shift == h) reader.headerShift = h;

    reader.crypt = cryptOf(reader, data);
    reader.bytes = data;
    reader.file_ = std::move(owner);
    reader.cache = std::make_shared<ObjStmCache>();
    reader.cache->budget = sections.decodeBudget();
    return reader;
}

PDFText PDFReader::objectBody(std::int64_t objNum) const
{
    return PDFText(objectBodyView(objNum));
}

PDFTextView PDFReader::objectBodyView(std::int64_t objNum) const
{
    const auto found = locations.find(objNum);
    if (found == locations.end()) {
        throw SigningError::pdf("object " + std::to_string(objNum) + " not in xref");
    }
    const auto& location = found->second;
    if (location.kind == Location::Kind::offset) {
        const auto start = bodyStart(objNum, location.offset, bytes);
        const auto end = nextEndobj(start);
        if (!end) {
            throw SigningError::pdf("object " + std::to_string(objNum) + ": no endobj");
        }
        return trimmedView(ByteText::textOf(bytes).substr(static_cast<std::size_t>(start),
                                                          static_cast<std::size_t>(*end - start)));
    }
    // The stream stays in the cache, which every copy of the reader holds, so the view does not
    // outlive its text.
    const auto stm = objStm(location.stream);
    const auto s = std::to_string(location.stream);
    const auto i = std::to_string(location.index);
    if (location.index < 0 || location.index >= static_cast<std::int64_t>(stm->members.size())) {
        throw SigningError::pdf("objstm " + s + " has no member index " + i);
    }
    const auto index = static_cast<std::size_t>(location.index);
    // A member shows only the object its header names: a reader that took member i blindly
    // would show another object than readers that look members up by number.
    const auto member = stm->memberFor(objNum, index);
    if (!member) {
        throw SigningError::pdf("objstm " + s + " member " + i + " is object " +
                                std::to_string(stm->members[index].number) + ", not " +
                                std::to_string(objNum));
    }
    return stm->text(*member);
}

PDFTextView PDFReader::objectDictionaryView(std::int64_t objNum) const
{
    if (const auto dictionary = dictionaryFollowedByEndobj(objNum)) return *dictionary;
    const auto body = objectBodyView(objNum);
    return dictionaryBodyView(ByteText::bytesOf(body), 0);
}

std::optional<PDFTextView> PDFReader::dictionaryFollowedByEndobj(std::int64_t objNum) const
{
    // Form fields, annotations and the like are read by the thousand, and almost all are small
    // dictionaries closed by "endobj". Finding their end by the "endobj" search takes a lock
    // and a look into the searched stretches for each, which costs more than the read itself.
    // A dictionary of more than this is left to the search, so that an unclosed one costs no
    // more than this before it is.
    constexpr std::int64_t mostBalanced = 4096;
    const auto found = locations.find(objNum);
    if (found == locations.end() || found->second.kind != Location::Kind::offset)
        return std::nullopt;
    const auto open = skippingWhitespace(bytes, bodyStart(objNum, found->second.offset, bytes));
    const auto window = std::min<std::int64_t>(count(bytes), open + mostBalanced);
    const auto end = dictionaryEnd(bytes.first(static_cast<std::size_t>(window)), open);
    if (!end) return std::nullopt;
    // The same cut as the search's only when the first "endobj" after the header is the one
    // after the dictionary: one inside it, say in a string, would end the object there.
    const auto dictionary = ByteText::textOf(bytes).substr(static_cast<std::size_t>(open),
                                                           static_cast<std::size_t>(*end - open));
    if (dictionary.find(endobjKeyword) != PDFTextView::npos) return std::nullopt;
    if (!matches(endobjKeyword, bytes, skippingWhitespace(bytes, *end))) return std::nullopt;
    return dictionary;
}

PDFTextView PDFReader::ObjStm::text(std::size_t index) const
{
    const auto& member = members[index];
    return {reinterpret_cast<const char*>(decoded.data()) + member.begin, member.length};
}

std::optional<std::size_t> PDFReader::ObjStm::memberFor(std::int64_t number,
                                                        std::size_t index) const
{
    if (members[index].number == number) return index;
    // A binary search for the first of that number in object-number order.
    const auto order = [&](std::size_t k) { return byNumber.empty() ? k : byNumber[k]; };
    std::size_t low = 0;
    std::size_t high = members.size();
    while (low < high) {
        const auto middle = low + (high - low) / 2;
        if (members[order(middle)].number < number)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < members.size() && members[order(low)].number == number) return order(low);
    return std::nullopt;
}

std::optional<std::int64_t> PDFReader::nextEndobj(std::int64_t from) const
{
    const auto all = ByteText::textOf(bytes);
    const std::lock_guard lock(cache->endobjMutex);
    auto& searched = cache->searchedForEndobj;
    const auto markSearched = [&](std::int64_t begin, std::int64_t end) {
        auto next = searched.lower_bound(begin);
        if (next != searched.begin()) {
            if (const auto previous = std::prev(next); previous->second >= begin) {
                begin = previous->first;
                end = std::max(end, previous->second);
                next = searched.erase(previous);
            }
        }
        for (; next != searched.end() && next->first <= end; next = searched.erase(next)) {
            end = std::max(end, next->second);
        }
        searched.emplace(begin, end);
    };
    const auto size = count(bytes);
    for (auto position = std::max<std::int64_t>(from, 0); position < size;) {
        auto next = searched.upper_bound(position);
        if (next != searched.begin()) {
            if (const auto stretch = std::prev(next); stretch->second > position) {
                const auto word = cache->endobjs.lower_bound(position);
                if (word != cache->endobjs.end() && *word < stretch->second) return *word;
                position = stretch->second;
                continue;
            }
        }
        // Words that start before the next searched stretch, which may end inside it.
        const auto until = next == searched.end() ? size : next->first;
        const auto windowEnd = std::min<std::int64_t>(
            until + static_cast<std::int64_t>(endobjKeyword.size()) - 1, size);
        const auto found = all.substr(0, static_cast<std::size_t>(windowEnd))
                               .find(endobjKeyword, static_cast<std::size_t>(position));
        if (found != std::string_view::npos) {
            const auto at = static_cast<std::int64_t>(found);
            cache->endobjs.insert(at);
            markSearched(position, at + 1);
            return at;
        }
        markSearched(position, until);
        position = until;
    }
    return std::nullopt;
}

std::pair<PDFText, Bytes> PDFReader::rawStream(std::int64_t objNum) const
{
    const auto found = locations.find(objNum);
    if (found == locations.end() || found->second.kind != Location::Kind::offset) {
        throw SigningError::pdf("stream " + std::to_string(objNum) + " is not at a byte offset");
    }
    auto dict = dictBodyAtOffset(objNum, found->second.offset, bytes);
    const auto data = streamData(objNum, found->second.offset, dict, bytes);
    return {std::move(dict), Bytes(data.begin(), data.end())};
}

Bytes PDFReader::decodeCharged(ByteView payload, PDFTextView dict) const
{
    const std::lock_guard lock(cache->mutex);
    auto decoded = cache->budget.decode(payload, dict);
    if (!decoded) throw SigningError::pdf(PDFReaderSections::DecodeBudget::exceededMessage());
    return std::move(*decoded);
}

bool PDFReader::isInObjectStream(std::int64_t objNum) const
{
    const auto found = locations.find(objNum);
    return found != locations.end() && found->second.kind == Location::Kind::inStream;
}

std::optional<std::int64_t> PDFReader::generation(std::int64_t objNum) const
{
    const auto found = locations.find(objNum);
    if (found == locations.end()) return std::nullopt;
    if (found->second.kind == Location::Kind::inStream) return 0;
    if (!inside(bytes, found->second.offset)) return std::nullopt;
    auto position = skippingWhitespace(bytes, found->second.offset);
    if (readInt(bytes, position) != objNum) return std::nullopt;
    position = skipWhitespace(bytes, position);
    return readInt(bytes, position);
}

std::optional<std::vector<double>> PDFReader::numberArray(std::string_view key,
                                                          PDFTextView dictText) const
{
    const auto afterKey = topLevelIndexAfterKey(key, dictText);
    if (!afterKey) return std::nullopt;
    if (const auto open = afterArrayOpen(dictText, static_cast<std::size_t>(*afterKey))) {
        return numbersOfArray(dictText, *open);
    }
    const auto ref = topLevelObjectRef(key, dictText);
    if (!ref) return std::nullopt;
    PDFTextView body;
    try {
        body = objectBodyView(*ref);
    } catch (const SigningError&) {
        return std::nullopt;
    }
    const auto open = afterArrayOpen(body, 0);
    if (!open) return std::nullopt;
    return numbersOfArray(body, *open);
}

std::optional<std::string> PDFReader::rawArrayText(std::string_view key, ByteView data)
{
    const auto strings = PDFCrypt::stringArray(key, data);
    if (!strings || strings->empty()) return std::nullopt;
    const auto& first = strings->front();
    const auto& second = strings->size() > 1 ? (*strings)[1] : first;
    return "[<" + ByteText::upperHex(first) + "><" + ByteText::upperHex(second) + ">]";
}

namespace {

constexpr std::string_view startxrefKeyword = "startxref";

// The integer after the "startxref" at `at`, read as intAfter reads it but without a thrown
// failure: a file can be made of nothing but such words.
std::optional<std::int64_t> valueAfterStartxref(ByteView data, std::size_t at)
{
    auto position =
        PDFReader::skipWhitespace(data, static_cast<std::int64_t>(at + startxrefKeyword.size()));
    return PDFReader::readInt(data, position);
}

} // namespace

std::optional<std::int64_t> PDFReader::lastStartxrefValue(ByteView data)
{
    constexpr auto& keyword = startxrefKeyword;
    // Backwards from the end, where a readable file has it: a whole-file pass is for damaged
    // files only.
    for (std::size_t end = data.size(); end >= keyword.size();) {
        const auto* first = static_cast<const std::uint8_t*>(
            ::memrchr(data.data(), keyword.front(), end - keyword.size() + 1));
        if (first == nullptr) break;
        const auto at = static_cast<std::size_t>(first - data.data());
        if (std::memcmp(first, keyword.data(), keyword.size()) == 0) {
            if (const auto value = valueAfterStartxref(data, at)) return value;
        }
        end = at + keyword.size() - 1;
    }
    return std::nullopt;
}

std::vector<std::int64_t> PDFReader::startxrefValues(ByteView data)
{
    constexpr auto& keyword = startxrefKeyword;
    // "startxref" cannot overlap itself, so its occurrences found forwards are the ones a
    // backward search finds.
    std::vector<std::int64_t> values;
    const auto all = ByteText::textOf(data);
    for (auto at = all.find(keyword); at != std::string_view::npos;
         at = all.find(keyword, at + keyword.size())) {
        if (const auto value = valueAfterStartxref(data, at)) values.push_back(*value);
    }
    std::reverse(values.begin(), values.end());
    return values;
}

std::int64_t PDFReader::intAfter(std::string_view keyword, std::int64_t at, ByteView data)
{
    // CR and LF belong to the white space without form feed, so one skip covers both steps.
    auto position = skipWhitespace(data, at + static_cast<std::int64_t>(keyword.size()));
    if (const auto value = readInt(data, position)) return *value;
    throw SigningError::pdf("no integer after '" + std::string(keyword) + "'");
}

std::optional<std::int64_t> PDFReader::locateSection(ByteView data,
                                                     std::optional<std::int64_t> before)
{
    PDFReaderSections::SectionReader sections(data);
    try {
        return sections.locate(before);
    } catch (const PDFReaderSections::ParseBudgetExceeded&) {
        return std::nullopt;
    }
}

std::map<std::int64_t, std::int64_t> PDFReader::scanObjectHeaders(ByteView data)
{
    std::map<std::int64_t, std::int64_t> headers;
    const auto length = count(data);
    std::int64_t lineStart = 0;
    while (lineStart < length) {
        auto position = lineStart;
        if (const auto number = readInt(data, position)) {
            position = skipWhitespace(data, position);
            if (readInt(data, position)) {
                position = skipWhitespace(data, position);
                if (matches("obj", data, position)) headers[*number] = lineStart;
            }
        }
        // The next line starts after the first line break of this one, even where the header
        // read above ran on across it: "7\n8 0 obj" holds a header on its second line.
        lineStart = std::find_if(data.begin() + lineStart, data.end(),
                                 [](std::uint8_t byte) { return byte == '\n' || byte == '\r'; }) -
                    data.begin();
        while (lineStart < length && (data[lineStart] == '\n' || data[lineStart] == '\r'))
            ++lineStart;
    }
    return headers;
}

PDFReader::ObjStm PDFReader::decodeObjStm(std::int64_t offset, std::int64_t stmNum, ByteView data,
                                          const std::optional<PDFCrypt>& crypt)
{
    return PDFReaderSections::decodeObjectStream(offset, stmNum, data, crypt, nullptr);
}

std::shared_ptr<const PDFReader::ObjStm> PDFReader::objStm(std::int64_t stmNum) const
{
    const std::lock_guard lock(cache->mutex);
    if (const auto found = cache->byStream.find(stmNum); found != cache->byStream.end()) {
        return found->second;
    }
    const auto location = locations.find(stmNum);
    if (location == locations.end() || location->second.kind != Location::Kind::offset) {
        throw SigningError::pdf("objstm " + std::to_string(stmNum) + " not at a byte offset");
    }
    if (const auto failed = cache->failed.find(stmNum); failed != cache->failed.end()) {
        throw failed->second;
    }
    try {
        auto decoded = std::make_shared<const ObjStm>(PDFReaderSections::decodeObjectStream(
            location->second.offset, stmNum, bytes, crypt, &cache->budget));
        cache->byStream.emplace(stmNum, decoded);
        return decoded;
    } catch (const SigningError& failure) {
        cache->failed.emplace(stmNum, failure);
        throw;
    }
}

std::optional<PDFReaderListing::Listing> PDFReaderListing::listing(ByteView data)
{
    const auto last = PDFReader::lastStartxrefValue(data);
    if (!last) return std::nullopt;
    const std::int64_t h = headerOffset(data).value_or(0);
    try {
        PDFReaderSections::SectionReader sections(data);
        const auto newest = findNewestSection(data, *last, h, sections);
        Listing result;
        result.shift =
            repairShift(sections.followChain(newest.offset, h, newest.shift, &result).shift, h);
        // The newest section's link is the startxref value, wherever the section was found.
        if (!result.sections.empty()) result.sections.front().link = *last;
        return result;
    } catch (const SigningError&) {
    } catch (const PDFReaderSections::ParseBudgetExceeded&) {
    }
    return std::nullopt;
}

void verifySealedCrossReferenceChain(ByteView file)
{
    const auto reader = PDFReader::parseView(file, nullptr);
    const auto last = PDFReader::lastStartxrefValue(file);
    if (!last || *last >= static_cast<std::int64_t>(file.size()) ||
        PDFReader::skippingWhitespace(file, *last) != reader.sectionOffset) {
        throw SigningError::pdf("sealed output does not read through its own startxref");
    }
}

} // namespace ZodivevErov
