#include "ZodivevErov/PDFReaderSections.hpp"
#include "ZodivevErov/UTF8.hpp"

#include "ZodivevErov/PDFByteUtilities.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>

namespace ZodivevErov::PDFReaderSections {

using ByteText::isDigit;
using PDFByteUtilities::isWhitespace;

namespace {

constexpr std::size_t maxChainEntries = 1024;
constexpr int maxFailedTries = 64;
// How far before "/XRef" the backward search looks for its object's "obj".
constexpr std::int64_t objectHeaderWindow = 4096;

[[noreturn]] void fail(const std::string& message)
{
    throw SigningError::pdf(message);
}

std::string decimal(std::int64_t value)
{
    return std::to_string(value);
}

std::string_view chars(ByteView data, std::int64_t begin, std::int64_t end)
{
    return {reinterpret_cast<const char*>(data.data()) + begin,
            static_cast<std::size_t>(end - begin)};
}

// A decimal integer filling the whole piece, with an optional sign: "+5", "-5", "5".
std::optional<std::int64_t> wholeInteger(std::string_view piece)
{
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto* end = piece.data() + piece.size();
    const auto [stop, error] = std::from_chars(piece.data(), end, value);
    if (piece.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Byte following a keyword that ends the keyword for the backward search (the braces are not
// in this list).
bool endsKeyword(ByteView data, std::int64_t at)
{
    if (at >= count(data)) return true;
    const auto byte = data[static_cast<std::size_t>(at)];
    return isWhitespace(byte) ||
           (PDFByteUtilities::isDelimiter(byte) && byte != '{' && byte != '}');
}

// One line of a classic table: up to the first CR or LF; the next starts after one CR, then
// one LF.
struct Line {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t next = 0;
};

Line lineAt(ByteView data, std::int64_t position)
{
    const auto length = count(data);
    Line line{position, position, position};
    if (position >= length) return line;
    auto end = position;
    while (end < length && data[end] != '\r' && data[end] != '\n')
        ++end;
    line.end = end;
    line.next = end;
    if (line.next < length && data[line.next] == '\r') ++line.next;
    if (line.next < length && data[line.next] == '\n') ++line.next;
    return line;
}

// The pieces of a line between blanks and tabs: the first few, and how many there are.
struct Pieces {
    static constexpr std::size_t kept = 3;
    std::string_view piece[kept];
    std::size_t total = 0;
};

Pieces piecesOf(std::string_view line)
{
    Pieces pieces;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size()) break;
        const auto start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (pieces.total < Pieces::kept) pieces.piece[pieces.total] = line.substr(start, i - start);
        ++pieces.total;
    }
    return pieces;
}

// Finds the object header in front of "/XRef" for the backward search. Positions are asked for
// in decreasing order, so each byte is examined at most once per search (a file full of "/XRef"
// must not cost 4096 bytes per occurrence).
class ObjectHeaderFinder {
public:
    explicit ObjectHeaderFinder(ByteView data) : data_(data) {}

    std::optional<std::int64_t> before(std::int64_t keyword)
    {
        const auto target = keyword - 3;
        const auto floor = std::max<std::int64_t>(0, keyword - objectHeaderWindow);
        if (found_ == none || found_ > target) {
            found_ = none;
            cursor_ = std::min(cursor_, target);
            for (; cursor_ >= floor; --cursor_) {
                if (isObjKeyword(cursor_)) {
                    found_ = cursor_--;
                    break;
                }
            }
        }
        if (found_ == none || found_ < floor) return std::nullopt;
        return numberBefore(found_);
    }

private:
    // "obj" with full white space before it and white space or a delimiter (or the end) after.
    bool isObjKeyword(std::int64_t at) const
    {
        return at >= 1 && PDFReader::matches("obj", data_, at) && isWhitespace(data_[at - 1]) &&
               endsKeyword(data_, at + 3);
    }

    // From "obj" backwards: white space, the generation's digits, white space (possibly none),
    // the object number's digits; the offset of the number's first digit.
    std::optional<std::int64_t> numberBefore(std::int64_t obj) const
    {
        auto i = obj - 1;
        while (i >= 0 && isWhitespace(data_[i]))
            --i;
        if (i < 0 || !isDigit(data_[i])) return std::nullopt;
        while (i >= 0 && isDigit(data_[i]))
            --i;
        while (i >= 0 && isWhitespace(data_[i]))
            --i;
        if (i < 0 || !isDigit(data_[i])) return std::nullopt;
        while (i > 0 && isDigit(data_[i - 1]))
            --i;
        return i;
    }

    ByteView data_;
    std::int64_t cursor_ = std::numeric_limits<std::int64_t>::max();
    // The nearest "obj" at or below the last target, or none; every position between it and the
    // last target is known not to hold one.
    static constexpr std::int64_t none = -1;
    std::int64_t found_ = none;
};

// Merges a section's rows into the chain's map: a number the map places or a newer section
// freed keeps that. A free row frees its number for older sections; with `deferFrees` the freed
// numbers are returned instead, to take effect later. Rows come mostly in ascending order, so
// each insertion is hinted by the previous one.
std::vector<std::int64_t> merge(const Section& section, Chain& chain, bool deferFrees)
{
    std::unordered_set<std::int64_t> deferred;
    auto hint = chain.locations.end();
    const auto take = [&](const Row& row, bool ascending) {
        if (!row.location) {
            if (chain.locations.contains(row.number)) return;
            (deferFrees ? deferred : chain.freed).insert(row.number);
            return;
        }
        // Most files free nothing: skip hashing every row against empty sets.
        if ((!chain.freed.empty() && chain.freed.contains(row.number)) ||
            (!deferred.empty() && deferred.contains(row.number))) {
            return;
        }
        const auto placed = chain.locations.try_emplace(hint, row.number, *row.location);
        // The next ascending number goes just after this one. Stepping past the last node
        // climbs to the root; the end is where the next one goes then.
        hint =
            !ascending || placed == std::prev(chain.locations.end()) ? placed : std::next(placed);
    };
    if (section.laterRowsWin) {
        // Backwards, so that the last row for a number is the one taken; descending keys go
        // just before the previous insertion.
        for (auto it = section.rows.rbegin(); it != section.rows.rend(); ++it)
            take(*it, false);
    } else {
        for (const auto& row : section.rows)
            take(row, true);
    }
    return {deferred.begin(), deferred.end()};
}

// Frees the numbers a hybrid section's table listed as free, now that its stream has placed
// what it places.
void freeAfterStream(const std::vector<std::int64_t>& numbers, Chain& chain)
{
    for (const auto number : numbers) {
        if (!chain.locations.contains(number)) chain.freed.insert(number);
    }
}

// A big-endian unsigned field; a field wider than eight bytes keeps its last eight.
std::uint64_t field(const Bytes& row, std::size_t at, std::int64_t width)
{
    std::uint64_t value = 0;
    for (std::int64_t k = 0; k < width; ++k)
        value = (value << 8) | row[at + static_cast<std::size_t>(k)];
    return value;
}

// The integers of an object stream's header in order: the pieces between full white space that
// read as decimal integers, a sign allowed; other pieces are passed over.
class HeaderIntegers {
public:
    explicit HeaderIntegers(std::string_view header) : header_(header) {}

    std::optional<std::int64_t> next()
    {
        while (at_ < header_.size()) {
            while (at_ < header_.size() && isWhite(header_[at_]))
                ++at_;
            const auto start = at_;
            while (at_ < header_.size() && !isWhite(header_[at_]))
                ++at_;
            if (at_ > start) {
                if (const auto value = wholeInteger(header_.substr(start, at_ - start)))
                    return value;
            }
        }
        return std::nullopt;
    }

private:
    static bool isWhite(char c) { return isWhitespace(static_cast<std::uint8_t>(c)); }

    std::string_view header_;
    std::size_t at_ = 0;
};

// Orders the members by number for the look-up, unless the header lists them in that order.
void sortByNumber(PDFReader::ObjStm& stm)
{
    const auto& members = stm.members;
    const auto numberBefore = [](const auto& a, const auto& b) { return a.number < b.number; };
    if (std::is_sorted(members.begin(), members.end(), numberBefore)) return;
    stm.byNumber.resize(members.size());
    for (std::size_t k = 0; k < members.size(); ++k)
        stm.byNumber[k] = k;
    std::stable_sort(stm.byNumber.begin(), stm.byNumber.end(), [&](std::size_t a, std::size_t b) {
        return numberBefore(members[a], members[b]);
    });
}

} // namespace

RowLayout rowLayout(PDFTextView dict)
{
    const auto size = PDFReader::intValue("/Size", dict);
    if (!size) fail("xref stream missing /Size");
    const auto widths = PDFReader::intArray("/W", dict);
    if (!widths || widths->size() != 3) fail("xref stream missing/invalid /W");
    auto index = PDFReader::intArray("/Index", dict);
    if (index && index->size() % 2 != 0) fail("xref stream /Index must have an even count");
    if (!index) index = std::vector<std::int64_t>{0, *size};
    return {{(*widths)[0], (*widths)[1], (*widths)[2]}, std::move(*index)};
}

void RawRows::add(std::int64_t number, std::int64_t kind, std::int64_t first, std::int64_t second)
{
    if (!rows_.empty() && number <= rows_.back().number) ascending_ = false;
    rows_.push_back({number, kind, first, second});
}

bool RawRows::ambiguous()
{
    if (ascending_) return false;
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Raw& a, const Raw& b) { return a.number < b.number; });
    for (std::size_t k = 1; k < rows_.size(); ++k) {
        const auto& a = rows_[k - 1];
        const auto& b = rows_[k];
        if (a.number == b.number &&
            (a.kind != b.kind || a.first != b.first || a.second != b.second)) {
            return true;
        }
    }
    return false;
}

bool DecodeBudget::charge(std::int64_t amount)
{
    if (amount < 0 || amount > PDFReader::decodedStreamBudget - used_) return false;
    used_ += amount;
    return true;
}

std::optional<Bytes> DecodeBudget::decode(ByteView payload, PDFTextView dict)
{
    const auto left = static_cast<std::size_t>(PDFReader::decodedStreamBudget - used_);
    auto decoded = PDFReader::decodeStreamWithin(payload, dict, left);
    if (!decoded || !charge(count(*decoded))) return std::nullopt;
    return decoded;
}

std::string DecodeBudget::exceededMessage()
{
    return "decoded stream data exceeds " + decimal(PDFReader::decodedStreamBudget) + " bytes";
}

SectionReader::SectionReader(ByteView data) : data_(data)
{
    // Reading every section once and one backward search over the file stay far below this;
    // only a file built to send the repair round in circles reaches it.
    constexpr std::int64_t factor = 16;
    constexpr std::int64_t floor = 16LL * 1024 * 1024;
    workLimit_ = count(data) * factor + floor;
}

void SectionReader::countEntry()
{
    if (!decodeBudget_.charge(DecodeBudget::entryCost)) {
        throw ParseBudgetExceeded("xref lists more than " + decimal(entries_) + " objects");
    }
    ++entries_;
}

void SectionReader::chargeWork(std::int64_t amount)
{
    work_ += amount;
    if (work_ > workLimit_) {
        throw ParseBudgetExceeded("xref reading exceeds its work budget of " + decimal(workLimit_) +
                                  " bytes");
    }
}

const Section& SectionReader::read(std::int64_t offset)
{
    const auto start = PDFReader::skippingWhitespace(data_, offset);
    // The start after white space decides the result: a classic table is read there, and a
    // stream's header and "stream" keyword are found from the offset with nothing in between.
    if (const auto known = byStart_.find(start); known != byStart_.end()) return known->second;
    if (const auto failed = failures_.find(offset); failed != failures_.end()) throw failed->second;
    auto section =
        PDFReader::matches("xref", data_, start) ? readClassic(start) : readStream(offset);
    return byStart_.emplace(start, std::move(section)).first->second;
}

void SectionReader::reserveRows(std::vector<Row>& rows, std::int64_t entries,
                                std::int64_t bytesLeft) const
{
    // A hint only, bounded by what the budget affords and by the shortest line an entry can be
    // ("0 0 n" and an end of line), so a claimed count cannot make us reserve much. Growth stays
    // geometric: a table of many one-entry subsections must not reallocate for each.
    const auto room =
        std::min({entries, bytesLeft / 6, decodeBudget_.remaining() / DecodeBudget::entryCost});
    const auto wanted = rows.size() + static_cast<std::size_t>(std::max<std::int64_t>(room, 0));
    if (wanted > rows.capacity()) rows.reserve(std::max(wanted, rows.capacity() * 2));
}

Section SectionReader::readClassic(std::int64_t at)
{
    Section section;
    section.laterRowsWin = true;
    RawRows raw;
    const auto length = count(data_);
    auto position = PDFReader::skipWhitespace(data_, at + 4);
    for (;;) {
        if (position >= length || PDFReader::matches("trailer", data_, position)) break;
        const auto header = lineAt(data_, position);
        const auto pieces = piecesOf(chars(data_, header.begin, header.end));
        const auto first = pieces.total == 2 ? wholeInteger(pieces.piece[0]) : std::nullopt;
        const auto entries = pieces.total == 2 ? wholeInteger(pieces.piece[1]) : std::nullopt;
        // A count below 0, or numbers that run past the integer range, end the table like any
        // other line that is not a subsection header.
        if (!first || !entries || *entries < 0 ||
            (*entries > 0 && !checkedSum(*first, *entries - 1))) {
            break;
        }
        position = header.next;
        reserveRows(section.rows, *entries, length - position);
        auto number = *first;
        if (number == 1) {
            const auto next = lineAt(data_, position);
            if (chars(data_, next.begin, next.end).starts_with("0000000000 65535 f")) number = 0;
        }
        for (std::int64_t k = 0; k < *entries; ++k) {
            const auto line = lineAt(data_, position);
            position = line.next;
            const auto text = chars(data_, line.begin, line.end);
            const auto entry = piecesOf(text);
            if (entry.total < 3) {
                chargeWork(position - at);
                fail(
                    "malformed xref entry: '" +
                    utf8Repaired(data_.subspan(static_cast<std::size_t>(line.begin), text.size())) +
                    "'");
            }
            if (number + k == 0) continue;
            const auto offset = wholeInteger(entry.piece[0]);
            // Pieces that are no integers count as one value: such rows are junk either way.
            constexpr auto junk = std::numeric_limits<std::int64_t>::min();
            const auto type = entry.piece[2] == "n" ? 1 : entry.piece[2] == "f" ? 0 : 3;
            raw.add(number + k, type, offset.value_or(junk),
                    wholeInteger(entry.piece[1]).value_or(junk));
            if (entry.piece[2] == "n" && offset && *offset > 0) {
                countEntry();
                section.rows.push_back({number + k, PDFReader::Location::atOffset(*offset)});
            } else if (entry.piece[2] == "f") {
                countEntry();
                section.rows.push_back({number + k, std::nullopt});
            }
        }
    }
    section.ambiguous = raw.ambiguous();
    const auto trailer = PDFReader::firstRange("trailer", data_, position);
    chargeWork((trailer ? *trailer : length) - at);
    if (!trailer) fail("no trailer after classic xref");
    section.trailer = PDFReader::dictionaryBodyBytes(data_, *trailer + 7);
    const auto trailerText = PDFReader::text(section.trailer);
    section.prev = PDFReader::intValue("/Prev", trailerText);
    section.xrefStm = PDFReader::intValue("/XRefStm", trailerText);
    return section;
}

Section SectionReader::readStream(std::int64_t offset)
{
    auto position = PDFReader::skippingWhitespace(data_, offset);
    const auto objNum = PDFReader::readInt(data_, position);
    if (!objNum) fail("xref-stream: no object number at offset " + decimal(offset));
    const auto dict = xrefStreamDictionary(*objNum, offset);
    const auto layout = rowLayout(dict);
    const auto rows = decodedRows(*objNum, offset, dict);
    Section section;
    section.rows = rowsOf(rows, layout, section.ambiguous);
    section.trailer = PDFReader::bytesOfText(dict);
    section.prev = PDFReader::intValue("/Prev", dict);
    return section;
}

void SectionReader::chargeFailedCut(std::int64_t offset)
{
    // A header without "obj" fails before any scan.
    auto position = PDFReader::skippingWhitespace(data_, offset);
    (void)PDFReader::readInt(data_, position);
    position = PDFReader::skipWhitespace(data_, position);
    (void)PDFReader::readInt(data_, position);
    if (PDFReader::matches("obj", data_, PDFReader::skipWhitespace(data_, position))) {
        chargeWork(count(data_) - offset);
    }
}

PDFText SectionReader::xrefStreamDictionary(std::int64_t objNum, std::int64_t offset)
{
    PDFText dict;
    try {
        dict = PDFReader::dictBodyAtOffset(objNum, offset, data_);
    } catch (const SigningError&) {
        chargeFailedCut(offset);
        throw;
    }
    chargeWork(static_cast<std::int64_t>(dict.size()));
    if (dict.find("/XRef") == PDFText::npos) {
        fail("section at " + decimal(offset) + " is neither classic xref nor /Type /XRef");
    }
    return dict;
}

Bytes SectionReader::decodedRows(std::int64_t objNum, std::int64_t offset, PDFTextView dict)
{
    ByteView payload;
    try {
        payload = PDFReader::streamData(objNum, offset, dict, data_);
    } catch (const SigningError&) {
        chargeFailedCut(offset);
        throw;
    }
    chargeWork(payload.data() + payload.size() - (data_.data() + offset));
    auto rows = decodeBudget_.decode(payload, dict);
    if (!rows) throw ParseBudgetExceeded(DecodeBudget::exceededMessage());
    return std::move(*rows);
}

std::vector<Row> SectionReader::rowsOf(const Bytes& rows, const RowLayout& layout, bool& ambiguous)
{
    const auto [w0, w1, w2] = layout.widths;
    const auto w01 = checkedSum(w0, w1);
    const auto rowWidth = w01 ? checkedSum(*w01, w2) : std::nullopt;
    if (!rowWidth) fail("xref stream missing/invalid /W");
    if (*rowWidth == 0) fail("xref stream /W all-zero");

    // Rows are paid for before any is built: a few kilobytes of a stream decode to millions.
    std::int64_t listed = 0;
    for (std::size_t pair = 1; pair < layout.index.size(); pair += 2)
        listed = checkedSum(listed, std::max<std::int64_t>(layout.index[pair], 0))
                     .value_or(std::numeric_limits<std::int64_t>::max());
    const auto affordable = decodeBudget_.remaining() / DecodeBudget::entryCost;
    if (std::min(listed, count(rows) / *rowWidth) > affordable) {
        throw ParseBudgetExceeded("xref lists more than " + decimal(entries_ + affordable) +
                                  " objects");
    }
    std::vector<Row> result;
    result.reserve(static_cast<std::size_t>(std::min(listed, count(rows) / *rowWidth)));
    RawRows raw;
    std::size_t at = 0;
    for (std::size_t pair = 0; pair < layout.index.size(); pair += 2) {
        const auto start = layout.index[pair];
        const auto rowCount = layout.index[pair + 1];
        for (std::int64_t k = 0; k < rowCount; ++k) {
            // Cannot overrun: the row's width is checked against what remains before reading.
            if (static_cast<std::int64_t>(rows.size() - at) < *rowWidth) {
                fail("xref stream truncated reading row");
            }
            const auto number = checkedSum(start, k);
            if (!number) fail("xref stream /Index runs past the object number range");
            const auto type = w0 == 0 ? 1 : field(rows, at, w0);
            const auto second =
                static_cast<std::int64_t>(field(rows, at + static_cast<std::size_t>(w0), w1));
            const auto third =
                static_cast<std::int64_t>(field(rows, at + static_cast<std::size_t>(*w01), w2));
            at += static_cast<std::size_t>(*rowWidth);
            if (*number == 0) continue;
            raw.add(*number, static_cast<std::int64_t>(std::min<std::uint64_t>(type, 3)), second,
                    third);
            if (type > 2) continue;
            countEntry();
            if (type == 0) {
                result.push_back({*number, std::nullopt});
            } else if (type == 1) {
                result.push_back({*number, PDFReader::Location::atOffset(second)});
            } else {
                result.push_back({*number, PDFReader::Location::inObjectStream(second, third)});
            }
        }
    }
    ambiguous = raw.ambiguous();
    return result;
}

std::optional<std::int64_t> SectionReader::locate(std::optional<std::int64_t> before)
{
    const auto length = count(data_);
    const auto limit = before && *before <= length ? *before : length;
    ObjectHeaderFinder headers(data_);
    int failedTries = 0;
    std::int64_t scanned = 0;
    for (auto p = limit - 4; p >= 0; --p) {
        if (++scanned == 65536) {
            chargeWork(scanned);
            scanned = 0;
        }
        const auto byte = data_[static_cast<std::size_t>(p)];
        std::optional<std::int64_t> candidate;
        if (byte == 'x' && PDFReader::matches("xref", data_, p) &&
            !(p >= 5 && PDFReader::matches("start", data_, p - 5)) && endsKeyword(data_, p + 4)) {
            candidate = p;
        } else if (byte == '/' && PDFReader::matches("/XRef", data_, p) &&
                   endsKeyword(data_, p + 5)) {
            candidate = headers.before(p);
        }
        if (!candidate) continue;
        try {
            (void)read(*candidate);
            chargeWork(scanned);
            return candidate;
        } catch (const SigningError& failure) {
            failures_.emplace(*candidate, failure);
            if (++failedTries >= maxFailedTries) break;
        }
    }
    chargeWork(scanned);
    return std::nullopt;
}

Chain SectionReader::followChain(std::int64_t newest, std::int64_t h, std::int64_t shift,
                                 PDFReaderListing::Listing* listing)
{
    // A hybrid section's table marks free the objects its /XRefStm stream places (so that
    // readers without streams pass over them): its free rows wait for that stream.
    struct Work {
        std::int64_t offset = 0;
        std::optional<std::int64_t> hint;
        std::vector<std::int64_t> freeAfter;
        // The listed section whose link this is.
        std::optional<std::size_t> from;
    };
    Chain chain;
    chain.shift = shift;
    std::vector<Work> work{{newest, std::nullopt, {}, std::nullopt}};
    std::unordered_set<std::int64_t> visited;
    for (std::size_t taken = 0; taken < work.size(); ++taken) {
        if (taken >= maxChainEntries) fail("xref chain too long / cyclic");
        const auto offset = work[taken].offset;
        const auto hint = work[taken].hint;
        // A /Prev that points back into the chain ends it quietly.
        if (!visited.insert(offset).second) {
            freeAfterStream(work[taken].freeAfter, chain);
            continue;
        }
        auto readAt = offset;
        const Section* section = nullptr;
        try {
            if (!inside(data_, offset))
                fail("xref section offset " + decimal(offset) + " out of bounds");
            section = &read(offset);
        } catch (const SigningError& failure) {
            section = &recover(offset, hint, h, failure, visited, chain, readAt);
        }
        std::optional<std::size_t> listed;
        if (listing) {
            listed = listing->sections.size();
            PDFReaderListing::Section entry;
            entry.at = readAt;
            entry.link = offset;
            entry.from = work[taken].from;
            entry.ambiguous = section->ambiguous;
            entry.firstObject = listing->objects.size();
            for (const auto& row : section->rows) {
                if (row.location && row.location->kind == PDFReader::Location::Kind::offset) {
                    listing->objects.emplace_back(row.number, row.location->offset);
                }
            }
            entry.endObject = listing->objects.size();
            listing->sections.push_back(entry);
        }
        auto freeAfter = merge(*section, chain, section->xrefStm.has_value());
        freeAfterStream(work[taken].freeAfter, chain);
        if (!chain.trailer) chain.trailer = section->trailer;
        if (section->xrefStm) {
            work.push_back({*section->xrefStm, readAt, std::move(freeAfter), listed});
        }
        if (section->prev) work.push_back({*section->prev, readAt, {}, listed});
    }
    return chain;
}

const Section& SectionReader::recover(std::int64_t offset, std::optional<std::int64_t> hint,
                                      std::int64_t h, const SigningError& failure,
                                      std::unordered_set<std::int64_t>& visited, Chain& chain,
                                      std::int64_t& readAt)
{
    // Sections of a file with junk before its header sit at their offset plus the shift.
    const auto d = chain.shift != 0 ? chain.shift : h;
    if (d != 0) {
        if (const auto moved = checkedSum(offset, d);
            moved && inside(data_, *moved) && !visited.contains(*moved)) {
            try {
                const auto& section = read(*moved);
                visited.insert(*moved);
                chain.shift = d;
                chain.recovered = true;
                readAt = *moved;
                return section;
            } catch (const SigningError&) {
            }
        }
    }
    if (!hint) throw failure;
    const auto found = locate(*hint);
    if (!found || visited.contains(*found)) throw failure;
    visited.insert(*found);
    const auto& section = read(*found);
    chain.recovered = true;
    chain.located = true;
    readAt = *found;
    return section;
}

PDFReader::ObjStm decodeObjectStream(std::int64_t offset, std::int64_t stmNum, ByteView data,
                                     const std::optional<PDFCrypt>& crypt, DecodeBudget* budget)
{
    const auto s = decimal(stmNum);
    const auto dict = PDFReader::dictBodyAtOffset(stmNum, offset, data);
    if (dict.find("/ObjStm") == PDFText::npos) {
        fail("object " + s + " referenced as ObjStm but is not /Type /ObjStm");
    }
    const auto n = PDFReader::intValue("/N", dict);
    const auto first = PDFReader::intValue("/First", dict);
    if (!n || !first) fail("objstm " + s + " missing /N or /First");

    auto payload = PDFReader::streamData(stmNum, offset, dict, data);
    Bytes decrypted;
    if (crypt && !crypt->streamsAreClear) {
        decrypted = crypt->decrypt(payload, stmNum, 0);
        payload = decrypted;
    }
    if (*n > std::numeric_limits<std::int64_t>::max() / 2) {
        fail("objstm " + s + " /N " + decimal(*n) + " is out of range");
    }
    // The member table /N declares is charged before anything is decoded, and stays charged
    // when the stream fails: a stream cannot cost the family more than once.
    if (budget && (*n > PDFReader::decodedStreamBudget / PDFReader::ObjStm::memberCost ||
                   !budget->charge(*n * PDFReader::ObjStm::memberCost))) {
        fail(DecodeBudget::exceededMessage());
    }
    PDFReader::ObjStm stm;
    if (budget) {
        auto decoded = budget->decode(payload, dict);
        if (!decoded) fail(DecodeBudget::exceededMessage());
        stm.decoded = std::move(*decoded);
    } else {
        stm.decoded = PDFReader::decodeStream(payload, dict);
    }
    const auto size = count(stm.decoded);
    if (size < *first) fail("objstm " + s + " /First " + decimal(*first) + " past payload");

    // The header is read twice, so that nothing is built before its integers are known to be
    // there; integers past the 2 x /N needed are not read.
    const auto needed = 2 * *n;
    HeaderIntegers counting(chars(stm.decoded, 0, *first));
    std::int64_t found = 0;
    while (found < needed && counting.next())
        ++found;
    if (found < needed) {
        fail("objstm " + s + " header has " + decimal(found) + " ints, need " + decimal(needed));
    }

    // Member k ends where member k + 1 starts, so each is placed once the next start is read.
    HeaderIntegers header(chars(stm.decoded, 0, *first));
    stm.members.resize(static_cast<std::size_t>(*n));
    const auto text = chars(stm.decoded, 0, size);
    std::optional<std::int64_t> begin;
    for (std::int64_t k = 0; k <= *n; ++k) {
        std::optional<std::int64_t> start = size;
        if (k < *n) {
            stm.members[static_cast<std::size_t>(k)].number = *header.next();
            start = checkedSum(*first, *header.next());
        }
        if (k == 0) {
            begin = start;
            continue;
        }
        const auto& end = start;
        if (!begin || !end || *begin < 0 || *end < *begin || *end > size) {
            fail("objstm " + s + " member " + decimal(k - 1) + " range out of bounds");
        }
        const auto member = PDFReader::trimmedView(
            text.substr(static_cast<std::size_t>(*begin), static_cast<std::size_t>(*end - *begin)));
        auto& placed = stm.members[static_cast<std::size_t>(k - 1)];
        placed.begin = static_cast<std::size_t>(member.data() - text.data());
        placed.length = member.size();
        begin = start;
    }
    sortByNumber(stm);
    return stm;
}

} // namespace ZodivevErov::PDFReaderSections
