// Writes the fuzz seeds that our own code makes into Fuzz/seeds: attack shapes of signed files
// for the revision audit's and the inspection's targets, and document security stores for the
// store reader's. Built with the tests (target generate_fuzz_seeds); run it from the repository
// root, for example:
//     build/dev/tools/fuzz-seeds/generate_fuzz_seeds Fuzz/seeds
//
// The test PKI makes its keys afresh in each process and qpdf its encryption key: running the
// program again rewrites every seed with other bytes of the same shape.

#include "Seeds.hpp"

#include "Support/SharedData.hpp"

#include <filesystem>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using ZodivevErov::Bytes;

void write(const fs::path& folder, const FuzzSeeds::Seed& seed, const Bytes& bytes)
{
    fs::create_directories(folder);
    TestSupport::writeFile(folder / seed.name, bytes);
    std::cout << (folder / seed.name).string() << " (" << bytes.size() << " bytes)\n";
}

// The revision audit's target reads the signed end from four leading bytes, big-endian.
Bytes withSignedEnd(const FuzzSeeds::Seed& seed)
{
    const auto end = static_cast<std::uint32_t>(*seed.signedEnd);
    Bytes bytes{static_cast<std::uint8_t>(end >> 24), static_cast<std::uint8_t>(end >> 16),
                static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end)};
    bytes.insert(bytes.end(), seed.bytes.begin(), seed.bytes.end());
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: generate_fuzz_seeds SEEDS_FOLDER\n";
        return 2;
    }
    const fs::path seeds = argv[1];
    for (const auto& seed : FuzzSeeds::attackSeeds()) {
        write(seeds / "fuzz_revision_audit", seed, withSignedEnd(seed));
        write(seeds / "fuzz_inspect", seed, seed.bytes);
    }
    for (const auto& seed : FuzzSeeds::dssSeeds())
        write(seeds / "fuzz_dss_store", seed, seed.bytes);
    return 0;
}
