/*
 * Builds every input once before the timed loop, so compressing and encrypting stay out of the
 * measurement and the loop holds just the inflate, predictor or decrypt call, its result kept
 * alive by DoNotOptimize. One generated text feeds the inflate and cipher cases, while the
 * predictor case makes its own rows. Rates come from iterations times plain size, which keeps the
 * cases comparable.
 */
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFReader.hpp"

#include <benchmark/benchmark.h>

#include <string>

#include "Support/Zlib.hpp"

// Throughput of stream decoding and decryption on a few MB, counted in decoded (plain) bytes.
namespace {

using ZodivevErov::Bytes;
using ZodivevErov::PDFCrypt;
using ZodivevErov::PDFReader;

constexpr std::size_t payloadSize = std::size_t{4} * 1024 * 1024;

// Page-content-like text: operators with changing numbers, compressing about 5:1 as real
// content streams do.
Bytes contentStream()
{
    Bytes text;
    text.reserve(payloadSize + 64);
    // The counter is unsigned 32-bit, so i * 104729 wraps from i = 41011 on with defined
    // behaviour, and the text is the same in every run. The last line may pass payloadSize, which
    // the 64 spare reserved bytes absorb; the resize then cuts it off.
    for (std::uint32_t i = 0; text.size() < payloadSize; ++i) {
        const std::string line = std::to_string(i * 7919 % 612) + " " +
                                 std::to_string(i * 104729 % 792) + " m " + std::to_string(i % 97) +
                                 " " + std::to_string(i % 13) + " l S (text " + std::to_string(i) +
                                 ") Tj\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    text.resize(payloadSize);
    return text;
}

void BM_FlateDecode(benchmark::State& state)
{
    const Bytes plain = contentStream();
    const Bytes compressed = TestSupport::zlibCompress(plain);
    for (auto _ : state)
        benchmark::DoNotOptimize(PDFReader::inflate(compressed));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
    state.counters["ratio"] = static_cast<double>(plain.size()) / compressed.size();
}
BENCHMARK(BM_FlateDecode)->Unit(benchmark::kMillisecond);

void BM_PNGPredictorUp(benchmark::State& state)
{
    // Cross-reference-stream rows: 1 + 4 + 2 bytes under PNG Up.
    const PDFReader::DecodeParms parms{12, 1, 8, 7};
    Bytes rows;
    for (std::uint32_t i = 0; rows.size() < payloadSize; ++i) {
        // A row is filter tag 2 and seven data bytes. Up adds the byte above, so the fourth data
        // byte decodes to the running sums 0, 1, 3, 3, 4, 6 and onward, modulo 256.
        rows.insert(rows.end(), {2, 0, 0, 0, static_cast<std::uint8_t>(i % 3), 0, 0, 0});
    }
    rows.resize(payloadSize / 8 * 8);
    for (auto _ : state)
        benchmark::DoNotOptimize(PDFReader::undoPredictor(rows, parms));
    // Decoding drops the tag byte: 4194304 bytes of rows give 3670016 plain bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rows.size() / 8 * 7));
}
BENCHMARK(BM_PNGPredictorUp)->Unit(benchmark::kMillisecond);

PDFCrypt cryptWith(PDFCrypt::Algorithm algorithm, std::size_t keyLength, std::int64_t revision)
{
    PDFCrypt crypt;
    crypt.fileKey = Bytes(keyLength, 0x3C);
    crypt.algorithm = algorithm;
    crypt.revision = revision;
    return crypt;
}

void decryptBenchmark(benchmark::State& state, const PDFCrypt& crypt)
{
    const Bytes plain = contentStream();
    // Both calls need the same 12 and 0, since PDF's RC4 and AES-128 schemes derive the key from
    // object and generation number.
    const Bytes encrypted = crypt.encrypt(plain, 12, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(crypt.decrypt(encrypted, 12, 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_DecryptAES128(benchmark::State& state)
{
    decryptBenchmark(state, cryptWith(PDFCrypt::Algorithm::aesCBC, 16, 4));
}
BENCHMARK(BM_DecryptAES128)->Unit(benchmark::kMillisecond);

void BM_DecryptAES256(benchmark::State& state)
{
    decryptBenchmark(state, cryptWith(PDFCrypt::Algorithm::aesCBC, 32, 6));
}
BENCHMARK(BM_DecryptAES256)->Unit(benchmark::kMillisecond);

void BM_DecryptRC4(benchmark::State& state)
{
    decryptBenchmark(state, cryptWith(PDFCrypt::Algorithm::rc4, 16, 3));
}
BENCHMARK(BM_DecryptRC4)->Unit(benchmark::kMillisecond);

} // namespace
