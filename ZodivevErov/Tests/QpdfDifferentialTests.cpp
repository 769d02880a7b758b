// Our object readers and value parser against qpdf's own reading of the same files: every object
// at the offset qpdf's cross-reference listing gives is cut with bodyAtOffset, parsed, and compared
// with qpdf's JSON (version 2) of that object; on qpdf's canonical rewrite the depth-1 look-ups
// must also find each key qpdf reports, with the same reference, integer or name.
#include "Support/Hex.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

using namespace ZodivevErov;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// A run of decimal digits that fills the whole text.
std::optional<std::int64_t> decimal(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// "N G R" as qpdf's JSON writes a reference.
std::optional<PDFValue::Ref> jsonReference(std::string_view text)
{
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

// Header offsets of the uncompressed objects, from "N/G: uncompressed; offset = O" lines.
std::map<std::int64_t, std::int64_t> xrefOffsets(const fs::path& file)
{
    const auto result =
        TestSupport::runCommand("qpdf --show-xref " + quoted(file) + " 2>/dev/null");
    std::map<std::int64_t, std::int64_t> offsets;
    constexpr std::string_view marker = ": uncompressed; offset = ";
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto slash = line.find('/');
        const auto at = line.find(marker);
        if (slash == std::string::npos || at == std::string::npos) continue;
        const auto number = decimal(std::string_view(line).substr(0, slash));
        const auto offset = decimal(std::string_view(line).substr(at + marker.size()));
        if (number && offset) offsets[*number] = *offset;
    }
    return offsets;
}

// The "qpdf" part of qpdf's JSON: objects under "obj:N G R", and "trailer".
json qpdfObjects(const fs::path& file)
{
    const auto result =
        TestSupport::runCommand("qpdf --json=2 --json-key=qpdf " + quoted(file) + " 2>/dev/null");
    return json::parse(result.output).at("qpdf").at(1);
}

// A name as qpdf's JSON writes it: "/Name", or "n:/Name" with #xx escapes.
std::string jsonName(const std::string& text)
{
    if (!text.starts_with("n:/")) return text.substr(1);
    std::string name;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (text[i] == '#' && i + 2 < text.size()) {
            name += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            name += text[i];
        }
    }
    return name;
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
    for (std::size_t i = 2; i + 1 < string.size(); i += 2) {
        char32_t unit = static_cast<char32_t>(string[i] << 8 | string[i + 1]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < string.size()) {
            const auto low = static_cast<char32_t>(string[i + 2] << 8 | string[i + 3]);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (unit < 0x80) {
            utf8.push_back(static_cast<std::uint8_t>(unit));
        } else if (unit < 0x800) {
            utf8.push_back(static_cast<std::uint8_t>(0xC0 | unit >> 6));
            utf8.push_back(static_cast<std::uint8_t>(0x80 | (unit & 0x3F)));
        } else if (unit < 0x10000) {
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

// Empty when the value is what qpdf's JSON says, else where and how it differs. Text strings
// ("u:") hold UTF-8 converted from UTF-16 or PDFDocEncoding; UTF-16 ones are converted back,
// of the others only ASCII ones are compared byte for byte.
std::string mismatch(const PDFValue& value, const json& expected, const std::string& path)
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
        return number && std::fabs(*number - want) <= 1e-9 * std::max(1.0, std::fabs(want))
                   ? ""
                   : differs("number");
    }
    if (expected.is_array()) {
        const auto* array = value.arrayValue();
        if (!array || array->size() != expected.size()) return differs("array size");
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto inner = mismatch((*array)[i], expected[i], path + "[" + std::to_string(i) + "]");
            if (!inner.empty()) return inner;
        }
        return "";
    }
    if (expected.is_object()) {
        const auto* dict = value.dictValue();
        if (!dict) return differs("not a dictionary");
        std::map<std::string, const json*> wanted;
        for (const auto& [key, entry] : expected.items())
            wanted[jsonName(key)] = &entry;
        if (wanted.size() != dict->size()) return differs("key count");
        for (const auto& [key, entry] : wanted) {
            const auto found = dict->find(key);
            if (found == dict->end()) return differs("missing /" + key);
            auto inner = mismatch(found->second, *entry, path + "/" + key);
            if (!inner.empty()) return inner;
        }
        return "";
    }
    const auto text = expected.get<std::string>();
    if (const auto reference = jsonReference(text)) {
        return value.refValue() == reference ? "" : differs("reference");
    }
    if (text.starts_with("/") || text.starts_with("n:/")) {
        const auto* name = value.nameValue();
        return name && *name == jsonName(text) ? "" : differs("name");
    }
    const auto* string = value.stringValue();
    if (!string) return differs("not a string");
    if (text.starts_with("b:")) {
        return *string == TestSupport::fromHex(text.substr(2)) ? "" : differs("string bytes");
    }
    const Bytes utf8(text.begin() + 2, text.end());
    if (string->size() >= 2 && (*string)[0] == 0xFE && (*string)[1] == 0xFF) {
        return utf16BigEndianToUTF8(*string) == utf8 ? "" : differs("UTF-16 text string");
    }
    if (isASCII(text)) return *string == utf8 ? "" : differs("text string");
    return "";
}

bool isSimpleKey(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return c > 0x20 && c < 0x7F && c != '#' && PDFValueParser::isRegular(c);
    });
}

// The depth-1 look-ups on a dictionary's text against qpdf's entries. Only keys and names that
// qpdf writes without #xx escapes are sought, since the look-ups match the written form.
void expectTopLevelLookups(const PDFText& text, const json& dict, const std::string& where)
{
    for (const auto& [jsonKey, entry] : dict.items()) {
        const auto key = jsonName(jsonKey);
        if (!isSimpleKey(key)) continue;
        SCOPED_TRACE(where + " /" + key);
        EXPECT_TRUE(PDFReader::topLevelIndexAfterKey("/" + key, text).has_value());
        if (entry.is_number_integer()) {
            EXPECT_EQ(PDFReader::topLevelIntValue("/" + key, text), entry.get<std::int64_t>());
        } else if (entry.is_string()) {
            const auto value = entry.get<std::string>();
            if (const auto reference = jsonReference(value)) {
                EXPECT_EQ(PDFReader::topLevelObjectRef("/" + key, text), reference->objectNumber);
            } else if (value.starts_with("/") && isSimpleKey(value.substr(1))) {
                EXPECT_EQ(PDFReader::nameValue("/" + key, text), value.substr(1));
            }
        }
    }
}

// Compares every object qpdf lists at an offset; returns how many were compared.
std::size_t compareWithQpdf(const fs::path& file, bool lookups)
{
    const auto data = TestSupport::readFile(file);
    const auto objects = qpdfObjects(file);
    std::size_t compared = 0;
    for (const auto& [number, offset] : xrefOffsets(file)) {
        const auto where = file.filename().string() + " object " + std::to_string(number);
        SCOPED_TRACE(where);
        const auto entry = objects.find("obj:" + std::to_string(number) + " 0 R");
        if (entry == objects.end()) continue; // an object qpdf does not reach
        PDFText body;
        try {
            body = PDFReader::bodyAtOffset(number, offset, data);
        } catch (const SigningError& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        PDFValueParser parser(PDFReader::bytesOfText(body));
        const auto value = parser.parseValue(0);
        if (!value) {
            ADD_FAILURE() << "unparsed: " << body.substr(0, 200);
            continue;
        }
        const auto isStream = entry->contains("stream");
        const auto& expected = isStream ? entry->at("stream").at("dict") : entry->at("value");
        EXPECT_EQ(mismatch(*value, expected, "object"), "");
        if (isStream) {
            const auto rest = parser.remainder();
            const std::string tail(rest.begin(), rest.end());
            EXPECT_TRUE(tail.starts_with("stream") && tail.ends_with("endstream"))
                << tail.substr(0, 40);
        }
        if (lookups && expected.is_object()) {
            expectTopLevelLookups(PDFReader::dictionaryBody(PDFReader::bytesOfText(body), 0),
                                  expected, where);
        }
        ++compared;
    }
    if (lookups) {
        // The rewrite ends in one classic trailer dictionary.
        constexpr std::string_view keyword = "trailer";
        const auto at = PDFByteUtilities::lastRange(
            ByteView(reinterpret_cast<const std::uint8_t*>(keyword.data()), keyword.size()), data,
            static_cast<std::int64_t>(data.size()));
        if (!at) {
            ADD_FAILURE() << "no trailer in " << file;
        } else {
            const auto trailer = PDFReader::dictionaryBody(data, *at);
            PDFValueParser parser(PDFReader::bytesOfText(trailer));
            const auto value = parser.parseValue(0);
            EXPECT_EQ(value ? mismatch(*value, objects.at("trailer").at("value"), "trailer")
                            : "unparsed",
                      "");
            expectTopLevelLookups(trailer, objects.at("trailer").at("value"), "trailer");
        }
    }
    return compared;
}

// qpdf's canonical rewrite: every object at an offset, no object streams, streams uncompressed.
fs::path qdfRewrite(const fs::path& file, const fs::path& directory)
{
    const auto out = directory / ("qdf-" + file.filename().string());
    const auto result =
        TestSupport::runCommand("qpdf --qdf --object-streams=disable --static-id " + quoted(file) +
                                " " + quoted(out) + " >/dev/null 2>&1");
    // 3: written with warnings (a repaired file)
    return result.exitCode == 0 || result.exitCode == 3 ? out : fs::path();
}

// Hand-written syntax that qpdf's rewrite would normalise away: escapes, comments, odd numbers,
// names with #xx, hex strings with white space, nested containers and a null entry.
TestSupport::TestPDF::File syntaxFixture()
{
    return TestSupport::TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612.5 792]/Contents 4 0 R"
                   "/Annots[5 0 R]/Rotate -90>>")
        .stream(4, "/Extra [1 2]", Bytes{'B', 'T', ' ', 'E', 'T'})
        .object(5, "<</Type/Annot/Subtype/Widget/Rect[10.25 20 -30.5 .5]/FT/Sig"
                   "/T(Sig\\(1\\) \\101\\0618 (x\\\ny))/V 7 0 R/P 3 0 R/A#20B/x#41 /Flag true"
                   " /Nul null /Arr 6 0 R % comment >>\n>>")
        .object(6, "[ (a(b)c) <41 42\n43> /N#41me 1 -2 3.5 +4 -.25 [ [ ] ] "
                   "<< /K << /L (nested) >> >> false null 8 0 R ]")
        .object(7, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
                   "/ByteRange [0 100 200 300] /Contents <0001ABCDEF> /M (D:20240101120000Z) "
                   "/Reason (a\\nb\\t) >>")
        .object(8, "42")
        .trailer("/Root 1 0 R")
        .build();
}

TEST(QpdfDifferential, HandWrittenSyntax)
{
    if (!TestSupport::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TestSupport::TemporaryDirectory directory;
    const auto original = directory.path() / "syntax.pdf";
    TestSupport::writeFile(original, syntaxFixture().bytes);

    EXPECT_EQ(compareWithQpdf(original, false), 8U);
    const auto qdf = qdfRewrite(original, directory.path());
    ASSERT_FALSE(qdf.empty());
    EXPECT_GE(compareWithQpdf(qdf, true), 8U);
}

// Public sample files, when present: each is rewritten by qpdf (which also repairs and
// decrypts what it can open) and compared object by object.
TEST(QpdfDifferential, CorpusRewrites)
{
    if (!TestSupport::haveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const auto corpus = TestSupport::sharedPath("corpus");
    if (!corpus) GTEST_SKIP() << "no shared corpus";
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(*corpus)) {
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    TestSupport::TemporaryDirectory directory;
    std::size_t compared = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto qdf = qdfRewrite(file, directory.path());
        if (qdf.empty()) continue; // needs a password, or beyond repair
        compared += compareWithQpdf(qdf, true);
    }
    EXPECT_GT(compared, 0U);
}

} // namespace
