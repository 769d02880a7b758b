/*
 * Times PDFReader::parse on synthetic files of two sizes, each with either kind of cross-reference
 * data. Files are built on first use and kept for the life of the process, so repeated runs of a
 * case parse the same bytes and building stays outside the timed loop.
 */
#include "ZodivevErov/PDFReader.hpp"

#include "FillerPDF.hpp"
#include "Support/TestPDF.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using TestSupport::TestPDF;

namespace {

// A file of about `megabytes` MB of filler, with a classic table (form 0) or a compressed
// cross-reference stream (form 1).
std::shared_ptr<const ZodivevErov::Bytes> generated(std::int64_t megabytes, std::int64_t form)
{
    static std::map<std::pair<std::int64_t, std::int64_t>,
                    std::shared_ptr<const ZodivevErov::Bytes>>
        files;
    auto& file = files[{megabytes, form}];
    // Indexing the map inserts a null pointer for a new key, so null means not built yet, and the
    // reference lets the finished file be stored in that same slot.
    if (file) return file;
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .trailer("/Root 1 0 R");
    BenchmarkSupport::addFiller(pdf, megabytes, 3);
    if (form == 1) pdf.xref(TestPDF::XRefForm::stream).compressSections();
    file = std::make_shared<const ZodivevErov::Bytes>(pdf.build().bytes);
    return file;
}

void BM_OpenPDF(benchmark::State& state)
{
    const auto file = generated(state.range(0), state.range(1));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZodivevErov::PDFReader::parse(file));
    }
    // Every iteration parses the whole file, so throughput is iterations times file size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file->size()));
}
BENCHMARK(BM_OpenPDF)
    ->ArgNames({"MB", "xrefStream"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
