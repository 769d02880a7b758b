// ze-large-signed FILE: writes the generated one-signature file of about 100 MB that
// scripts/compare-peers hands to the inspection program and its peers.
#include "Support/SharedData.hpp"
#include "Support/TestSignedPDF.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: ze-large-signed FILE\n";
        return 2;
    }
    const auto document = TestSupport::unsignedPDF({.fillerBytes = 100u << 20});
    TestSupport::writeFile(argv[1], TestSupport::appendSignature(document).bytes);
    return 0;
}
