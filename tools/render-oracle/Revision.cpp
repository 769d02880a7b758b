/*
 * Parses a PDF file once, keeps the reader and the trailer dictionary, and then answers questions
 * about objects by number. value() is the centre: it parses an object's text, decrypts its strings
 * when the file is encrypted and caches the result, and dict(), resolved(), the page walk and
 * objects() go through it. payload() goes to the reader instead, for stream bytes. The cache is
 * filled from const methods without a lock, so threads must not share one Revision.
 */
#include "Revision.hpp"

#include <algorithm>

namespace RenderOracle {

using ZodivevErov::PDFReader;
using ZodivevErov::PDFValueParser;

namespace {

// Checked on entry to each node of the page tree, so a huge tree stops growing the list once it is
// full.
constexpr std::size_t maxPages = 1000;

// The first value of the text and where it ends.
std::optional<std::pair<PDFValue, std::size_t>> firstValue(const std::string& text)
{
    PDFValueParser parser(
        ZodivevErov::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // The parser's position after this call is the end of the value; value() needs it to see
    // whether "stream" follows and to cut off the text it decrypts.
    auto value = parser.parseValue(0);
    if (!value) return std::nullopt;
    return std::pair{std::move(*value), parser.position};
}

bool isType(const PDFValue& value, const std::string& type)
{
    const auto* dict = value.dictValue();
    if (dict == nullptr) return false;
    const auto* name = entry(*dict, "Type").nameValue();
    return name != nullptr && *name == type;
}

} // namespace

// The shared null lets callers chain, as in entry(d, "Type").nameValue(), without testing for the
// key first.
const PDFValue& entry(const PDFValue::Dict& dict, const std::string& key)
{
    static const PDFValue absent;
    const auto found = dict.find(key);
    return found == dict.end() ? absent : found->second;
}

std::optional<std::int64_t> refNumber(const PDFValue& value)
{
    const auto ref = value.refValue();
    if (!ref) return std::nullopt;
    return ref->objectNumber;
}

// A trailer that does not parse as a dictionary is not a failure: trailer_ stays empty, and
// catalog() then gives 0.
std::optional<Revision> Revision::read(std::shared_ptr<const Bytes> file)
{
    try {
        auto reader = PDFReader::parse(file);
        Revision revision(std::move(file), std::move(reader));
        if (const auto trailer =
                firstValue(revision.reader_.trailerDictBytes.empty()
                               ? std::string()
                               : PDFReader::text(revision.reader_.trailerDictBytes));
            trailer && trailer->first.dictValue() != nullptr)
            revision.trailer_ = *trailer->first.dictValue();
        return revision;
    } catch (...) {
        return std::nullopt;
    }
}

PDFValue Revision::value(std::int64_t number) const
{
    // Failed reads are cached as null too, so a broken object is parsed only once.
    if (const auto found = cache_.find(number); found != cache_.end()) return found->second;
    PDFValue result;
    try {
        const auto body = reader_.objectBody(number);
        if (auto raw = firstValue(body)) {
            result = raw->first;
            const auto rest = ZodivevErov::PDFReader::skippingWhitespace(
                ZodivevErov::ByteView(reinterpret_cast<const std::uint8_t*>(body.data()),
                                      body.size()),
                static_cast<std::int64_t>(raw->second));
            // A stream object is a dictionary followed by this keyword, so only the text after the
            // parsed value can tell the two apart.
            const bool stream =
                std::string_view(body).substr(static_cast<std::size_t>(rest)).starts_with("stream");
            // Objects packed in an object stream were encrypted with that stream as a whole; their
            // strings have no encryption of their own.
            if (reader_.crypt && !reader_.isInObjectStream(number)) {
                const auto generation = reader_.generation(number).value_or(0);
                // Only the value's own text is passed on, so the bytes of a stream after it are
                // never taken for strings. If the decrypted text does not parse, the raw value
                // stays.
                const auto plain = reader_.crypt->decryptingStrings(
                    std::string_view(body).substr(0, raw->second), number, generation);
                if (const auto decrypted = firstValue(plain)) result = decrypted->first;
                // A signature keeps its value in the clear.
                const auto* rawDict = raw->first.dictValue();
                const auto* dict = result.dictValue();
                if (rawDict != nullptr && dict != nullptr && rawDict->contains("ByteRange")) {
                    auto kept = *dict;
                    kept["Contents"] = entry(*rawDict, "Contents");
                    result = PDFValue::dict(std::move(kept));
                }
            }
            if (stream && result.dictValue() != nullptr) {
                // The dictionary is reached through a const pointer, so the mark goes into a copy
                // that is wrapped again as a value.
                auto marked = *result.dictValue();
                marked[std::string(streamMark)] = PDFValue::boolean(true);
                result = PDFValue::dict(std::move(marked));
            }
        }
    } catch (...) {
        result = PDFValue();
    }
    cache_.emplace(number, result);
    return result;
}

// The value() call puts the number in the cache, which is why at() cannot miss. The pointer leads
// into the cached entry, not into a temporary, and later insertions into the map do not move it.
const PDFValue::Dict* Revision::dict(std::int64_t number) const
{
    (void)value(number);
    return cache_.at(number).dictValue();
}

bool isStream(const PDFValue& value)
{
    const auto* dict = value.dictValue();
    return dict != nullptr && dict->contains(std::string(streamMark));
}

std::optional<Bytes> Revision::payload(std::int64_t number) const
{
    if (reader_.isInObjectStream(number)) return std::nullopt;
    try {
        auto [dictText, raw] = reader_.rawStream(number);
        if (!reader_.crypt) return raw;
        // Stream data is encrypted under the object's number and generation, so both must be those
        // of the object itself.
        return reader_.crypt->decrypt(raw, number, reader_.generation(number).value_or(0));
    } catch (...) {
        return std::nullopt;
    }
}

// A reference that leads to another reference comes back as that second reference; following just
// one step also means a cycle cannot loop here.
PDFValue Revision::resolved(const PDFValue& value) const
{
    if (const auto number = refNumber(value)) return this->value(*number);
    return value;
}

std::int64_t Revision::catalog() const
{
    return refNumber(entry(trailer_, "Root")).value_or(0);
}

// Walks the tree depth first, which gives document order. A node without a /Kids array counts as a
// page, whatever its /Type says.
void Revision::collectPages(std::int64_t node, int depth, std::vector<std::int64_t>& pages,
                            std::vector<std::int64_t>& seen) const
{
    // seen covers the whole walk and not only the path from the root, so it ends cycles and also
    // drops a page listed under two parents. The root has depth 0, so at most 17 levels are read.
    if (depth > 16 || pages.size() >= maxPages ||
        std::find(seen.begin(), seen.end(), node) != seen.end())
        return;
    seen.push_back(node);
    const auto* nodeDict = dict(node);
    if (nodeDict == nullptr) return;
    const auto kids = resolved(entry(*nodeDict, "Kids"));
    if (kids.arrayValue() == nullptr) {
        pages.push_back(node);
        return;
    }
    for (const auto& kid : *kids.arrayValue()) {
        if (const auto number = refNumber(kid)) collectPages(*number, depth + 1, pages, seen);
    }
}

std::vector<std::int64_t> Revision::pages() const
{
    std::vector<std::int64_t> pages;
    std::vector<std::int64_t> seen;
    if (const auto* catalogDict = dict(catalog())) {
        if (const auto root = refNumber(entry(*catalogDict, "Pages")))
            collectPages(*root, 0, pages, seen);
    }
    return pages;
}

std::vector<std::int64_t> Revision::objects() const
{
    // Stays absent when /Encrypt is missing or written directly in the trailer; no number equals
    // it then and nothing is skipped on its account.
    const auto encrypt = refNumber(entry(trailer_, "Encrypt"));
    std::vector<std::int64_t> numbers;
    for (const auto& [number, location] : reader_.locations) {
        if (number == encrypt) continue;
        const auto value = this->value(number);
        if (isType(value, "XRef") || isType(value, "ObjStm")) continue;
        numbers.push_back(number);
    }
    return numbers;
}

std::int64_t Revision::nextNumber() const
{
    // With 12 as the highest known number the start is 13; a /Size of 20 raises it to 20, while a
    // /Size of 10 is ignored.
    std::int64_t next = reader_.locations.empty() ? 1 : reader_.locations.rbegin()->first + 1;
    if (const auto size = entry(trailer_, "Size").numberValue(); size && *size > double(next))
        next = static_cast<std::int64_t>(std::min(*size, 1e6));
    return next;
}

} // namespace RenderOracle
