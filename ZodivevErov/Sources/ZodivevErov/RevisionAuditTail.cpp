#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <algorithm>
#include <cstring>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

using PDFByteUtilities::isWhitespace;

// How far from the end of a file viewers look for "startxref".
constexpr std::int64_t startxrefWindow = 1024;
// The scan pays its budget in pieces of this many bytes.
constexpr std::uint64_t chargeEvery = 64 * 1024;

bool isLineEnd(std::uint8_t byte)
{
    return byte == '\n' || byte == '\r';
}

// A keyword at `at` that ends there: white space, a delimiter or the end follow it.
bool keywordAt(ByteView bytes, std::int64_t at, std::string_view keyword)
{
    if (!PDFReader::matches(keyword, bytes, at)) return false;
    const auto after = static_cast<std::size_t>(at) + keyword.size();
    return after >= bytes.size() || !PDFValueParser::isRegular(bytes[after]);
}

// An integer token: digits with an optional sign.
std::optional<std::int64_t> integerToken(std::string_view word)
{
    const bool negative = !word.empty() && word.front() == '-';
    if (!word.empty() && (word.front() == '+' || negative)) word.remove_prefix(1);
    if (word.empty() || word.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Where the last "startxref" of the data starts, whatever follows it.
std::optional<std::int64_t> lastStartxrefKeyword(ByteView data)
{
    constexpr std::string_view keyword = "startxref";
    for (std::size_t end = data.size(); end >= keyword.size();) {
        const auto* first = static_cast<const std::uint8_t*>(
            ::memrchr(data.data(), keyword.front(), end - keyword.size() + 1));
        if (first == nullptr) break;
        if (std::memcmp(first, keyword.data(), keyword.size()) == 0) return first - data.data();
        end = static_cast<std::size_t>(first - data.data()) + keyword.size() - 1;
    }
    return std::nullopt;
}

// The object whose header the lexer met last, until its "endobj": a "stream" keyword before
// that belongs to it.
struct Pending {
    std::int64_t number = 0;
    std::int64_t headerAt = 0;
    // just after "obj"
    std::int64_t bodyAt = 0;
};

// The dictionary a stream's data follows, and where it stands.
struct StreamDictionary {
    std::int64_t open = 0;
    std::int64_t end = 0;
    PDFValue::Dict dict;
};

// A PDF lexer over the bytes from a position on, looking for object headers.
class HeaderLexer {
public:
    HeaderLexer(ByteView bytes, std::int64_t from, bool strict, const LengthOf& lengthOf,
                Budget& budget, TailScan& scan)
        : bytes_(bytes), size_(static_cast<std::int64_t>(bytes.size())), at_(from), strict_(strict),
          lengthOf_(lengthOf), budget_(budget), scan_(scan)
    {
    }

    void run()
    {
        while (at_ < size_ && step()) {
        }
        pay();
    }

private:
    [[nodiscard]] std::uint8_t byte(std::int64_t at) const
    {
        return bytes_[static_cast<std::size_t>(at)];
    }

    // Advances to `to`, counting the bytes examined.
    void moveTo(std::int64_t to)
    {
        scan_.work += static_cast<std::uint64_t>(std::max<std::int64_t>(to - at_, 0));
        at_ = to;
        if (scan_.work - paid_ >= chargeEvery) pay();
    }
    void pay()
    {
        budget_.charge(scan_.work - paid_);
        paid_ = scan_.work;
    }

    // A token that is no integer: "INT INT obj" needs the two integers right before "obj".
    void otherToken() { integers_ = 0; }

    // False when the scan ends here.
    bool step()
    {
        const auto c = byte(at_);
        if (isWhitespace(c)) {
            moveTo(at_ + 1);
            if (isLineEnd(c) && !pending_ && at_ > scan_.from) {
                scan_.neutralLineStarts.push_back(at_);
            }
            return true;
        }
        if (c == '%') {
            auto end = at_;
            while (end < size_ && !isLineEnd(byte(end)))
                ++end;
            moveTo(end);
            return true;
        }
        if (c == '(') return literalString();
        if (c == '<' && at_ + 1 < size_ && byte(at_ + 1) == '<') return delimiter(2);
        if (c == '<') return hexString();
        if (c == '>' && at_ + 1 < size_ && byte(at_ + 1) == '>') return delimiter(2);
        if (!PDFValueParser::isRegular(c) && c != '/') return delimiter(1);
        const auto start = at_;
        auto end = at_ + 1;
        while (end < size_ && PDFValueParser::isRegular(byte(end)))
            ++end;
        moveTo(end);
        const auto word = ByteText::textOf(
            bytes_.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        if (c == '/') {
            otherToken();
            return true;
        }
        if (const auto value = integerToken(word)) {
            // The one before the last integer is the header's object number.
            numberValue_ = lastValue_;
            numberAt_ = lastAt_;
            lastValue_ = *value;
            lastAt_ = start;
            integers_ = std::min(integers_ + 1, 2);
            return true;
        }
        const bool afterTwoIntegers = integers_ == 2;
        otherToken();
        if (word == "obj" && afterTwoIntegers && numberValue_ >= 0) {
            scan_.headers.push_back({numberAt_, numberValue_, start});
            pending_ = Pending{numberValue_, numberAt_, at_};
        } else if (word == "stream") {
            return stream(start);
        } else if (word == "endobj") {
            pending_.reset();
        }
        return true;
    }

    bool delimiter(std::int64_t length)
    {
        moveTo(at_ + length);
        otherToken();
        return true;
    }

    // A literal string, nested parentheses and escapes honoured.
    bool literalString()
    {
        const auto start = at_;
        std::int64_t depth = 0;
        auto end = at_;
        for (; end < size_; ++end) {
            const auto b = byte(end);
            if (b == '\\') {
                ++end;
            } else if (b == '(') {
                ++depth;
            } else if (b == ')' && --depth == 0) {
                break;
            }
        }
        if (end >= size_) return unterminated(start);
        moveTo(end + 1);
        otherToken();
        return true;
    }

    bool hexString()
    {
        const auto start = at_;
        const auto* close = static_cast<const std::uint8_t*>(
            std::memchr(bytes_.data() + at_, '>', static_cast<std::size_t>(size_ - at_)));
        if (close == nullptr) return unterminated(start);
        moveTo(close - bytes_.data() + 1);
        otherToken();
        return true;
    }

    // What follows a string that never closes is read as a repairing viewer reads it, line by
    // line: a lexer sees no header there, but such a viewer does.
    bool unterminated(std::int64_t start)
    {
        scan_.unterminatedAt = start;
        moveTo(size_);
        for (const auto& [number, at] : lineHeaders(bytes_, start, budget_))
            scan_.headers.push_back({at, number, at});
        std::sort(scan_.headers.begin(), scan_.headers.end(),
                  [](const auto& a, const auto& b) { return a.at < b.at; });
        return false;
    }

    // The dictionary of the pending object, when the "stream" keyword at `keyword` follows it.
    // Read only here, so each object's value is parsed once at most and only for a stream; the
    // lexer reads on inside it, so a header hidden in the value is still found.
    std::optional<StreamDictionary> dictionaryBefore(std::int64_t keyword)
    {
        if (!pending_) return std::nullopt;
        const auto body = pending_->bodyAt;
        PDFValueParser parser(bytes_.subspan(static_cast<std::size_t>(body)));
        const auto value = parser.parseValue(0);
        scan_.work += parser.position;
        const auto end = body + static_cast<std::int64_t>(parser.position);
        if (!value || !value->dictValue() ||
            PDFReader::skippingWhitespace(bytes_, skippingComments(end)) != keyword) {
            return std::nullopt;
        }
        auto open = body;
        while (open < end && byte(open) != '<')
            ++open;
        return StreamDictionary{open, end, *value->dictValue()};
    }

    // The data of the pending object's stream, as /Length gives it; absent when viewers could
    // cut it elsewhere.
    std::optional<std::pair<std::int64_t, std::int64_t>> extent(const StreamDictionary& dict,
                                                                std::int64_t keyword) const
    {
        const auto start = streamDataStart(bytes_, keyword);
        if (!start) return std::nullopt;
        const auto lengthEntry = entry(dict.dict, "Length");
        std::optional<std::int64_t> length;
        if (const auto ref = lengthEntry.refValue()) {
            length = lengthOf_(ref->objectNumber);
        } else if (const auto number = lengthEntry.numberValue();
                   number && *number >= 0 && *number < 9.0e15 &&
                   static_cast<double>(static_cast<std::int64_t>(*number)) == *number) {
            length = static_cast<std::int64_t>(*number);
        }
        if (!length || *length < 0 || *length > size_ - *start) return std::nullopt;
        const auto end = *start + *length;
        if (!keywordAt(bytes_, PDFReader::skippingWhitespace(bytes_, end), "endstream"))
            return std::nullopt;
        return std::pair{*start, end};
    }

    // Whether the reader takes the same bytes for the stream: its own rules (the first
    // "stream" after the header, the first /Length anywhere in the dictionary) must agree.
    bool readerAgrees(const StreamDictionary& dict, std::int64_t start, std::int64_t end) const
    {
        const auto dictText = ByteText::textOf(bytes_.subspan(
            static_cast<std::size_t>(dict.open), static_cast<std::size_t>(dict.end - dict.open)));
        const auto data = unlessUnreadable([&] {
            return PDFReader::streamData(pending_->number, pending_->headerAt, dictText, bytes_);
        });
        return data && data->data() == bytes_.data() + start &&
               static_cast<std::int64_t>(data->size()) == end - start;
    }

    bool stream(std::int64_t keyword)
    {
        const auto dict = dictionaryBefore(keyword);
        const auto data = dict ? extent(*dict, keyword) : std::nullopt;
        if (data && (!strict_ || readerAgrees(*dict, data->first, data->second))) {
            const auto endKeyword = PDFReader::skippingWhitespace(bytes_, data->second);
            moveTo(endKeyword + 9);
            pending_.reset();
            return true;
        }
        if (strict_) {
            scan_.brokenStreamAt = pending_ ? pending_->headerAt : keyword;
            return false;
        }
        // A repairing viewer reads up to the next "endstream".
        const auto end = PDFReader::firstRange("endstream", bytes_, keyword);
        pending_.reset();
        if (!end) {
            moveTo(size_);
            return false;
        }
        moveTo(*end + 9);
        return true;
    }

    [[nodiscard]] std::int64_t skippingComments(std::int64_t at) const
    {
        while (true) {
            at = PDFReader::skippingWhitespace(bytes_, at);
            if (at >= size_ || byte(at) != '%') return at;
            while (at < size_ && !isLineEnd(byte(at)))
                ++at;
        }
    }

    ByteView bytes_;
    std::int64_t size_;
    std::int64_t at_;
    bool strict_;
    const LengthOf& lengthOf_;
    Budget& budget_;
    TailScan& scan_;
    std::uint64_t paid_ = 0;
    // How many integer tokens stand right before the lexer (two at most), the last one and
    // the one before it.
    int integers_ = 0;
    std::int64_t lastValue_ = 0;
    std::int64_t lastAt_ = 0;
    std::int64_t numberValue_ = 0;
    std::int64_t numberAt_ = 0;
    std::optional<Pending> pending_;
};

} // namespace

std::optional<std::int64_t> streamDataStart(ByteView bytes, std::int64_t keyword)
{
    if (!keywordAt(bytes, keyword, "stream")) return std::nullopt;
    const auto size = static_cast<std::int64_t>(bytes.size());
    auto at = keyword + 6;
    if (at < size && bytes[static_cast<std::size_t>(at)] == '\r') {
        ++at;
        if (at < size && bytes[static_cast<std::size_t>(at)] == '\n') ++at;
        return at;
    }
    if (at < size && bytes[static_cast<std::size_t>(at)] == '\n') return at + 1;
    return std::nullopt;
}

TailScan scanHeaders(ByteView bytes, std::int64_t from, bool strict, const LengthOf& lengthOf,
                     Budget& budget)
{
    TailScan scan;
    scan.from = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(bytes.size()));
    HeaderLexer(bytes, scan.from, strict, lengthOf, budget, scan).run();
    return scan;
}

std::unordered_map<std::int64_t, std::int64_t> lineHeaders(ByteView bytes, std::int64_t from,
                                                           Budget& budget)
{
    std::unordered_map<std::int64_t, std::int64_t> headers;
    const auto size = static_cast<std::int64_t>(bytes.size());
    budget.charge(static_cast<std::uint64_t>(std::max<std::int64_t>(size - from, 0)));
    for (auto lineStart = std::max<std::int64_t>(from, 0); lineStart < size;) {
        auto position = lineStart;
        while (position < size && (bytes[static_cast<std::size_t>(position)] == ' ' ||
                                   bytes[static_cast<std::size_t>(position)] == '\t'))
            ++position;
        const auto first = position;
        if (const auto number = PDFReader::readInt(bytes, position)) {
            position = PDFReader::skipWhitespace(bytes, position);
            if (PDFReader::readInt(bytes, position)) {
                position = PDFReader::skipWhitespace(bytes, position);
                if (PDFReader::matches("obj", bytes, position)) headers[*number] = first;
            }
        }
        // The next line starts after the first line break at or after the line's start.
        const auto* next = std::find_if(bytes.data() + lineStart, bytes.data() + size, isLineEnd);
        lineStart = next - bytes.data();
        while (lineStart < size && isLineEnd(bytes[static_cast<std::size_t>(lineStart)]))
            ++lineStart;
    }
    return headers;
}

bool startxrefNearEnd(ByteView data)
{
    const auto size = static_cast<std::int64_t>(data.size());
    const auto keyword = lastStartxrefKeyword(data);
    return keyword && *keyword >= size - startxrefWindow;
}

ListedPlaces::ListedPlaces(const PDFReaderListing::Listing& listing, const PDFReader& latest)
{
    const auto bytes = latest.bytes;
    const auto size = static_cast<std::int64_t>(bytes.size());
    // Every place a header may stand and be listed, as the reader would find it there: after
    // white space, and moved by the repair's shift.
    const auto list = [&](std::int64_t number, std::int64_t offset) {
        if (offset < 0 || offset >= size) return;
        objects.emplace(PDFReader::skippingWhitespace(bytes, offset), number);
    };
    for (const auto& [number, offset] : listing.objects) {
        list(number, offset);
        if (listing.shift != 0) list(number, offset + listing.shift);
    }
    for (const auto& [number, location] : latest.locations) {
        if (location.kind == PDFReader::Location::Kind::offset) list(number, location.offset);
    }
    for (const auto& section : listing.sections) {
        if (section.at >= 0 && section.at < size) {
            sections.insert(PDFReader::skippingWhitespace(bytes, section.at));
        }
    }
}

bool headersListed(const TailScan& scan, std::int64_t signedEnd, const ListedPlaces& listed)
{
    if (scan.brokenStreamAt && *scan.brokenStreamAt >= signedEnd) return false;
    const auto first = std::lower_bound(
        scan.headers.begin(), scan.headers.end(), signedEnd,
        [](const TailScan::Header& header, std::int64_t at) { return header.at < at; });
    return std::all_of(first, scan.headers.end(), [&](const TailScan::Header& header) {
        return listed.objects.contains({header.at, header.number}) ||
               listed.sections.contains(header.at);
    });
}

bool ambiguousRowsAfter(const PDFReaderListing::Listing& listing, std::int64_t signedEnd)
{
    return std::any_of(listing.sections.begin(), listing.sections.end(), [&](const auto& section) {
        return section.at >= signedEnd && section.ambiguous;
    });
}

bool viewersRebuild(ByteView file, std::int64_t signedEnd, const PDFReaderListing::Listing& listing,
                    const PDFReader& signedReader, const PDFReader& latest)
{
    if (startxrefNearEnd(signedReader.bytes) && !startxrefNearEnd(file)) return true;
    // A link names a section where it points, or where it points moved by the junk before the
    // header that the signed revision is read with as well.
    const auto shift = signedReader.headerShift;
    const auto names = [&](std::int64_t link, std::int64_t at) {
        return at == link || (shift != 0 && at == link + shift);
    };
    if (const auto keyword = lastStartxrefKeyword(file); keyword && *keyword >= signedEnd) {
        auto position = PDFReader::skipWhitespace(file, *keyword + 9);
        const auto value = PDFReader::readInt(file, position);
        if (!value || listing.sections.empty() || !names(*value, listing.sections.front().at))
            return true;
    }
    for (const auto& section : listing.sections) {
        if (section.from && listing.sections[*section.from].at >= signedEnd &&
            !names(section.link, section.at)) {
            return true;
        }
        if (section.at < signedEnd) continue;
        for (auto k = section.firstObject; k < section.endObject; ++k) {
            const auto& [number, offset] = listing.objects[k];
            if (!PDFReader::headerStandsAt(file, offset, number) &&
                !(shift != 0 && PDFReader::headerStandsAt(file, offset + shift, number))) {
                return true;
            }
        }
    }
    return latest.recovered && !signedReader.recovered;
}

bool rebuiltMapAgrees(const RebuiltMap& rebuilt, const Protection& protection,
                      const PDFReader& latest)
{
    const auto agrees = [&](std::int64_t n) {
        const auto ours = latest.locations.find(n);
        for (const auto* headers : {&rebuilt.lexed, &rebuilt.lines}) {
            const auto found = headers->find(n);
            if (found == headers->end()) continue;
            if (ours == latest.locations.end() ||
                ours->second.kind != PDFReader::Location::Kind::offset ||
                PDFReader::skippingWhitespace(latest.bytes, ours->second.offset) != found->second) {
                return false;
            }
        }
        return true;
    };
    return std::all_of(protection.reached.begin(), protection.reached.end(),
                       [&](const auto& pair) { return agrees(pair.first); }) &&
           std::all_of(protection.dangling.begin(), protection.dangling.end(), agrees);
}

} // namespace ZodivevErov::RevisionAudit::detail
