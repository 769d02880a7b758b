// Our object readers and value parser against qpdf's own reading of the same files: every object
// at the offset qpdf's cross-reference listing gives is cut with bodyAtOffset, parsed, and compared
// with qpdf's JSON (version 2) of that object; on qpdf's canonical rewrite the depth-1 look-ups
// must also find each key qpdf reports, with the same reference, integer or name.
#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace ZodivevErov;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Header offsets of the uncompressed objects.
std::map<std::int64_t, std::int64_t> xrefOffsets(const fs::path& file)
{
    std::map<std::int64_t, std::int64_t> offsets;
    for (const auto& [number, location] : TestSupport::qpdfXref(file)) {
        if (location.kind == PDFReader::Location::Kind::offset) offsets[number] = location.offset;
    }
    return offsets;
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
        const auto key = TestSupport::qpdfJSONName(jsonKey);
        if (!isSimpleKey(key)) continue;
        SCOPED_TRACE(where + " /" + key);
        EXPECT_TRUE(PDFReader::topLevelIndexAfterKey("/" + key, text).has_value());
        if (entry.is_number_integer()) {
            EXPECT_EQ(PDFReader::topLevelIntValue("/" + key, text), entry.get<std::int64_t>());
        } else if (entry.is_string()) {
            const auto value = entry.get<std::string>();
            if (const auto reference = TestSupport::qpdfJSONReference(value)) {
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
    const auto objects = TestSupport::qpdfObjects(file);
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
        EXPECT_EQ(TestSupport::qpdfMismatch(*value, expected, "object"), "");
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
            EXPECT_EQ(value ? TestSupport::qpdfMismatch(*value, objects.at("trailer").at("value"),
                                                        "trailer")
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
    const auto result = TestSupport::runCommand("qpdf --qdf --object-streams=disable --static-id " +
                                                TestSupport::quoted(file) + " " +
                                                TestSupport::quoted(out) + " >/dev/null 2>&1");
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
    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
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
    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const auto corpus = TestSupport::sharedPath("corpus");
    if (!corpus) ZE_REFERENCE_MISSING("no shared corpus");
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
