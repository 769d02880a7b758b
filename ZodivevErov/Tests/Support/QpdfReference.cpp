/*
 * Runs qpdf on a file and turns its answers into values that can be compared with our own
 * parser's. The cross-reference listing becomes a map from object number to location. The JSON
 * output stays JSON, and qpdfMismatch walks it alongside a parsed value, recursing through arrays
 * and dictionaries and stopping at the first difference. The name and reference helpers decode the
 * string forms that qpdf uses inside that JSON.
 */
#include "Support/QpdfReference.hpp"

#include "Support/Hex.hpp"
#include "Support/SharedData.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

using nlohmann::json;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFValue;
namespace fs = std::filesystem;

namespace TestSupport {

namespace {

// A run of decimal digits that fills the whole text.
std::optional<std::int64_t> decimal(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so end must have reached the end
    // of the text: "12 " is refused. It also accepts a minus sign, hence the test for negative
    // values.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A UTF-16BE text string after its byte-order mark, as UTF-8.
Bytes utf16BigEndianToUTF8(const Bytes& string)
{
    Bytes utf8;
    // Starts behind the two bytes of the byte-order mark. An odd last byte forms no unit and is
    // dropped.
    for (std::size_t i = 2; i + 1 < string.size(); i += 2) {
        char32_t unit = static_cast<char32_t>(string[i] << 8 | string[i + 1]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < string.size()) {
            const auto low = static_cast<char32_t>(string[i + 2] << 8 | string[i + 3]);
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of 2 skips the low half, and the loop skips the high one.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (unit < 0x80) {
            utf8.push_back(static_cast<std::uint8_t>(unit));
        } else if (unit < 0x800) {
            utf8.push_back(static_cast<std::uint8_t>(0xC0 | unit >> 6));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
        } else if (unit < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            utf8.push_back(static_cast<std::uint8_t>(0xE0 | unit >> 12));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (unit >> 6 & 0x3F)));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
        } else {
            utf8.push_back(static_cast<std::uint8_t>(0xF0 | unit >> 18));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (unit >> 12 & 0x3F)));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (unit >> 6 & 0x3F)));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
        }
    }
    return utf8;
}

} // namespace

std::map<std::int64_t, PDFReader::Location> qpdfXref(const fs::path& file)
{
    return qpdfXrefListing(runCommand("qpdf --show-xref " + quoted(file) + " 2>/dev/null").output);
}

std::map<std::int64_t, PDFReader::Location> qpdfXrefListing(const std::string& listing)
{
    std::map<std::int64_t, PDFReader::Location> locations;
    constexpr std::string_view offsetMarker = ": uncompressed; offset = ";
    // The leading colon and space keep this marker from matching inside "uncompressed".
    constexpr std::string_view streamMarker = ": compressed; stream = ";
    constexpr std::string_view indexMarker = ", index = ";
    std::istringstream lines(listing);
    for (std::string text; std::getline(lines, text);) {
        const std::string_view line(text);
        // The object number is what stands before the slash: "12/0: uncompressed; offset = 3456"
        // gives key 12 and offset 3456. The generation is not kept, so a later line for the same
        // number replaces the earlier one.
        const auto number = decimal(line.substr(0, line.find('/')));
        if (!number) continue;
        if (const auto at = line.find(offsetMarker); at != std::string_view::npos) {
            if (const auto offset = decimal(line.substr(at + offsetMarker.size()))) {
                locations[*number] = PDFReader::Location::atOffset(*offset);
            }
        } else if (const auto stream = line.find(streamMarker); stream != std::string_view::npos) {
            const auto index = line.find(indexMarker);
            if (index == std::string_view::npos) continue;
            // Cuts out the text between the two markers: "5/0: compressed; stream = 3, index = 1"
            // gives stream 3 and index 1. Both must be numbers for the entry to count.
            const auto s = decimal(
                line.substr(stream + streamMarker.size(), index - stream - streamMarker.size()));
            const auto i = decimal(line.substr(index + indexMarker.size()));
            if (s && i) locations[*number] = PDFReader::Location::inObjectStream(*s, *i);
        }
    }
    return locations;
}

// The "qpdf" part of qpdf's JSON: objects under "obj:N G R", and "trailer".
json qpdfObjects(const fs::path& file)
{
    const auto result =
        runCommand("qpdf --json=2 --json-key=qpdf " + quoted(file) + " 2>/dev/null");
    // With exceptions switched off, bad or empty output yields a discarded value instead of a
    // throw, and the caller gets null.
    const auto parsed = json::parse(result.output, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("qpdf")) return nullptr;
    // The "qpdf" value is an array of two: a header with version data, then the objects.
    return parsed.at("qpdf").at(1);
}

// A name as qpdf's JSON writes it: "/Name", or "n:/Name" with #xx escapes.
std::string qpdfJSONName(const std::string& text)
{
    if (!text.starts_with("n:/")) return text.substr(1);
    std::string name;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (text[i] == '#' && i + 2 < text.size()) {
            // Two hex digits make one raw byte, so "n:/A#e9" gives the letter A followed by byte
            // 0xE9. The byte need not be valid UTF-8 on its own.
            name += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            name += text[i];
        }
    }
    return name;
}

// "N G R" as qpdf's JSON writes a reference.
std::optional<PDFValue::Ref> qpdfJSONReference(std::string_view text)
{
    // In "12 0 R" the spaces are at 2 and 4. Without a space, first + 1 wraps round to 0, so the
    // second search is still well defined and the test below refuses the text.
    const auto first = text.find(' ');
    const auto second = text.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos ||
        text.substr(second) != " R") {
        return std::nullopt;
    }
    const auto number = decimal(text.substr(0, first));
    const auto generation = decimal(text.substr(first + 1, second - first - 1));
    if (!number || !generation) return std::nullopt;
    return PDFValue::Ref{*number, *generation};
}

// Empty when the value is what qpdf's JSON says, else where and how it differs. Text strings
// ("u:") hold UTF-8 converted from UTF-16 or PDFDocEncoding; UTF-16 ones are converted back,
// of the others only ASCII ones are compared byte for byte.
std::string qpdfMismatch(const PDFValue& value, const json& expected, const std::string& path)
{
    const auto differs = [&](const std::string& what) {
        return path + ": expected " + expected.dump() + " (" + what + ")";
    };
    if (expected.is_null()) return value.isNull() ? "" : differs("not null");
    if (expected.is_boolean()) {
        return value.boolValue() == expected.get<bool>() ? "" : differs("bool");
    }
    if (expected.is_number()) {
        const auto number = value.numberValue();
        const auto want = expected.get<double>();
        // The tolerance is relative above 1 and absolute below it: 1000 may be off by 1e-6, 0.5 by
        // 1e-9. This absorbs rounding between decimal text and double.
        return number && std::fabs(*number - want) <= 1e-9 * std::max(1.0, std::fabs(want))
                   ? ""
                   : differs("number");
    }
    if (expected.is_array()) {
        const auto* array = value.arrayValue();
        // Equal sizes are settled first, so the index below is valid in both arrays.
        if (!array || array->size() != expected.size()) return differs("array size");
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto inner =
                qpdfMismatch((*array)[i], expected[i], path + "[" + std::to_string(i) + "]");
            if (!inner.empty()) return inner;
        }
        return "";
    }
    if (expected.is_object()) {
        const auto* dict = value.dictValue();
        if (!dict) return differs("not a dictionary");
        // Keys are decoded before the comparison because our dictionary holds names without slash
        // or escapes. The pointers refer into expected, which avoids copying whole subtrees.
        std::map<std::string, const json*> wanted;
        for (const auto& [key, entry] : expected.items())
            wanted[qpdfJSONName(key)] = &entry;
        // With equal counts, finding each wanted key also proves that our dictionary has no extra
        // ones.
        if (wanted.size() != dict->size()) return differs("key count");
        for (const auto& [key, entry] : wanted) {
            const auto found = dict->find(key);
            if (found == dict->end()) return differs("missing /" + key);
            auto inner = qpdfMismatch(found->second, *entry, path + "/" + key);
            if (!inner.empty()) return inner;
        }
        return "";
    }
    // What remains is a JSON string, whose form tells the PDF type. A text string such as "u:1 0
    // R" is not mistaken for a reference, because "u:1" is not a decimal number.
    const auto text = expected.get<std::string>();
    if (const auto reference = qpdfJSONReference(text)) {
        return value.refValue() == reference ? "" : differs("reference");
    }
    if (text.starts_with("/") || text.starts_with("n:/")) {
        const auto* name = value.nameValue();
        return name && *name == qpdfJSONName(text) ? "" : differs("name");
    }
    const auto* string = value.stringValue();
    if (!string) return differs("not a string");
    if (text.starts_with("b:")) {
        return *string == fromHex(text.substr(2)) ? "" : differs("string bytes");
    }
    // Drops the "u:" prefix. The string's own first bytes, FE FF, then tell whether it is UTF-16
    // and needs converting.
    const Bytes utf8(text.begin() + 2, text.end());
    if (string->size() >= 2 && (*string)[0] == 0xFE && (*string)[1] == 0xFF) {
        return utf16BigEndianToUTF8(*string) == utf8 ? "" : differs("UTF-16 text string");
    }
    if (isASCII(text)) return *string == utf8 ? "" : differs("text string");
    // An empty result here means that the bytes were not compared, only that the value is a
    // string.
    return "";
}

} // namespace TestSupport
