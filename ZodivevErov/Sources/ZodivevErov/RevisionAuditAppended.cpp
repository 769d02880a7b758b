#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReaderListing.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

#include <set>
#include <unordered_set>
#include <utility>

namespace ZodivevErov::RevisionAudit::detail {

namespace {

using PDFByteUtilities::isWhitespace;

// A header may follow white space or a closing delimiter: repairing readers that rebuild the
// object map from the file's tokens take "]5 0 obj" for a header as well.
bool mayStartHeader(ByteView bytes, std::size_t at)
{
    if (at == 0) return true;
    const auto before = bytes[at - 1];
    return isWhitespace(before) || before == ')' || before == '>' || before == ']' || before == '}';
}

struct Header {
    std::int64_t number = 0;
    // just after "obj"
    std::size_t bodyStart = 0;
};

// "N G obj" standing at `at`, "obj" ending as a keyword.
std::optional<Header> headerAt(ByteView bytes, std::size_t at)
{
    auto position = static_cast<std::int64_t>(at);
    const auto number = PDFReader::readInt(bytes, position);
    if (!number) return std::nullopt;
    position = PDFReader::skippingWhitespace(bytes, position);
    if (!PDFReader::readInt(bytes, position)) return std::nullopt;
    position = PDFReader::skippingWhitespace(bytes, position);
    if (!PDFReader::matches("obj", bytes, position)) return std::nullopt;
    const auto end = static_cast<std::size_t>(position) + 3;
    if (end < bytes.size() && PDFValueParser::isRegular(bytes[end])) return std::nullopt;
    return Header{*number, end};
}

// Just past the object whose body starts at `bodyStart`: its value and, for a stream, the
// payload the reader would take; just past "obj" when the value does not read.
std::size_t pastObject(ByteView bytes, const Header& header, Budget& budget)
{
    const auto body = bytes.subspan(header.bodyStart);
    PDFValueParser parser(body);
    const auto value = parser.parseValue(0);
    budget.charge(std::min(parser.position, body.size()));
    if (!value) return header.bodyStart;
    const auto afterValue = header.bodyStart + parser.position;
    if (!value->dictValue()) return afterValue;
    try {
        const auto payload =
            PDFReader::streamData(header.number, static_cast<std::int64_t>(afterValue),
                                  ByteText::textOf(body.first(parser.position)), bytes);
        const auto keyword =
            PDFReader::skippingWhitespace(bytes, static_cast<std::int64_t>(afterValue));
        // Only a "stream" keyword right after the dictionary makes it a stream.
        if (!PDFReader::matches("stream", bytes, keyword)) return afterValue;
        budget.charge(payload.size());
        return static_cast<std::size_t>(payload.data() - bytes.data()) + payload.size();
    } catch (const SigningError&) {
        return afterValue;
    }
}

} // namespace

bool appendedObjectsListed(const PDFReader& latest, std::int64_t signedEnd, Budget& budget)
{
    const auto bytes = latest.bytes;
    const auto listing = PDFReaderListing::listing(bytes);
    if (!listing) throw AuditError{};
    budget.charge(listing->objects.size() + listing->sections.size());

    // Every place a header may stand and be listed, as the reader would find it there: after
    // white space, and moved by the repair's shift.
    std::set<std::pair<std::int64_t, std::int64_t>> listed;
    const auto list = [&](std::int64_t number, std::int64_t offset) {
        if (offset < 0 || offset >= static_cast<std::int64_t>(bytes.size())) return;
        const auto at = PDFReader::skippingWhitespace(bytes, offset);
        if (at >= signedEnd) listed.emplace(at, number);
    };
    for (const auto& [number, offset] : listing->objects) {
        list(number, offset);
        if (listing->shift != 0) list(number, offset + listing->shift);
    }
    for (const auto& [number, location] : latest.locations) {
        if (location.kind == PDFReader::Location::Kind::offset) list(number, location.offset);
    }
    std::unordered_set<std::int64_t> sections;
    for (const auto offset : listing->sections) {
        if (offset >= 0 && offset < static_cast<std::int64_t>(bytes.size())) {
            sections.insert(PDFReader::skippingWhitespace(bytes, offset));
        }
    }

    auto at = static_cast<std::size_t>(signedEnd);
    budget.charge(bytes.size() - at);
    while (at < bytes.size()) {
        const auto byte = bytes[at];
        // A comment runs to the end of its line; no reader takes a header from it.
        if (byte == '%') {
            while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r')
                ++at;
            continue;
        }
        if (byte < '0' || byte > '9' || !mayStartHeader(bytes, at)) {
            ++at;
            continue;
        }
        const auto header = headerAt(bytes, at);
        if (!header) {
            while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9')
                ++at;
            continue;
        }
        const auto here = static_cast<std::int64_t>(at);
        if (!listed.contains({here, header->number}) && !sections.contains(here)) return false;
        at = pastObject(bytes, *header, budget);
    }
    return true;
}

} // namespace ZodivevErov::RevisionAudit::detail
