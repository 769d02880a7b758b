#include "ZodivevErov/PDFStructure.hpp"

#include "Support/TestPDF.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using TestSupport::TestPDF;
using ZodivevErov::PDFStructure;

namespace {

// A form of `fields` signed signature fields (the walk's limit is 5,000) that all name one
// signature dictionary, whose /Reference array lists one 64 KB object a thousand times, over a
// page tree of 32 /Pages nodes with 32 pages each. The answers are cheap only when shared
// signatures and repeated entries are read once.
std::shared_ptr<const ZodivevErov::Bytes> lockedForm(std::int64_t fields)
{
    TestPDF pdf;
    std::string fieldRefs;
    for (std::int64_t k = 0; k < fields; ++k) {
        const auto number = 10'000 + k;
        fieldRefs += std::to_string(number) + " 0 R ";
        pdf.packedObject(number, "<< /FT /Sig /T (f" + std::to_string(k) + ") /V 5 0 R >>");
    }
    std::string references;
    for (int k = 0; k < 1000; ++k)
        references += "6 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fieldRefs + "] >> >>")
        .object(5, "<< /Type /Sig /Reference [" + references + "] >>")
        .object(6, "<< /TransformMethod /UR3 /Data (" + std::string(64 * 1024, 'x') + ") >>");
    std::string nodes;
    for (std::int64_t n = 0; n < 32; ++n) {
        const auto node = 100 + n * 33;
        nodes += std::to_string(node) + " 0 R ";
        std::string kids;
        for (std::int64_t p = 1; p <= 32; ++p) {
            kids += std::to_string(node + p) + " 0 R ";
            pdf.packedObject(node + p,
                             "<< /Type /Page /Parent " + std::to_string(node) + " 0 R >>");
        }
        pdf.packedObject(node, "<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 595 842] >>");
    }
    pdf.object(2, "<< /Type /Pages /Kids [" + nodes + "] /Rotate 90 >>")
        .xref(TestPDF::XRefForm::stream)
        .trailer("/Root 1 0 R");
    return std::make_shared<const ZodivevErov::Bytes>(pdf.build().bytes);
}

// The whole picture a writer asks for, for the last of 1,024 pages.
void BM_StructureParseLockedForm(benchmark::State& state)
{
    const auto file = lockedForm(state.range(0));
    for (auto _ : state) {
        auto structure = PDFStructure::parse(file, 1023);
        benchmark::DoNotOptimize(structure);
    }
    state.SetLabel(std::to_string(file->size() / 1024) + " KB");
}
BENCHMARK(BM_StructureParseLockedForm)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

// A page tree of `nodes` empty /Pages nodes before its one page, where every node names one
// 256 KB /Kids array object and one 256 KB /MediaBox object. The walk is cheap only when shared
// objects are read once, not once per node.
std::shared_ptr<const ZodivevErov::Bytes> treeOfSharedObjects(std::int64_t nodes)
{
    TestPDF pdf;
    const std::string padding(256 * 1024, ' ');
    std::string kids;
    for (std::int64_t k = 0; k < nodes; ++k) {
        kids += std::to_string(100 + k) + " 0 R ";
        pdf.object(100 + k, "<< /Kids 30 0 R /MediaBox 31 0 R >>");
    }
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [" + kids + "3 0 R] >>")
        .object(3, "<< /Type /Page /Parent 2 0 R >>")
        .object(30, "[" + padding + "]")
        .object(31, "[" + padding + "0 0 595 842]")
        .trailer("/Root 1 0 R");
    return std::make_shared<const ZodivevErov::Bytes>(pdf.build().bytes);
}

void BM_StructureParseTreeOfSharedObjects(benchmark::State& state)
{
    const auto file = treeOfSharedObjects(state.range(0));
    for (auto _ : state) {
        auto structure = PDFStructure::parse(file, 0);
        benchmark::DoNotOptimize(structure);
    }
    state.SetLabel(std::to_string(file->size() / 1024) + " KB");
}
BENCHMARK(BM_StructureParseTreeOfSharedObjects)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A form of 5,000 signed signature fields, each listed twice in /Fields, that all name one
// 256 KB lock object, one 256 KB /Kids array object and a lock whose /Fields names one 256 KB
// array object. The form's questions are cheap only when shared objects are read once.
void BM_FormQuestionsOverSharedObjects(benchmark::State& state)
{
    const std::string padding(256 * 1024, ' ');
    TestPDF pdf;
    std::string fields;
    for (std::int64_t k = 0; k < 5000; ++k) {
        const auto field = std::to_string(100 + k) + " 0 R ";
        fields += field + field;
        pdf.object(100 + k, "<< /FT /Sig /T (f" + std::to_string(k) +
                                ") /V 10 0 R /Lock 30 0 R /Kids 31 0 R >>");
    }
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields + "] >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] >>")
        .object(3, "<< /Type /Page /Parent 2 0 R >>")
        .object(10, "<< /Type /Sig >>")
        .object(30, "<< /Action /Include /Fields 32 0 R " + padding + ">>")
        .object(31, "[" + padding + "]")
        .object(32, "[" + padding + "(Other)]")
        .trailer("/Root 1 0 R");
    const auto reader = ZodivevErov::PDFReader::parse(
        std::make_shared<const ZodivevErov::Bytes>(pdf.build().bytes));
    const auto catalog = ZodivevErov::PDFReader::dictionaryBody(
        ZodivevErov::PDFReader::bytesOfText(reader.objectBody(1)), 0);
    const auto form = PDFStructure::resolveAcroForm(catalog, reader);
    for (auto _ : state) {
        auto inventory = PDFStructure::fieldInventory(form, reader);
        benchmark::DoNotOptimize(inventory);
        benchmark::DoNotOptimize(PDFStructure::fieldLockMatches(form, std::string("Name"), reader));
    }
}
BENCHMARK(BM_FormQuestionsOverSharedObjects)->Unit(benchmark::kMillisecond);

} // namespace
