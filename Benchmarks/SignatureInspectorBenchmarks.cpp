#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>

using namespace ZodivevErov;

namespace {

// One signature dictionary as writers lay it out: a DER SignedData head and zero padding in an
// 8 KB hexadecimal /Contents, its byte range in front.
std::string signatureObject(std::int64_t number)
{
    return std::to_string(number) +
           " 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
           "/ByteRange [0 1000 9000 1000] /M (D:20240131235959+01'00') /Reason (Approved) "
           "/Prop_Build << /App << /Name /Writer >> >> /Contents <308206" +
           std::string(8192 - 6, '0') + ">\n>>\nendobj\n";
}

// Page objects that name their content by reference, and binary streams (as compressed images
// are), up to about `megabytes` MB.
std::string body(std::int64_t megabytes)
{
    std::mt19937 random(7);
    std::string text = "%PDF-1.7\n";
    std::int64_t number = 1;
    while (static_cast<std::int64_t>(text.size()) < megabytes * 1024 * 1024) {
        const std::int64_t page = number++;
        text += std::to_string(page) + " 0 obj\n<< /Type /Page /Parent 2 0 R /Contents " +
                std::to_string(number) +
                " 0 R /Annots [<< /Subtype /Text /Contents (note) >>] >>"
                "\nendobj\n";
        std::string data(64 * 1024, '\0');
        for (auto& byte : data)
            byte = static_cast<char>(random());
        text += std::to_string(number++) +
                " 0 obj\n<< /Length 65536 /Filter /DCTDecode >>\nstream\n" + data +
                "\nendstream\nendobj\n";
    }
    return text;
}

std::shared_ptr<const Bytes> file(std::int64_t kind)
{
    static std::map<std::int64_t, std::shared_ptr<const Bytes>> files;
    auto& built = files[kind];
    if (built) return built;
    std::string text;
    if (kind == 0) {
        text = body(100) + signatureObject(900000);
    } else if (kind == 1) {
        text = body(1);
        for (std::int64_t k = 0; k < 1000; ++k)
            text += signatureObject(900000 + k);
    } else {
        // Every "<<" before each key opens a dictionary that never closes.
        text = signatureObject(1) + std::string(2'000'000, '<');
        for (int k = 0; k < 100'000; ++k)
            text += "/Contents()";
    }
    built = std::make_shared<const Bytes>(text.begin(), text.end());
    return built;
}

void BM_LocateSignatureDicts(benchmark::State& state)
{
    const auto bytes = file(state.range(0));
    SignatureInspector::detail::SignatureScan scan;
    for (auto _ : state) {
        scan = SignatureInspector::detail::locateSignatureDicts(*bytes);
        benchmark::DoNotOptimize(scan);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes->size()));
    state.counters["entries"] = static_cast<double>(scan.signatures.size());
    state.counters["complete"] = scan.complete ? 1 : 0;
}
// 0: 100 MB with one signature; 1: 1,000 signatures; 2: the hostile file.
BENCHMARK(BM_LocateSignatureDicts)
    ->ArgName("file")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

} // namespace
