/*
 * Holds the structure reader to two outside tools and to a table of fixed answers. The corpus test
 * walks the shared samples, passes over those the reader refuses, and compares page boxes and
 * rotation with pdfinfo and top-level field names with qpdf. The two helpers turn the output of
 * these tools into plain values and return nothing when a tool fails, which drops the comparison
 * that needed it. The sample test takes certification and lock answers from its own table instead.
 * Both tests need the shared corpus and report through ZE_REFERENCE_MISSING when it is absent.
 */
#include "PDFStructureTestSupport.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <sstream>

using StructureTest::catalogOf;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;
using ZodivevErov::SigningError;

namespace {

// The partial names of the top-level terminal fields, by object number, as qpdf decodes them.
// qpdf also lists widgets that only the pages name, so not every one is in /Fields.
std::optional<std::map<std::int64_t, std::string>>
qpdfTopLevelNames(const std::filesystem::path& path)
{
    const auto run = TestSupport::runCommand("qpdf --json --json-key=acroform '" + path.string() +
                                             "' 2>/dev/null");
    // qpdf exits with 3 when it finished with warnings. Its output is still usable then, so
    // damaged samples stay in the comparison.
    if (run.exitCode != 0 && run.exitCode != 3) return std::nullopt;
    // With exceptions turned off, malformed output gives a discarded value, which is then handled
    // like a failed run.
    const auto json = nlohmann::json::parse(run.output, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    std::map<std::int64_t, std::string> names;
    for (const auto& field : json["acroform"]["fields"]) {
        if (!field["parent"].is_null()) continue;
        // The object is given as a reference such as "5 0 R"; stoll stops at the first space and
        // yields 5.
        names[std::stoll(field["object"].get<std::string>())] =
            field["partialname"].get<std::string>();
    }
    return names;
}

// The page count, and the boxes and rotation of each page as pdfinfo states them.
struct PdfinfoPage {
    int rotation = 0;
    std::vector<double> mediaBox;
    std::vector<double> cropBox;
};

std::optional<std::vector<PdfinfoPage>> pdfinfoPages(const std::filesystem::path& path)
{
    const auto info =
        TestSupport::runCommand("pdfinfo -box -f 1 -l 20 '" + path.string() + "' 2>/dev/null");
    if (info.exitCode != 0) return std::nullopt;
    std::vector<PdfinfoPage> pages;
    std::istringstream lines(info.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        int page = 0;
        std::string label;
        // A wanted line reads like "Page 1 MediaBox: 0.00 0.00 612.00 792.00". Others, such as
        // "Pages: 3", fail the extraction or the test of the first word.
        if (!(in >> word >> page >> label) || word != "Page" || page < 1) continue;
        if (static_cast<std::size_t>(page) > pages.size())
            pages.resize(static_cast<std::size_t>(page));
        auto& p = pages[static_cast<std::size_t>(page) - 1];
        if (label == "rot:") {
            in >> p.rotation;
        } else if (label == "MediaBox:" || label == "CropBox:") {
            std::vector<double> box(4);
            in >> box[0] >> box[1] >> box[2] >> box[3];
            (label == "MediaBox:" ? p.mediaBox : p.cropBox) = box;
        }
    }
    return pages;
}

// Every sample our structure reader accepts must agree with pdfinfo on its pages and with qpdf
// on its top-level field names.
TEST(PDFStructureCorpus, PagesAndFieldNamesAgreeWithReferenceTools)
{
    const auto corpus = TestSupport::sharedPath("corpus");
    if (!corpus) ZE_REFERENCE_MISSING("corpus not present");
    if (!TestSupport::haveProgram("pdfinfo") || !TestSupport::haveProgram("qpdf"))
        ZE_REFERENCE_MISSING("pdfinfo or qpdf not installed");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*corpus)) {
        if (entry.path().extension() != ".pdf") continue;
        SCOPED_TRACE(entry.path().string());
        const auto data = std::make_shared<const Bytes>(TestSupport::readFile(entry.path()));
        std::optional<PDFReader> reader;
        // Only samples that both parsers accept are compared. SigningError is the one refusal that
        // counts; another exception type is not caught here and fails the test.
        try {
            reader = PDFReader::parse(data);
            (void)PDFStructure::parse(data, 0);
        } catch (const SigningError& e) {
            continue;
        }
        const auto pages = pdfinfoPages(entry.path());
        if (!pages) continue;
        const auto form = PDFStructure::resolveAcroForm(catalogOf(*reader), *reader);
        const auto qpdfNames = qpdfTopLevelNames(entry.path());
        if (form && qpdfNames) {
            const auto ours = PDFStructure::fieldInventory(form, *reader).names;
            // An indirect /Fields array is held as bare text such as "[5 0 R 6 0 R]". refs looks
            // for a key first, so the key is put back in front of it.
            const auto fields =
                form->fieldsArray
                    ? PDFStructure::refs("/Fields", "/Fields " + form->fieldsArray->body)
                    : PDFStructure::refs("/Fields", form->body);
            for (const auto n : fields) {
                const auto named = qpdfNames->find(n);
                // Fields with kids are not in qpdf's map of terminal fields and are passed over.
                // The check runs one way: a name that only our reader finds is not reported.
                if (named == qpdfNames->end()) continue;
                EXPECT_TRUE(ours.contains(named->second)) << named->second;
            }
        }
        const auto root = catalogOf(*reader);
        const auto pagesRoot = PDFReader::topLevelObjectRef("/Pages", root);
        ASSERT_TRUE(pagesRoot);
        for (std::size_t i = 0; i < pages->size(); ++i) {
            SCOPED_TRACE(i);
            PDFStructure::PageGeometry g;
            try {
                g = PDFStructure::pageLeaf(static_cast<std::int64_t>(i), *pagesRoot, *reader)
                        .geometry;
            } catch (const SigningError& e) {
                // pdfinfo reads on through a page tree that points back into itself; we refuse.
                EXPECT_EQ(e.message().rfind("page tree is cyclic at object ", 0), 0U)
                    << e.message();
                break;
            }
            const auto& p = (*pages)[i];
            EXPECT_EQ(g.rotation, p.rotation);
            const auto expectBox = [](const std::vector<double>& box, const ZodivevErov::Rect& r) {
                // ASSERT leaves only this lambda. It guards the indexing below when pdfinfo stated
                // no box, and the other box is still compared.
                ASSERT_EQ(box.size(), 4U);
                // pdfinfo prints two decimals, so a correct value can be off by up to 0.005:
                // 595.276 is printed as 595.28, a difference of 0.004.
                EXPECT_NEAR(box[0], r.minX(), 0.006);
                EXPECT_NEAR(box[1], r.minY(), 0.006);
                EXPECT_NEAR(box[2], r.maxX(), 0.006);
                EXPECT_NEAR(box[3], r.maxY(), 0.006);
            };
            expectBox(p.mediaBox, g.mediaBox);
            expectBox(p.cropBox, g.cropBox);
        }
    }
}

// Certified and field-locked samples, their answers read off by hand with qpdf --show-object.
TEST(PDFStructureCorpus, CertificationAndLocksOfSignedSamples)
{
    struct Case {
        const char* path;
        std::optional<std::int64_t> permission;
        bool isLocked;
        std::string lockedName;
    };
    // Permission 1 goes with isLocked, permission 2 does not. An empty lockedName ends the case
    // before the field lock checks.
    const Case cases[] = {
        // /Reference [10 0 R], whose /TransformParams 9 0 R holds /P 1.
        {"corpus/pyhanko/certified-with-indirect-refs-in-dir.pdf", 1, true, ""},
        // Encrypted with the empty user password; /Perms is an object of its own.
        {"corpus/qpdf/minimal-signed-restricted.pdf", 1, true, ""},
        // DocMDP /P 2, then FieldMDP /Include of a name with brackets in it.
        {"corpus/pdfjs/xfa_filled_imm1344e.pdf", 2, false, "form1[0].SignatureField3[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto path = TestSupport::sharedPath(c.path);
        if (!path) ZE_REFERENCE_MISSING("corpus not present");
        const auto data = std::make_shared<const Bytes>(TestSupport::readFile(*path));
        const auto s = PDFStructure::parse(data, 0);
        EXPECT_EQ(s.docMDPPermission, c.permission);
        EXPECT_EQ(s.isLocked, c.isLocked);
        if (c.lockedName.empty()) continue;
        const auto reader = PDFReader::parse(data);
        const auto form = PDFStructure::resolveAcroForm(catalogOf(reader), reader);
        EXPECT_TRUE(PDFStructure::fieldLockMatches(form, c.lockedName, reader));
        // The leading part of a locked name must not match: the lock is on the full name, brackets
        // included.
        EXPECT_FALSE(PDFStructure::fieldLockMatches(form, "form1[0]", reader));
    }
}

} // namespace
