// Writes the fuzz seeds that our own code makes into Fuzz/seeds: document security stores for
// the store reader's target. Built with the tests (target generate_fuzz_seeds); run it from the
// build folder of a preset, for example:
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: generate_fuzz_seeds SEEDS_FOLDER\n";
        return 2;
    }
    const fs::path seeds = argv[1];
    for (const auto& seed : FuzzSeeds::dssSeeds())
        write(seeds / "fuzz_dss_store", seed, seed.bytes);
    return 0;
}
