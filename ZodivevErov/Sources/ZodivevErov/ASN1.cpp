/*
 * Turns BER octets into a tree of nodes and builds DER octets from values, with decoders for
 * identifiers, integers and times in between. A parse hands one shared buffer to Parser, which
 * descends recursively through ByteReader and records offsets into that buffer in each Node
 * instead of copying content. The decoders then work on a parsed node's content and answer
 * malformed data with an absent result rather than an exception. Writing runs from the inside out:
 * content is encoded first, and element puts the header in front once the content's size is known.
 * Times pass through TimeFields in both directions, so reading and writing share the same calendar
 * arithmetic.
 */
#include "ZodivevErov/ASN1.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace ZodivevErov::ASN1 {

namespace {

// The one door through which the reader touches input: every read goes through `take`, which
// checks the count against what is left. Positions are offsets into the whole buffer.
class ByteReader {
public:
    // base is where bytes begins in the whole buffer, so a reader over a part still reports
    // offsets that a Node can store.
    ByteReader(ByteView bytes, std::size_t base) : bytes_(bytes), base_(base) {}

    // Cannot wrap, because position_ never passes the end of bytes_.
    [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size() - position_; }
    [[nodiscard]] bool atEnd() const noexcept { return remaining() == 0; }
    [[nodiscard]] std::size_t offset() const noexcept { return base_ + position_; }

    // A refused take leaves the position where it was; a granted one moves it past the view.
    [[nodiscard]] std::optional<ByteView> take(std::uint64_t count) noexcept
    {
        // Compared in 64 bits before the cast below, so a huge encoded length is refused here
        // instead of being narrowed to a small one.
        if (count > remaining()) return std::nullopt;
        const auto view = bytes_.subspan(position_, static_cast<std::size_t>(count));
        position_ += static_cast<std::size_t>(count);
        return view;
    }
    [[nodiscard]] std::optional<std::uint8_t> readByte() noexcept
    {
        const auto view = take(1);
        if (!view) return std::nullopt;
        return (*view)[0];
    }
    // A reader over the next `count` octets, which this reader skips.
    [[nodiscard]] std::optional<ByteReader> subReader(std::uint64_t count) noexcept
    {
        // Read before take moves the position; afterwards it would point behind the sub-range
        // instead of at its start.
        const std::size_t base = offset();
        const auto view = take(count);
        if (!view) return std::nullopt;
        return ByteReader(*view, base);
    }
    // True (and consumed) when the next two octets are end-of-contents.
    [[nodiscard]] bool skipEndOfContents() noexcept
    {
        // The size test comes first so that both index accesses stay in range. On false nothing is
        // consumed and the same octets can be read as an element.
        if (remaining() < 2 || bytes_[position_] != 0 || bytes_[position_ + 1] != 0) return false;
        position_ += 2;
        return true;
    }
    // Reads a run of decimal digits as a number; absent unless all `count` octets are digits.
    [[nodiscard]] std::optional<std::int64_t> readDigits(std::size_t count) noexcept
    {
        // The octets are consumed even when one of them turns out not to be a digit, so a caller
        // has to give up after an absent result. Callers here ask for 2 or 4 digits, far below
        // what 64 bits hold.
        const auto view = take(count);
        if (!view) return std::nullopt;
        std::int64_t value = 0;
        for (const std::uint8_t octet : *view) {
            if (octet < '0' || octet > '9') return std::nullopt;
            value = value * 10 + (octet - '0');
        }
        return value;
    }
    // Looks without consuming, for the optional fraction of a GeneralizedTime.
    [[nodiscard]] std::optional<std::uint8_t> peek() const noexcept
    {
        if (atEnd()) return std::nullopt;
        return bytes_[position_];
    }

private:
    ByteView bytes_;
    std::size_t base_;
    std::size_t position_ = 0;
};

} // namespace

// Recursive-descent reader for one parse. It holds the buffer that its nodes will share and the
// count of nodes it may still build, so one instance serves one top-level element.
class Parser {
public:
    Parser(std::shared_ptr<const Bytes> buffer, std::size_t maximumNodes)
        : buffer_(std::move(buffer)), nodesLeft_(maximumNodes)
    {
    }

    // Exactly one element filling `bytes`, a range of the buffer starting at `base`.
    std::optional<Node> parseWhole(ByteView bytes, std::size_t base)
    {
        ByteReader reader(bytes, base);
        auto node = parseElement(reader, 0);
        // The element must end where the range ends; octets left over make the whole input
        // invalid, not just the rest.
        if (!node || !reader.atEnd()) return std::nullopt;
        return node;
    }

private:
    // identifier octets: class (2 bits), constructed (1 bit), number (5 bits, 31 = more follow)
    static bool readIdentifier(ByteReader& reader, Identifier& identifier, bool& constructed)
    {
        const auto first = reader.readByte();
        if (!first) return false;
        // The shift leaves 0 to 3, which are exactly the values of TagClass. For example 0xA3 is
        // 10 1 00011: context-specific, constructed, number 3.
        identifier.tagClass = static_cast<TagClass>(*first >> 6);
        constructed = (*first & 0x20) != 0;
        std::uint32_t number = *first & 0x1F;
        if (number == 0x1F) {
            // High tag numbers come as groups of 7 bits, most significant first, with the top bit
            // set on each group but the last. 0x81 0x00 gives 1, then 1 * 128 + 0 = 128.
            std::uint64_t value = 0;
            for (bool firstOctet = true;; firstOctet = false) {
                const auto octet = reader.readByte();
                if (!octet) return false;
                if (firstOctet && *octet == 0x80) return false; // padded tag number
                value = (value << 7) | (*octet & 0x7F);
                // Tested after each group, so value is below 2^32 before the next shift and the
                // 64-bit accumulator cannot overflow, however many groups the input holds.
                if (value > std::numeric_limits<std::uint32_t>::max()) return false;
                if ((*octet & 0x80) == 0) break;
            }
            if (value < 0x1F) return false; // would fit the short form
            number = static_cast<std::uint32_t>(value);
        }
        identifier.tagNumber = number;
        return true;
    }

    // length octets: short form (< 0x80), long form (0x81-0x88 then the octets), or 0x80
    // (indefinite). Absent length means indefinite; the flag reports a malformed field.
    static bool readLength(ByteReader& reader, std::optional<std::uint64_t>& length)
    {
        // Decodes the field only; whether that many octets are really there is checked later by
        // subReader. Longer forms than needed are accepted, as BER allows: 0x05 and 0x81 0x05 both
        // mean 5.
        const auto first = reader.readByte();
        if (!first) return false;
        if (*first < 0x80) {
            length = *first;
            return true;
        }
        if (*first == 0x80) {
            // An empty optional stands for the indefinite form, which keeps it apart from a
            // definite length of 0.
            length.reset();
            return true;
        }
        const unsigned count = *first & 0x7F;
        if (count > 8) return false; // cannot be held in 64 bits (0xFF is reserved)
        const auto octets = reader.take(count);
        if (!octets) return false;
        // Big-endian: 0x82 0x01 0x2C has two length octets and gives 1 * 256 + 44 = 300. With at
        // most 8 octets the shifts lose nothing.
        std::uint64_t value = 0;
        for (const std::uint8_t octet : *octets)
            value = (value << 8) | octet;
        length = value;
        return true;
    }

    // Reads one element and, when it is constructed, its children by recursion. On success the
    // reader stands just behind the element; on failure the whole parse is abandoned, so the
    // reader's position no longer matters.
    std::optional<Node> parseElement(ByteReader& reader, int depth)
    {
        // The budget is a member and not a parameter, so siblings and descendants draw on the same
        // count. It is charged before anything is read or stored.
        if (nodesLeft_ == 0) return std::nullopt;
        --nodesLeft_;
        Node node;
        // Each node holds its own share of the buffer, which lets a child copied out of the tree
        // outlive its parent.
        node.buffer_ = buffer_;
        node.start_ = reader.offset();
        if (!readIdentifier(reader, node.identifier_, node.constructed_)) return std::nullopt;
        // universal tag 0 is reserved for end-of-contents, which only closes an indefinite length
        if (node.identifier_ == Identifier::universal(0)) return std::nullopt;
        std::optional<std::uint64_t> length;
        if (!readLength(reader, length)) return std::nullopt;
        node.contentStart_ = reader.offset();

        // The root has depth 0, so constructed elements may nest 64 deep, at depths 0 to 63. A
        // primitive at depth 64 still passes because it recurses no further. The test stands
        // before both loops below and so bounds the call stack.
        if (node.constructed_ && depth >= maximumDepth) return std::nullopt;
        if (!length) {
            if (!node.constructed_) return std::nullopt; // indefinite needs a constructed element
            // With no length known, children are read from the caller's own reader until the two
            // zero octets turn up. That reader may itself be limited by an enclosing definite
            // length, which then also limits this search.
            while (!reader.skipEndOfContents()) {
                if (reader.atEnd()) return std::nullopt; // missing end-of-contents
                auto child = parseElement(reader, depth + 1);
                if (!child) return std::nullopt;
                node.children_.push_back(std::move(*child));
            }
            // skipEndOfContents has already moved past its two octets, so the content ends two
            // before the current offset, while the full encoding includes them.
            node.contentEnd_ = reader.offset() - 2;
            node.end_ = reader.offset();
            return node;
        }

        auto content = reader.subReader(*length); // checked against what is left
        if (!content) return std::nullopt;
        // Has to be taken before the children are read: content's offset moves on with them,
        // though its sum with remaining stays the same.
        node.contentEnd_ = content->offset() + content->remaining();
        node.end_ = node.contentEnd_;
        if (node.constructed_) {
            // Children read from the sub-reader, so none can reach past its parent's length.
            // Together they must fill it exactly, since a child cut short fails the parse. A
            // length of 0 gives a node without children.
            while (!content->atEnd()) {
                auto child = parseElement(*content, depth + 1);
                if (!child) return std::nullopt;
                node.children_.push_back(std::move(*child));
            }
        }
        return node;
    }

    // Copied into each node by parseElement.
    std::shared_ptr<const Bytes> buffer_;
    std::size_t nodesLeft_;
};

// Relies on the parser having set buffer_ and having kept contentStart_ <= contentEnd_ within the
// buffer. A default-built Node has no buffer to look into.
ByteView Node::content() const noexcept
{
    return ByteView(*buffer_).subspan(contentStart_, contentEnd_ - contentStart_);
}

// For an indefinite length this is longer than header plus content, as end_ lies behind the
// end-of-contents octets.
ByteView Node::encoded() const noexcept
{
    return ByteView(*buffer_).subspan(start_, end_ - start_);
}

std::optional<Node> parse(std::shared_ptr<const Bytes> buffer, std::size_t maximumNodes)
{
    if (!buffer) return std::nullopt;
    // The view must be made before buffer is moved from. It stays valid because the Parser, and
    // then the nodes, hold the same Bytes object.
    const ByteView bytes(*buffer);
    return Parser(std::move(buffer), maximumNodes).parseWhole(bytes, 0);
}

std::optional<Node> parseContent(const Node& node)
{
    // A constructed node already has its content parsed, as children.
    if (node.isConstructed()) return std::nullopt;
    // Passing contentStart_ as the base keeps the new nodes' offsets relative to the shared
    // buffer. The node budget and the depth both start afresh for this inner parse.
    return Parser(node.buffer_, defaultMaximumNodes).parseWhole(node.content(), node.contentStart_);
}

std::optional<Node> parse(ByteView bytes, std::size_t maximumNodes)
{
    // Copies the octets into a buffer the nodes can own, so the caller's memory may go away after
    // the call.
    return parse(std::make_shared<const Bytes>(bytes.begin(), bytes.end()), maximumNodes);
}

// ---- OBJECT IDENTIFIER

namespace {

// Writes the value in groups of 7 bits, the inverse of the loops that read tag numbers and
// subidentifiers. 840 is 6 * 128 + 72 and becomes 0x86 0x48.
void appendBase128(Bytes& out, std::uint64_t value)
{
    // 64 bits need at most 10 groups of 7. They are collected lowest first and written in reverse.
    std::uint8_t groups[10];
    int count = 0;
    // A do loop, so that 0 still yields one group and is written as a single 0x00.
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

// Hands each subidentifier of DER content to `visit`; false unless each is minimal, the last one
// complete and all within 64 bits. Allocates nothing, since every certificate decodes dozens.
template <typename Visit> bool forEachSubidentifier(ByteView content, Visit visit)
{
    if (content.empty()) return false;
    ByteReader reader(content, 0);
    while (!reader.atEnd()) {
        std::uint64_t value = 0;
        for (bool firstOctet = true;; firstOctet = false) {
            const auto octet = reader.readByte();
            if (!octet) return false; // last subidentifier cut short
            // A leading 0x80 would be a group of zero bits, giving a second encoding of the same
            // arc and breaking comparison by octets.
            if (firstOctet && *octet == 0x80) return false;
            // The next shift pushes out the top 7 bits, so they must be clear beforehand.
            if (value >> 57 != 0) return false;
            value = (value << 7) | (*octet & 0x7F);
            if ((*octet & 0x80) == 0) break;
        }
        visit(value);
    }
    return true;
}

} // namespace

ObjectIdentifier::ObjectIdentifier(std::initializer_list<std::uint64_t> arcs)
{
    if (arcs.size() < 2) throw std::invalid_argument("object identifier needs two arcs");
    const auto* arc = arcs.begin();
    const std::uint64_t first = arc[0];
    const std::uint64_t second = arc[1];
    // The upper limit on second keeps first * 40 + second from wrapping, as first * 40 is at most
    // 80. Below 2, second must stay under 40, or the sum would decode as another pair: 0.40 would
    // read back as 1.0.
    if (first > 2 || (first < 2 && second >= 40) ||
        second > std::numeric_limits<std::uint64_t>::max() - 80) {
        throw std::invalid_argument("object identifier arcs out of range");
    }
    appendBase128(content_, first * 40 + second);
    for (std::size_t i = 2; i < arcs.size(); ++i)
        appendBase128(content_, arc[i]);
}

std::optional<ObjectIdentifier> ObjectIdentifier::fromContent(ByteView content)
{
    // Runs the decoder only for its checks. The octets are kept as received, and arcs relies on
    // their having passed here.
    if (!forEachSubidentifier(content, [](std::uint64_t) {})) return std::nullopt;
    ObjectIdentifier oid;
    oid.content_.assign(content.begin(), content.end());
    return oid;
}

std::vector<std::uint64_t> ObjectIdentifier::arcs() const
{
    std::vector<std::uint64_t> result;
    // content_ was checked when the identifier was made
    (void)forEachSubidentifier(content_, [&](std::uint64_t value) {
        if (!result.empty()) {
            result.push_back(value);
            return;
        }
        // the first subidentifier holds the first two arcs: 40 * first + second
        const std::uint64_t first = value < 40 ? 0 : value < 80 ? 1 : 2;
        result.push_back(first);
        result.push_back(value - first * 40);
    });
    return result;
}

std::string ObjectIdentifier::dotted() const
{
    std::string text;
    for (const std::uint64_t arc : arcs()) {
        if (!text.empty()) text += '.';
        text += std::to_string(arc);
    }
    return text;
}

std::optional<ObjectIdentifier> decodeObjectIdentifier(const Node& node)
{
    if (!node.is(Identifier::universal(UniversalTag::objectIdentifier)) || node.isConstructed()) {
        return std::nullopt;
    }
    return ObjectIdentifier::fromContent(node.content());
}

// ---- INTEGER

std::optional<std::int64_t> decodeInteger(const Node& node)
{
    if (!node.is(Identifier::universal(UniversalTag::integer)) || node.isConstructed()) {
        return std::nullopt;
    }
    const ByteView content = node.content();
    if (content.empty() || content.size() > 8) return std::nullopt;
    // DER: the first nine bits are never all zero or all one
    if (content.size() > 1 &&
        ((content[0] == 0x00 && content[1] < 0x80) || (content[0] == 0xFF && content[1] >= 0x80))) {
        return std::nullopt;
    }
    // Starts with all ones for a negative number, so octets that were not sent carry the sign.
    // 0xFF 0x7F gives -129, while 0x00 0x80 gives 128.
    std::uint64_t value = content[0] >= 0x80 ? ~std::uint64_t{0} : 0;
    for (const std::uint8_t octet : content)
        value = (value << 8) | octet;
    return static_cast<std::int64_t>(value);
}

// ---- UTF-8

bool isValidUTF8(ByteView bytes) noexcept
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        // Smallest code point that needs this many octets; anything below it is an overlong form.
        std::uint32_t low = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            // 0xC0 and 0xC1 fall through to the refusal below, since they could only start
            // overlong forms of ASCII.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, low = 0x80, codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, low = 0x800, codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, low = 0x10000, codePoint = lead & 0x07;
        } else {
            return false;
        }
        // Written as a subtraction from the size, which cannot wrap because i is below it; this
        // also guards the reads in the next loop.
        if (length > bytes.size() - i) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Examples: 0xE0 0x80 0x80 decodes to 0, below 0x800; 0xED 0xA0 0x80 to the surrogate
        // 0xD800; 0xF4 0x90 0x80 0x80 to 0x110000, above the last code point.
        if (codePoint < low || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// ---- Times

namespace {

// Division rounding down, where C++ rounds towards zero. -1 / 12 is 0 with a remainder, and the
// signs differ, so the result is -1. Dates before 1970 and months below 1 depend on this. The
// divisor must not be 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table.
std::int64_t daysInMonth(std::int64_t year, std::int64_t month)
{
    static constexpr std::int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date with month 1-12 (Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = floorDivide(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    // Days since 1 March; the fraction 153 / 5 reproduces the month lengths from March on. For 1
    // January the month counts as 10, giving 1532 / 5 = 306.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years, or 146097 days, and 719468 is the day number of 1970-01-01. That date
    // has era 4 and day of era 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// The month is tested before daysInMonth is called, and && stops there when it is out of range. A
// leap second, 60, is refused.
bool fieldsInRange(const TimeFields& f)
{
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= daysInMonth(f.year, f.month) &&
           f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
           f.second <= 59;
}

// YY or YYYY, then MMDDHHMMSS.
std::optional<TimeFields> readDigitsFields(ByteReader& reader, std::size_t yearDigits)
{
    TimeFields fields;
    // The fields are taken in the order they are encoded. A failed read does not stop the later
    // ones, so the results count only after the joint test below.
    const auto year = reader.readDigits(yearDigits);
    const auto month = reader.readDigits(2);
    const auto day = reader.readDigits(2);
    const auto hour = reader.readDigits(2);
    const auto minute = reader.readDigits(2);
    const auto second = reader.readDigits(2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    fields = {*year, *month, *day, *hour, *minute, *second};
    return fields;
}

} // namespace

std::optional<TimeFields> decodeUTCTime(const Node& node)
{
    if (!node.is(Identifier::universal(UniversalTag::utcTime)) || node.isConstructed()) {
        return std::nullopt;
    }
    // UTCTime ::= YYMMDDHHMMSS "Z"
    ByteReader reader(node.content(), 0);
    auto fields = readDigitsFields(reader, 2);
    if (!fields || reader.readByte() != std::optional<std::uint8_t>('Z') || !reader.atEnd()) {
        return std::nullopt;
    }
    // Two digits cover a window of 100 years: 49 becomes 2049 and 50 becomes 1950.
    fields->year += fields->year < 50 ? 2000 : 1900;
    if (!fieldsInRange(*fields)) return std::nullopt;
    return fields;
}

std::optional<TimeFields> decodeGeneralizedTime(const Node& node)
{
    if (!node.is(Identifier::universal(UniversalTag::generalizedTime)) || node.isConstructed()) {
        return std::nullopt;
    }
    // GeneralizedTime ::= YYYYMMDDHHMMSS [ "." 1*DIGIT ] "Z", the fraction without trailing 0
    ByteReader reader(node.content(), 0);
    auto fields = readDigitsFields(reader, 4);
    if (!fields) return std::nullopt;
    if (reader.peek() == std::optional<std::uint8_t>('.')) {
        (void)reader.readByte();
        std::size_t digits = 0;
        std::uint8_t last = 0;
        while (reader.peek() && *reader.peek() >= '0' && *reader.peek() <= '9') {
            last = *reader.readByte();
            ++digits;
        }
        // Refuses a point without digits as well as ".0" and ".50"; ".5" passes, and its value
        // goes unused.
        if (digits == 0 || last == '0') return std::nullopt;
    }
    if (reader.readByte() != std::optional<std::uint8_t>('Z') || !reader.atEnd()) {
        return std::nullopt;
    }
    // Digits alone do not make a date: month 13 or 30 February gets this far and is refused here.
    if (!fieldsInRange(*fields)) return std::nullopt;
    return fields;
}

std::optional<std::chrono::sys_seconds> toSysSeconds(const TimeFields& fields)
{
    // Keeps the arithmetic below within 64 bits: a billion years is about 3.2 * 10^16 seconds,
    // against a limit of about 9.2 * 10^18.
    constexpr std::int64_t bound = 1'000'000'000;
    for (const std::int64_t value :
         {fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second}) {
        if (value < -bound || value > bound) return std::nullopt;
    }
    // Carry months into years first, then count days and seconds from the first of the month.
    const std::int64_t monthIndex = fields.month - 1;
    // Month 13 has index 12, which adds one year and leaves month 1. Month 0 has index -1, which
    // goes back a year and leaves month 12.
    const std::int64_t year = fields.year + floorDivide(monthIndex, 12);
    const std::int64_t month = monthIndex - floorDivide(monthIndex, 12) * 12 + 1;
    // The day is added as a plain count and not passed on as a date field, which lets day 0 or day
    // 400 run into neighbouring months.
    const std::int64_t days = daysFromCivil(year, month, 1) + (fields.day - 1);
    const std::int64_t seconds =
        days * 86400 + fields.hour * 3600 + fields.minute * 60 + fields.second;
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

TimeFields toTimeFields(std::chrono::sys_seconds time)
{
    const std::int64_t total = time.time_since_epoch().count();
    // Rounded down so that secondOfDay lies in 0 to 86399 before 1970 too: -1 second is day -1,
    // second 86399, that is 1969-12-31 23:59:59.
    const std::int64_t days = floorDivide(total, 86400);
    const std::int64_t secondOfDay = total - days * 86400;
    // Inverse of daysFromCivil (Hinnant's algorithm).
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = floorDivide(shifted, 146097);
    const std::int64_t dayOfEra = shifted - era * 146097;
    // Takes out the leap days before dividing by 365. For 1970-01-01, day of era 135080 gives
    // (135080 - 92 + 3 - 0) / 365 = 369.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month counted from March as 0, so 10 and 11 are January and February; those two belong to
    // the next calendar year, which the year's calculation adds back.
    const std::int64_t monthPrime = (5 * dayOfYear + 2) / 153;
    TimeFields fields;
    fields.day = dayOfYear - (153 * monthPrime + 2) / 5 + 1;
    fields.month = monthPrime < 10 ? monthPrime + 3 : monthPrime - 9;
    fields.year = yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0);
    fields.hour = secondOfDay / 3600;
    fields.minute = secondOfDay / 60 % 60;
    fields.second = secondOfDay % 60;
    return fields;
}

// ---- DER writer

namespace DER {

namespace {

Bytes joined(const std::vector<Bytes>& elements)
{
    Bytes content;
    for (const auto& element : elements)
        content.insert(content.end(), element.begin(), element.end());
    return content;
}

// Only a view: the text has to outlive its use. A temporary string passed within the same call to
// element does, as element copies the content.
ByteView textBytes(std::string_view text)
{
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Pads with zeros on the left and never shortens, so 5 at width 2 gives "05".
void appendDigits(std::string& out, std::int64_t value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

// A yearWidth of 2 drops the century, 2005 becoming "05"; any other width writes the year in full.
std::string timeText(std::chrono::sys_seconds time, int yearWidth)
{
    const TimeFields f = toTimeFields(time);
    std::string text;
    appendDigits(text, yearWidth == 2 ? f.year % 100 : f.year, yearWidth);
    for (const std::int64_t value : {f.month, f.day, f.hour, f.minute, f.second}) {
        appendDigits(text, value, 2);
    }
    return text + "Z";
}

} // namespace

Bytes lengthOctets(std::uint64_t length)
{
    if (length < 0x80) return {static_cast<std::uint8_t>(length)};
    Bytes octets;
    // Prepends from the lowest octet up, which yields big-endian order without leading zeros. 300
    // becomes 0x01 0x2C, and the count in front makes it 0x82 0x01 0x2C.
    for (std::uint64_t rest = length; rest != 0; rest >>= 8) {
        octets.insert(octets.begin(), static_cast<std::uint8_t>(rest & 0xFF));
    }
    octets.insert(octets.begin(), static_cast<std::uint8_t>(0x80 | octets.size()));
    return octets;
}

// Each element written here gets its header from this function. The content must already be
// encoded; its size alone sets the length.
Bytes element(Identifier identifier, bool constructed, ByteView content)
{
    Bytes out;
    const auto leading = static_cast<std::uint8_t>(
        (static_cast<unsigned>(identifier.tagClass) << 6) | (constructed ? 0x20 : 0x00));
    // 31 in the low five bits announces a following tag number, so 31 itself already needs the
    // long form: 0x1F 0x1F for a universal primitive.
    if (identifier.tagNumber < 0x1F) {
        out.push_back(static_cast<std::uint8_t>(leading | identifier.tagNumber));
    } else {
        out.push_back(static_cast<std::uint8_t>(leading | 0x1F));
        appendBase128(out, identifier.tagNumber);
    }
    const Bytes length = lengthOctets(content.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes constructed(Identifier identifier, const std::vector<Bytes>& elements)
{
    return element(identifier, true, joined(elements));
}

Bytes sequence(const std::vector<Bytes>& elements)
{
    return constructed(Identifier::universal(UniversalTag::sequence), elements);
}

// Takes its own copy to sort, leaving the caller's vector as it was. Duplicates are kept.
Bytes setOf(std::vector<Bytes> elements)
{
    std::sort(elements.begin(), elements.end(), BytesLess{});
    return constructed(Identifier::universal(UniversalTag::set), elements);
}

Bytes boolean(bool value)
{
    // DER allows only 0xFF for true, though BER accepts any nonzero octet.
    const std::uint8_t content = value ? 0xFF : 0x00;
    return element(Identifier::universal(UniversalTag::boolean), false, ByteView(&content, 1));
}

Bytes integer(std::int64_t value)
{
    Bytes content;
    auto rest = static_cast<std::uint64_t>(value);
    // Lays out all 8 octets of the two's complement, to be trimmed afterwards.
    for (int i = 0; i < 8; ++i) {
        content.insert(content.begin(), static_cast<std::uint8_t>(rest & 0xFF));
        rest >>= 8;
    }
    // drop leading octets that only repeat the sign
    while (content.size() > 1 && ((content[0] == 0x00 && content[1] < 0x80) ||
                                  (content[0] == 0xFF && content[1] >= 0x80))) {
        content.erase(content.begin());
    }
    return element(Identifier::universal(UniversalTag::integer), false, content);
}

Bytes unsignedInteger(ByteView magnitude)
{
    std::size_t first = 0;
    // Stops before the last octet, so a magnitude of zeros keeps one of them.
    while (first + 1 < magnitude.size() && magnitude[first] == 0x00)
        ++first;
    Bytes content;
    // The first test holds only for an empty magnitude, which is written as 0. The second stops a
    // value such as 0x80 from reading as negative.
    if (first == magnitude.size() || magnitude[first] >= 0x80) content.push_back(0x00);
    content.insert(content.end(), magnitude.begin() + static_cast<std::ptrdiff_t>(first),
                   magnitude.end());
    return element(Identifier::universal(UniversalTag::integer), false, content);
}

Bytes null()
{
    return element(Identifier::universal(UniversalTag::null), false, {});
}

Bytes objectIdentifier(const ObjectIdentifier& oid)
{
    return element(Identifier::universal(UniversalTag::objectIdentifier), false,
                   oid.contentOctets());
}

Bytes octetString(ByteView content)
{
    return element(Identifier::universal(UniversalTag::octetString), false, content);
}

Bytes bitString(ByteView octets)
{
    // The first content octet of a BIT STRING counts the unused bits at its end, so even an empty
    // string has this one octet.
    Bytes content{0x00};
    content.insert(content.end(), octets.begin(), octets.end());
    return element(Identifier::universal(UniversalTag::bitString), false, content);
}

Bytes utf8String(std::string_view text)
{
    return element(Identifier::universal(UniversalTag::utf8String), false, textBytes(text));
}

// Text is written as given; keeping to the characters the type permits is up to the caller.
Bytes printableString(std::string_view text)
{
    return element(Identifier::universal(UniversalTag::printableString), false, textBytes(text));
}

Bytes ia5String(std::string_view text)
{
    return element(Identifier::universal(UniversalTag::ia5String), false, textBytes(text));
}

Bytes utcTime(std::chrono::sys_seconds time)
{
    return element(Identifier::universal(UniversalTag::utcTime), false,
                   textBytes(timeText(time, 2)));
}

Bytes generalizedTime(std::chrono::sys_seconds time)
{
    return element(Identifier::universal(UniversalTag::generalizedTime), false,
                   textBytes(timeText(time, 4)));
}

Bytes time(std::chrono::sys_seconds time)
{
    const std::int64_t year = toTimeFields(time).year;
    // The range matches the window in decodeUTCTime, so a year written with two digits reads back
    // as the same year.
    return year >= 1950 && year <= 2049 ? utcTime(time) : generalizedTime(time);
}

Bytes encode(const Node& node)
{
    // Lengths are worked out anew by element, so long-form and indefinite lengths from the input
    // come out in their shortest definite form.
    if (node.isPrimitive()) return element(node.identifier(), false, node.content());
    std::vector<Bytes> children;
    children.reserve(node.children().size());
    // Children are encoded before their parent, because the parent's length depends on their new
    // sizes.
    for (const Node& child : node.children())
        children.push_back(encode(child));
    return constructed(node.identifier(), children);
}

} // namespace DER

} // namespace ZodivevErov::ASN1
